// session/file_transfer/jobs.h: the jobs of a file-transfer session. A
// receive job pulls a selection from a source file system (the peer, in
// pieces of 61439 bytes, up to 10 files at a time) into a local folder;
// a delete job deletes a local selection entry by entry, asking for a
// confirmation per entry. Both publish their file_transfer_t record
// through their owner, the session.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/log/log.h"
#include "session/file_transfer/file_system.h"
#include "session/file_transfer/safe_path.h"

namespace file_transfer {

class receive_job_t;
class delete_job_t;

// What a receive job reports; the session republishes the record.
class receive_job_observer_t {
public:
    virtual ~receive_job_observer_t();
    virtual void job_started(receive_job_t& job) = 0;
    virtual void job_finished(receive_job_t& job) = 0;
    virtual void job_changed(receive_job_t& job) = 0;
    virtual void job_failed(receive_job_t& job) = 0;
    virtual void job_conflict(receive_job_t& job) = 0;
};

class delete_job_observer_t {
public:
    virtual ~delete_job_observer_t();
    virtual void delete_started(delete_job_t& job) = 0;
    virtual void delete_ended(delete_job_t& job) = 0;
    virtual void delete_changed(delete_job_t& job) = 0;
    virtual void delete_confirm(delete_job_t& job) = 0;
};

// Conflict decisions and policies: 0 ask, 1 skip, anything else replace
// (files) or merge (folders). Delete decisions: 1 skip, 2 delete.
enum decision_t : uint32_t { decide_ask = 0, decide_skip = 1, decide_replace = 2 };

// The bytes a piece request asks for: 61439, never 61440.
inline constexpr uint32_t piece_bytes = 61439;
// Files of one receive job in flight at a time.
inline constexpr uint32_t max_files_in_flight = 10;
// The largest piece a receiver accepts from the peer.
inline constexpr uint32_t max_piece_bytes = 1u << 20;

// Further requests after the first piece of a file, by the bytes left.
uint32_t first_reply_requests(uint64_t remaining);

// A file of a receive job from the moment it leaves the queue.
struct transfer_file_t {
    file_entry_t entry;
    int32_t policy = 0;
    uint64_t written = 0;  // end offset of the last piece
    int32_t outstanding = 0;
    bool first_reply = true;
    uint8_t mode = 0;
    partial_file_t destination;
};

// All operations lock the job; callbacks come from the peer's channel
// worker, decisions and cancels from any other thread.
class receive_job_t final : public file_transfer_callback_t {
public:
    // `transport` and `owner` are borrowed and outlive the job.
    receive_job_t(file_system_t& transport, receive_job_observer_t& owner, const name_list_t& names,
                  const base::string_t& folder, int32_t number);
    receive_job_t(const receive_job_t&) = delete;
    receive_job_t& operator=(const receive_job_t&) = delete;
    // Forgets its pending requests at the transport; partial files go.
    ~receive_job_t() override;

    void start();
    // The waiting conflict of the file with `handle`; false when none.
    bool conflict_decision(uint32_t handle, uint32_t decision, bool apply_to_all);
    // The user or the peer cancels: files in flight are closed at the
    // source and their partial files removed.
    void cancel();
    // The session tears the job down: what is in flight is dropped.
    void abort();
    // Same kind, folder and set of names.
    bool same_selection(const receive_job_t& other) const;
    // Fails the job with io_timed_out when it has waited for the source
    // (an expansion or a piece) `timeout_ms` since the source last
    // answered. False once the job has ended.
    bool check_stall(uint64_t now_ms, uint64_t timeout_ms);

    int32_t number() const { return number_; }
    file_transfer_t& record() { return *record_; }
    const record_ref_t& record_ref() const { return record_; }

    void on_entries(int32_t code, const entry_list_t& entries) override;
    void on_chunk(int32_t code, uint32_t handle, uint64_t end_offset, uint8_t mode,
                  const base::shared_buffer_t& data) override;
    void on_result(int32_t code, uint32_t handle) override;

private:
    bool pump_step();
    void pump();
    bool make_folder();
    bool start_file();
    void take_piece(int32_t code, uint32_t handle, uint64_t end_offset, uint8_t mode,
                    const base::shared_buffer_t& data);
    void request_piece(transfer_file_t& file);
    void flush_requests();
    void finish_file(uint32_t handle, int32_t code);
    void finish_check();
    void fail(int32_t code);
    void trace(uint8_t action, const transfer_file_t* file);
    void refuse_entry(const file_entry_t& entry, int32_t code);

    base::logger_t logger_;
    file_system_t& transport_;
    receive_job_observer_t& owner_;
    name_list_t names_;
    record_ref_t record_;
    base::string_t folder_;
    int32_t number_;
    std::recursive_mutex mutex_;
    std::deque<file_entry_t> queue_;
    std::unique_ptr<transfer_file_t> current_;
    std::map<uint32_t, std::unique_ptr<transfer_file_t>> in_flight_;
    std::deque<uint32_t> requests_;  // piece requests not yet handed over
    bool flushing_ = false;
    int32_t file_policy_ = 0;
    int32_t folder_policy_ = 0;
    bool paused_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
    bool expanding_ = false;
    // When the source last answered (or was first asked), monotonic ms.
    uint64_t last_answer_ms_ = 0;
    destination_folder_t destination_;
};

class delete_job_t final : public file_transfer_callback_t {
public:
    delete_job_t(file_system_t& transport, delete_job_observer_t& owner, const name_list_t& names,
                 const base::string_t& folder, int32_t number);
    delete_job_t(const delete_job_t&) = delete;
    delete_job_t& operator=(const delete_job_t&) = delete;
    ~delete_job_t() override;

    void start();
    void decide(uint32_t decision, bool apply_to_all);
    void cancel();

    int32_t number() const { return number_; }
    file_transfer_t& record() { return *record_; }
    const record_ref_t& record_ref() const { return record_; }

    void on_entries(int32_t code, const entry_list_t& entries) override;
    void on_chunk(int32_t code, uint32_t handle, uint64_t end_offset, uint8_t mode,
                  const base::shared_buffer_t& data) override;
    void on_result(int32_t code, uint32_t handle) override;

private:
    void next_entry();
    void delete_current();
    void finish();

    base::logger_t logger_;
    file_system_t& transport_;
    delete_job_observer_t& owner_;
    name_list_t names_;
    record_ref_t record_;
    int32_t number_;
    std::recursive_mutex mutex_;
    std::deque<file_entry_t> queue_;
    std::unique_ptr<file_entry_t> current_;
    uint32_t decision_ = 0;
    bool apply_to_all_ = false;
    bool ended_ = false;
};

}  // namespace file_transfer
