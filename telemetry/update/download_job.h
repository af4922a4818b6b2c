// telemetry/update/download_job.h: one named file fetched from the relay's
// file service into a local folder on a fiber of its own ("downloader"),
// checked against the SHA-256 the file service announces, with its state
// and progress told to a listener. A file already present with that digest
// is not fetched again; the bytes go to a hidden part file beside the
// target, which replaces the target only once its digest is right. All
// file work goes through one descriptor of the folder, opened without
// following a link, so a path that changes meanwhile cannot move a write.
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "vexnet/chunk_download.h"

namespace telemetry {

class download_job_t;

// What a job reports to; both calls come on the fiber that started the job
// or on its "downloader" fiber (the same scheduler thread).
class download_job_listener_t {
public:
    virtual ~download_job_listener_t();
    // After every change of state or progress.
    virtual void on_state_changed(download_job_t& job) = 0;
    // After the file service answered the file's size and digest.
    virtual void on_info_received(download_job_t& job) = 0;
};

// Where a job's transfers go: the relay connection's file service in the
// service, scripted in tests.
class download_owner_t {
public:
    virtual ~download_owner_t();
    // The steps of one transfer, holding what they use for their own life;
    // null when there is no relay connection now.
    virtual std::unique_ptr<vexnet::chunk_transport_t> transfer() = 0;
};

class download_job_t {
public:
    static constexpr uint8_t state_not_started = 0;
    static constexpr uint8_t state_complete = 1;
    static constexpr uint8_t state_downloading = 2;
    static constexpr uint8_t state_cancelled = 3;
    static constexpr uint8_t state_failed = 4;
    // Files larger than this are refused before a transfer opens, unless
    // the owner sets another limit.
    static constexpr uint32_t default_size_limit = 8u << 20;
    // Progress is reported at most this often while bytes arrive.
    static constexpr uint32_t report_interval_ms = 1000;

    // `owner` and `listener` are borrowed for the job's life; either may be
    // null (no owner: every start fails). `clock` (null: the system's)
    // paces the progress reports and the transfer's time-out.
    download_job_t(download_owner_t* owner, download_job_listener_t* listener,
                   const base::clock_source_t* clock = nullptr);
    download_job_t(const download_job_t&) = delete;
    download_job_t& operator=(const download_job_t&) = delete;
    // Joins the "downloader" fiber when it still runs (from another fiber;
    // outside any fiber it is only let go).
    virtual ~download_job_t();

    void set_size_limit(uint32_t bytes) { size_limit_ = bytes; }
    // For a folder another user named: it must exist, be no link and
    // belong to `uid`; files made there are given to `uid` and `gid` when
    // this process may. Without it a missing folder is made (0700).
    void set_folder_owner(uint32_t uid, uint32_t gid) {
        owner_uid_ = int64_t(uid);
        owner_gid_ = gid;
    }

    // Fetches `file_name` into `folder` unless the file there already has
    // the announced digest. While downloading it only warns. A name that is
    // no plain file name ([A-Za-z0-9._-], not starting with ".") fails at
    // once. On a fiber of the scheduler; the transfer runs on a child fiber.
    void start(const base::string_t& file_name, const base::string_t& folder,
               int32_t requester_session, int32_t requester_kind);
    // Stores both and tells the listener.
    void set_state(uint8_t state, int32_t progress);
    // The fiber of the transfer, when one runs, is told to quit and joined.
    void stop();

    int32_t requester_session() const { return requester_session_; }
    int32_t requester_kind() const { return requester_kind_; }
    uint8_t state() const { return state_; }
    int32_t progress() const { return progress_; }
    const base::string_t& folder() const { return folder_; }
    const base::string_t& file_name() const { return file_name_; }
    uint32_t size() const { return size_; }
    const base::shared_buffer_t& digest() const { return digest_; }
    base::string_t full_path() const;
    // The name in the folder the bytes go to until they are checked.
    base::string_t part_name() const;
    bool matches(const base::string_t& file_name, const base::string_t& folder) const {
        return file_name_ == file_name && folder_ == folder;
    }
    bool is_downloading() const { return state_ == state_downloading; }

    // For the owner's listener and its tests: who asked, without a start.
    void set_requester(int32_t session, int32_t kind) {
        requester_session_ = session;
        requester_kind_ = kind;
    }
    void set_target(const base::string_t& file_name, const base::string_t& folder);
    void set_info(uint32_t size, const base::shared_buffer_t& digest) {
        size_ = size;
        digest_ = digest;
    }

    // True for a name the job writes: [A-Za-z0-9._-], 1 to 200 bytes, not
    // starting with ".".
    static bool is_plain_name(const base::string_t& name);

private:
    friend class download_file_sink_t;
    void run();
    void fail(const char* why, int32_t progress);
    bool present_with_digest() const;
    uint32_t now_ms() const;
    // The folder's descriptor, or -1 with errno set (a link, another
    // owner's folder: EPERM).
    int open_folder() const;

    base::logger_t logger_;
    download_owner_t* owner_;
    download_job_listener_t* listener_;
    const base::clock_source_t* clock_;
    int64_t owner_uid_ = -1;
    uint32_t owner_gid_ = 0;
    std::unique_ptr<vexnet::chunk_transport_t> transport_;
    int32_t requester_session_ = -1;
    int32_t requester_kind_ = 0;
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
    base::string_t folder_;
    base::string_t file_name_;
    uint32_t size_ = 0;
    base::shared_buffer_t digest_;
    uint8_t state_ = state_not_started;
    int32_t progress_ = 0;
    uint32_t size_limit_ = default_size_limit;
};

// The listener of a job's transfer: appends each chunk to the job's part
// file and reports progress at most once per report_interval_ms.
class download_file_sink_t : public vexnet::chunk_listener_t {
public:
    // Creates the job's part file (an old one is removed first); throws
    // base::file_io_exception_t when it cannot be made.
    explicit download_file_sink_t(download_job_t& job);
    download_file_sink_t(const download_file_sink_t&) = delete;
    download_file_sink_t& operator=(const download_file_sink_t&) = delete;
    // Closes the file; a part file still there is removed.
    ~download_file_sink_t() override;

    void on_chunk(const base::shared_buffer_t& data) override;
    void on_progress(uint64_t elapsed_ms, uint32_t total_size, uint32_t delivered, uint32_t rate,
                     bool final) override;

    // Checks the part file's bytes against the job's digest, closes it and
    // renames it onto the target; false (the part file removed on
    // destruction) when a write failed, the digest differs or the rename
    // fails.
    [[nodiscard]] bool commit();
    uint32_t received() const { return received_; }

private:
    void close_file();

    download_job_t& job_;
    uint32_t last_report_ms_;
    int folder_fd_ = -1;
    int fd_ = -1;
    uint32_t received_ = 0;
    bool write_failed_ = false;
    bool committed_ = false;
};

}  // namespace telemetry
