// session/file_transfer/transfer_record.h: the record of one transfer or
// delete job (kind, state, counters, progress clock and the entries being
// worked on) that jobs publish to the file manager and to the peer.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/time/clock.h"
#include "session/file_transfer/file_entry.h"

namespace file_transfer {

enum job_kind_t : int32_t { job_none = 0, job_download = 1, job_upload = 2, job_delete = 3 };

enum job_state_t : uint8_t {
    state_new = 0,
    state_waiting = 1,
    state_running = 2,
    state_on_entry = 3,  // current_entry set; a conflict or confirmation may wait
    state_finished = 4,
    state_failed = 5,
    state_cancelled = 6,
};

// Jobs the peer runs are stored with this added to their number.
inline constexpr int32_t peer_job_offset = 1000000;

// The peer picks its job numbers: the shift wraps instead of
// overflowing, so every number maps back to itself.
constexpr int32_t peer_job_id(int32_t peer_number) {
    return int32_t(uint32_t(peer_number) + uint32_t(peer_job_offset));
}
constexpr int32_t peer_job_number(int32_t job_id) {
    return int32_t(uint32_t(job_id) - uint32_t(peer_job_offset));
}

// Counted; the session's registry and the jobs hold it. Not locked: its
// job changes it and others read snapshots (`update_from` copies).
class file_transfer_t : public base::ref_counted_t {
public:
    // Entry bits of the wire form.
    static constexpr uint32_t wire_current = 0x02;
    static constexpr uint32_t wire_existing = 0x04;
    static constexpr uint32_t wire_first = 0x10;
    static constexpr uint32_t wire_last = 0x20;

    // The clock starts paused; `clock_source` (tests) must outlive it.
    explicit file_transfer_t(int32_t kind = job_none,
                             const base::clock_source_t* clock_source = nullptr);
    file_transfer_t(const file_transfer_t&) = delete;
    file_transfer_t& operator=(const file_transfer_t&) = delete;
    ~file_transfer_t() override;

    // Wire: u32 entry bits, u32 id, u64 total and done bytes, u32 files,
    // folders, done, failed, elapsed ms, last error, u8 state, the
    // announced entries, u32 kind.
    void write(base::prot::data_writer_t& writer) const;
    // Replaces only the entries the bits announce; the kind is mapped to
    // the reader's side (1 <-> 2, 3 stays, anything else leaves it).
    void read(base::prot::data_reader_t& reader);

    int32_t id() const { return id_; }
    void set_id(int32_t id) { id_ = id; }
    void add_peer_offset() { id_ = peer_job_id(id_); }
    void remove_peer_offset() { id_ = peer_job_number(id_); }

    int32_t kind() const { return kind_; }
    uint8_t state() const { return state_; }
    // Every state but 3 drops the current and the existing entry.
    void set_state(uint8_t state);

    uint64_t total_bytes = 0;
    uint64_t done_bytes = 0;
    uint32_t files = 0;
    uint32_t folders = 0;
    uint32_t done_count = 0;
    uint32_t failed_count = 0;
    uint32_t last_error = 0;
    int32_t reserved = 0;

    const file_entry_t* current_entry() const { return current_.get(); }
    const file_entry_t* existing_entry() const { return existing_.get(); }
    const file_entry_t* first_entry() const { return first_.get(); }
    const file_entry_t* last_entry() const { return last_.get(); }
    // current = entry, existing = `local_path` as found on disk; state 3.
    void set_current(const file_entry_t& entry, const base::string_t& local_path);
    void set_current_only(const file_entry_t& entry);
    void set_first(const file_entry_t& entry);
    void set_last(const file_entry_t& entry);

    const base::string_t& folder() const { return folder_; }
    // Stores the folder without surrounding blanks, line ends and quotes,
    // without trailing separators, '\' as '/' ("/" becomes "").
    void set_folder(const base::string_t& folder);
    bool silent() const { return silent_; }
    void set_silent(bool on) { silent_ = on; }

    void pause_clock() { clock_.pause(); }
    void resume_clock() { clock_.resume(); }
    uint32_t elapsed_ms() const { return elapsed_ms_; }
    void set_elapsed_ms(uint32_t ms) { elapsed_ms_ = ms; }
    void mark_elapsed();
    // True (and a new snapshot) when 100 ms or more passed since the last.
    bool progress_due();
    // 0.0 .. 1.0 by bytes (kinds 1, 2) or by entries (kind 3); 0 otherwise.
    double progress() const;
    // Bytes per second over the elapsed snapshot; 0 before any.
    double rate() const;

    // Copies the counters, id, state, elapsed time and entries of `other`;
    // the folder only when this one has none; kind, silent and clock stay.
    void update_from(const file_transfer_t& other);

private:
    int32_t kind_;
    uint8_t state_ = state_new;
    int32_t id_ = -1;
    uint32_t elapsed_ms_ = 0;
    std::unique_ptr<file_entry_t> current_;
    std::unique_ptr<file_entry_t> existing_;
    std::unique_ptr<file_entry_t> first_;
    std::unique_ptr<file_entry_t> last_;
    base::rate_clock_t clock_;
    base::string_t folder_;
    bool silent_ = false;
};

}  // namespace file_transfer
