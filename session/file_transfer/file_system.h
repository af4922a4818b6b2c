// session/file_transfer/file_system.h: the one interface through which
// the file manager and the transfer jobs work on files, on this machine
// (file_transfer_session_t) or on the peer (remote_file_client_t); the
// callbacks that carry its answers, and the registry of job records both
// implementations publish.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "session/file_transfer/file_entry.h"
#include "session/file_transfer/status_item.h"
#include "session/file_transfer/transfer_record.h"

namespace file_transfer {

using entry_list_t = std::vector<file_entry_t>;
using name_list_t = std::vector<base::string_t>;
using status_items_t = std::vector<transfer_status_item_t>;

// Events of a job as the registry reports them.
enum job_event_t : uint8_t {
    event_announced = 0,
    event_started = 1,
    event_finished = 2,
    event_changed = 3,
    event_failed = 4,
    event_conflict = 5,
    event_delete_started = 6,
    event_delete_ended = 7,
    event_delete_changed = 8,
    event_delete_confirm = 9,
};

// Answers of browsing; called on the thread that completed the work (the
// file-server thread, or the channel's worker for the peer).
class file_browse_callback_t {
public:
    virtual ~file_browse_callback_t();
    virtual void on_listing(int32_t code, const entry_list_t& entries) = 0;
    virtual void on_folder(int32_t code, const base::string_t& path) = 0;
    virtual void on_current_folder(const base::string_t& path) = 0;
    virtual void on_folder_made(int32_t code) = 0;
    virtual void on_rename_result(int32_t code) = 0;
};

// Answers of transfers. `data` of on_chunk is empty at the end of a file.
class file_transfer_callback_t {
public:
    virtual ~file_transfer_callback_t();
    virtual void on_entries(int32_t code, const entry_list_t& entries) = 0;
    virtual void on_chunk(int32_t code, uint32_t handle, uint64_t end_offset, uint8_t mode,
                          const base::shared_buffer_t& data) = 0;
    virtual void on_result(int32_t code, uint32_t handle) = 0;
};

class folder_watch_listener_t {
public:
    virtual ~folder_watch_listener_t();
    virtual bool on_changes(const entry_list_t& added, const entry_list_t& removed,
                            const entry_list_t& changed) = 0;
};

class registry_listener_t {
public:
    virtual ~registry_listener_t();
    // Called under the registry's mutex: must not wait for a thread that
    // needs the same registry.
    virtual void on_event(uint8_t event, file_transfer_t& record) = 0;
};

using record_ref_t = base::ref_ptr_t<file_transfer_t>;

// Job records by id with their listeners; every operation under one
// recursive mutex, listeners called while it is held.
class transfer_registry_t {
public:
    transfer_registry_t();
    transfer_registry_t(const transfer_registry_t&) = delete;
    transfer_registry_t& operator=(const transfer_registry_t&) = delete;
    virtual ~transfer_registry_t();

    // Once per listener, however often it is added.
    void add_listener(registry_listener_t* listener);
    void remove_listener(registry_listener_t* listener);
    std::vector<record_ref_t> lists() const;
    void notify(uint8_t event, file_transfer_t& record);
    // Replaces the record with the same id (true) or appends it (false).
    bool add_or_replace(const record_ref_t& record);

protected:
    mutable base::recursive_mutex_t registry_mutex_;
    std::vector<registry_listener_t*> listeners_;
    std::vector<record_ref_t> records_;
    base::logger_t registry_logger_;
};

enum location_kind_t : int32_t { location_local = 1, location_peer = 2 };

// The answer of request_properties: every entry the names stand for, with
// everything below the folders among them, or the failure's io code.
// Counted: the file system keeps it until it answered, so an owner that
// goes first only detaches what it handed out. Called on the file
// system's own thread.
class properties_sink_t : public base::ref_counted_t {
public:
    ~properties_sink_t() override;
    virtual void on_properties(int32_t code, const entry_list_t& entries) = 0;
};

// Codes are io codes. Callbacks passed in are borrowed: the caller keeps
// them alive until answered or until cancel_requests / forget_requests.
class file_system_t {
public:
    virtual ~file_system_t();

    virtual void add_listener(registry_listener_t* listener) = 0;
    virtual void remove_listener(registry_listener_t* listener) = 0;
    virtual std::vector<record_ref_t> lists() const = 0;
    virtual bool conflict_decision(int32_t job_id, uint32_t handle, uint32_t decision,
                                   bool apply_to_all) = 0;
    virtual bool delete_decision(int32_t job_id, uint32_t decision, bool apply_to_all) = 0;
    virtual bool cancel_job(int32_t job_id) = 0;
    virtual void stop_all() = 0;
    virtual void cancel_requests(file_browse_callback_t* callback) = 0;
    virtual void forget_requests(file_transfer_callback_t* callback) = 0;
    virtual void current_folder(file_browse_callback_t* callback) = 0;
    virtual void change_folder(file_browse_callback_t* callback, const base::string_t& path) = 0;
    // 0 parent, 1 home, 2 desktop, 3 temporary folder, 4 and 5 home.
    virtual void special_folder(file_browse_callback_t* callback, int32_t location) = 0;
    virtual void list_folder(file_browse_callback_t* callback, const base::string_t& pattern) = 0;
    virtual void make_folder(file_browse_callback_t* callback, const base::string_t& name) = 0;
    virtual void rename(file_browse_callback_t* callback, const base::string_t& name,
                        const base::string_t& new_name) = 0;
    virtual void expand(file_transfer_callback_t* callback, const name_list_t& names) = 0;
    virtual void watch(folder_watch_listener_t* listener) = 0;
    virtual void unwatch() = 0;
    virtual void copy_from(file_system_t& source, const name_list_t& names) = 0;
    // The job number (local) or the request's ticket (peer).
    virtual int32_t copy_from_into(file_system_t& source, const name_list_t& names,
                                   const base::string_t& folder) = 0;
    virtual void delete_names(const name_list_t& names) = 0;
    // A read's mode bit: the piece's MD5 digest instead of its bytes.
    static constexpr uint8_t chunk_mode_digest = 0x02;
    virtual void read_chunk(uint32_t handle, uint32_t maximum, uint8_t mode,
                            file_transfer_callback_t* callback) = 0;
    virtual void close_file(uint32_t handle) = 0;
    // 12 when queued (on_result follows), else the failure's code.
    virtual int32_t delete_entry(uint32_t handle, file_transfer_callback_t* callback) = 0;
    virtual void trace_event(uint8_t action, const status_items_t& items) = 0;
    virtual int32_t location_kind() const = 0;
    virtual void remember_folder(const base::string_t& folder, const name_list_t& names) = 0;
    // Walks the names of the current folder (opening nothing) and answers
    // `sink`; the base answers io_not_implemented at once.
    virtual void request_properties(const base::ref_ptr_t<properties_sink_t>& sink,
                                    const name_list_t& names);
};

}  // namespace file_transfer
