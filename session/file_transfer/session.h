// session/file_transfer/session.h: this machine's side of the file
// manager: the local file_system_t. It keeps a current folder, lists,
// makes and renames folders, expands selections into entries with file
// handles, reads files in pieces for a peer that pulls them, deletes by
// handle, and hosts the receive and delete jobs. Listings, expansions and
// deletions run on its file-server thread "filetransfer".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/log/log.h"
#include "base/threads/lock.h"
#include "session/file_transfer/file_server.h"
#include "session/file_transfer/file_system.h"
#include "session/file_transfer/jobs.h"

namespace file_transfer {

// The entries handed out by one expansion, by handle, with the folder
// their names are relative to. A file is opened at its first read.
struct file_handle_table_t {
    struct open_file_t {
        file_entry_t entry;
        int fd = -1;
        uint64_t offset = 0;  // of the next read while fd is open
    };
    ~file_handle_table_t();

    base::string_t folder;
    std::map<uint32_t, open_file_t> files;
};

class expand_owner_t {
public:
    virtual ~expand_owner_t();
    virtual void on_expanded(file_transfer_callback_t* callback, const base::string_t& folder,
                             int32_t code, entry_list_t& entries) = 0;
};

class file_transfer_session_t final : public file_system_t,
                                      public transfer_registry_t,
                                      public expand_owner_t,
                                      public receive_job_observer_t,
                                      public delete_job_observer_t {
public:
    // Handles of a session start here.
    static constexpr uint32_t first_handle = 1000;
    // A receive job whose source stays silent this long fails.
    static constexpr uint64_t default_stall_timeout_ms = 60000;
    // How often running receive jobs are checked for a silent source.
    static constexpr uint64_t stall_check_ms = 1000;

    // Starts the file-server thread. `home` empty: the user's home folder.
    // `pace_clock`: the file server's (tests), borrowed.
    explicit file_transfer_session_t(const base::string_t& home = base::string_t(),
                                     const base::clock_source_t* pace_clock = nullptr);
    file_transfer_session_t(const file_transfer_session_t&) = delete;
    file_transfer_session_t& operator=(const file_transfer_session_t&) = delete;
    // stop_all must come first: a running file server here ends the
    // process.
    ~file_transfer_session_t() override;

    void add_listener(registry_listener_t* listener) override;
    void remove_listener(registry_listener_t* listener) override;
    std::vector<record_ref_t> lists() const override;
    bool conflict_decision(int32_t job_id, uint32_t handle, uint32_t decision,
                           bool apply_to_all) override;
    bool delete_decision(int32_t job_id, uint32_t decision, bool apply_to_all) override;
    bool cancel_job(int32_t job_id) override;
    void stop_all() override;
    void cancel_requests(file_browse_callback_t* callback) override;
    void forget_requests(file_transfer_callback_t* callback) override;
    void current_folder(file_browse_callback_t* callback) override;
    void change_folder(file_browse_callback_t* callback, const base::string_t& path) override;
    void special_folder(file_browse_callback_t* callback, int32_t location) override;
    void list_folder(file_browse_callback_t* callback, const base::string_t& pattern) override;
    void make_folder(file_browse_callback_t* callback, const base::string_t& name) override;
    void rename(file_browse_callback_t* callback, const base::string_t& name,
                const base::string_t& new_name) override;
    void expand(file_transfer_callback_t* callback, const name_list_t& names) override;
    void watch(folder_watch_listener_t* listener) override;
    void unwatch() override;
    void copy_from(file_system_t& source, const name_list_t& names) override;
    int32_t copy_from_into(file_system_t& source, const name_list_t& names,
                           const base::string_t& folder) override;
    void delete_names(const name_list_t& names) override;
    // A maximum above 1 MiB is refused with code 5, never allocated.
    void read_chunk(uint32_t handle, uint32_t maximum, uint8_t mode,
                    file_transfer_callback_t* callback) override;
    void close_file(uint32_t handle) override;
    int32_t delete_entry(uint32_t handle, file_transfer_callback_t* callback) override;
    void trace_event(uint8_t, const status_items_t&) override {}
    int32_t location_kind() const override { return location_local; }
    void remember_folder(const base::string_t& folder, const name_list_t& names) override;
    void request_properties(const base::ref_ptr_t<properties_sink_t>& sink,
                            const name_list_t& names) override;

    // A paced re-listing of the watched folder.
    void refresh();
    // Any thread; applies to the checks from then on.
    void set_stall_timeout(uint64_t ms) { stall_timeout_ms_ = ms; }
    // Fails every receive job whose source has been silent for the stall
    // time-out at `now_ms` (monotonic); the file server calls it while
    // jobs run. False when no receive job is left.
    bool check_stalls(uint64_t now_ms);
    // Something else whose peer may fall silent (the jobs the peer runs
    // for this side's file channel): called with the time and the stall
    // time-out on each check, true while it has more to watch.
    using stall_watcher_t = std::function<bool(uint64_t now_ms, uint64_t timeout_ms)>;
    void set_stall_watcher(stall_watcher_t watcher);
    // Any thread: the checks resume (or go on) within a period.
    void watch_stalls() { server_.start_ticking(); }
    base::string_t folder() const;
    file_server_t& server() { return server_; }

    void on_expanded(file_transfer_callback_t* callback, const base::string_t& folder, int32_t code,
                     entry_list_t& entries) override;

    void job_started(receive_job_t& job) override;
    void job_finished(receive_job_t& job) override;
    void job_changed(receive_job_t& job) override;
    void job_failed(receive_job_t& job) override;
    void job_conflict(receive_job_t& job) override;
    void delete_started(delete_job_t& job) override;
    void delete_ended(delete_job_t& job) override;
    void delete_changed(delete_job_t& job) override;
    void delete_confirm(delete_job_t& job) override;

private:
    using receive_ref_t = std::shared_ptr<receive_job_t>;
    using delete_ref_t = std::shared_ptr<delete_job_t>;

    void publish(uint8_t event, const record_ref_t& record, bool only_if_known);
    void end_receive_job(receive_job_t& job, uint8_t event);
    file_handle_table_t::open_file_t* find_handle(uint32_t handle, file_handle_table_t** table);
    receive_ref_t find_receive_job(int32_t number);
    delete_ref_t find_delete_job(int32_t number);

    base::logger_t logger_;
    std::atomic<uint64_t> stall_timeout_ms_{default_stall_timeout_ms};
    stall_watcher_t stall_watcher_;  // under mutex_
    file_server_t server_;
    mutable base::recursive_mutex_t mutex_;
    std::vector<receive_ref_t> receive_jobs_;
    std::vector<delete_ref_t> delete_jobs_;
    std::unordered_map<std::string, base::string_t> remembered_;
    receive_ref_t finished_receive_;
    delete_ref_t finished_delete_;
    base::string_t current_;
    uint32_t next_handle_ = first_handle;
    int32_t next_job_ = 0;
    std::vector<std::unique_ptr<file_handle_table_t>> tables_;
};

}  // namespace file_transfer
