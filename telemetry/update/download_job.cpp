#include "telemetry/update/download_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/crypto/digest.h"
#include "base/errors/exception.h"
#include "base/errors/io_code.h"
#include "base/system/folders.h"
#include "fiber/scheduler.h"
#include "telemetry/update/file_digest.h"

namespace telemetry {

download_job_listener_t::~download_job_listener_t() = default;
download_owner_t::~download_owner_t() = default;

namespace {

constexpr size_t max_name_bytes = 200;
constexpr uint32_t sha256_bytes = 32;

base::string_t with_slashes(const base::string_t& text) {
    std::string s(text.c_str(), text.length());
    std::replace(s.begin(), s.end(), '\\', '/');
    return base::string_t(s.c_str());
}

bool has_digest(int fd, const base::shared_buffer_t& digest) {
    if (digest.size() != sha256_bytes)
        return false;
    const base::shared_buffer_t actual = file_digest(fd);
    return actual.size() == sha256_bytes && actual == digest;
}

// Passes the transfer's steps on and keeps what its info step announces,
// so a job whose own info request failed still checks the file against
// the digest the transfer used.
class info_tap_t : public vexnet::chunk_transport_t {
public:
    info_tap_t(vexnet::chunk_transport_t& inner, download_job_t& job) : inner_(inner), job_(job) {}
    result_t query(const base::string_t& name, base::shared_buffer_t& info, uint32_t& total_size,
                   uint32_t& chunk_size) override {
        result_t r = inner_.query(name, info, total_size, chunk_size);
        if (r.succeeded())
            job_.set_info(total_size, info);
        return r;
    }
    result_t open(const base::string_t& name, uint32_t& handle, bool wait) override {
        return inner_.open(name, handle, wait);
    }
    uint32_t fetch(uint32_t handle, uint32_t chunk_index) override {
        return inner_.fetch(handle, chunk_index);
    }
    result_t close(uint32_t handle) override { return inner_.close(handle); }
    vexnet::client_conn_t* sender() const override { return inner_.sender(); }

private:
    vexnet::chunk_transport_t& inner_;
    download_job_t& job_;
};

}  // namespace

download_job_t::download_job_t(download_owner_t* owner, download_job_listener_t* listener,
                               const base::clock_source_t* clock)
    : logger_("download_job"), owner_(owner), listener_(listener), clock_(clock) {}

download_job_t::~download_job_t() { stop(); }

void download_job_t::stop() { stop_worker_fiber(fiber_); }

bool download_job_t::is_plain_name(const base::string_t& name) {
    if (name.length() == 0 || name.length() > max_name_bytes || name.c_str()[0] == '.')
        return false;
    for (size_t i = 0; i < name.length(); ++i) {
        const char c = name.c_str()[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

void download_job_t::set_target(const base::string_t& file_name, const base::string_t& folder) {
    file_name_ = with_slashes(file_name);
    folder_ = with_slashes(folder);
}

base::string_t download_job_t::full_path() const {
    return base::string_t::format("%s/%s", folder_.c_str(), file_name_.c_str());
}

base::string_t download_job_t::part_name() const {
    return base::string_t::format(".%s.part", file_name_.c_str());
}

int download_job_t::open_folder() const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || owner_uid_ < 0)
        return fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || int64_t(st.st_uid) != owner_uid_) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

uint32_t download_job_t::now_ms() const {
    const int64_t us = clock_ ? clock_->now_us() : int64_t(base::monotonic_us());
    return uint32_t(us / 1000);
}

void download_job_t::set_state(uint8_t state, int32_t progress) {
    state_ = state;
    progress_ = progress;
    if (listener_)
        listener_->on_state_changed(*this);
}

void download_job_t::fail(const char* why, int32_t progress) {
    logger_.warning("%s: %s", file_name_.c_str(), why);
    set_state(state_failed, progress);
}

bool download_job_t::present_with_digest() const {
    fd_guard_t folder{open_folder()};
    if (folder.fd < 0)
        return false;
    fd_guard_t file{::openat(folder.fd, file_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st;
    return file.fd >= 0 && ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) &&
           has_digest(file.fd, digest_);
}

void download_job_t::start(const base::string_t& file_name, const base::string_t& folder,
                           int32_t requester_session, int32_t requester_kind) {
    if (state_ == state_downloading) {
        logger_.warning("%s is being downloaded already", file_name_.c_str());
        return;
    }
    set_requester(requester_session, requester_kind);
    set_target(file_name, folder);
    size_ = 0;
    digest_ = base::shared_buffer_t();
    // The name comes from the network or a local process: it must name a
    // file in the folder, never a path out of it.
    if (!is_plain_name(file_name_) || folder_.empty()) {
        fail("not a plain file name in a folder", 0);
        return;
    }
    if (owner_uid_ >= 0) {
        // Another user's folder: theirs and no link, or nothing is asked.
        const int folder_fd = open_folder();
        if (folder_fd < 0) {
            fail("the folder is missing or not the requester's", 0);
            return;
        }
        ::close(folder_fd);
    }
    transport_ = owner_ ? owner_->transfer() : nullptr;
    if (!transport_) {
        fail("no relay connection", 0);
        return;
    }
    uint32_t chunk = 0;
    result_t r = transport_->query(file_name_, digest_, size_, chunk);
    const bool have_info = r.succeeded();
    if (have_info && listener_)
        listener_->on_info_received(*this);
    if (base::is_directory(folder_)) {
        if (have_info && present_with_digest()) {
            logger_.info("%s is present in %s", file_name_.c_str(), folder_.c_str());
            transport_.reset();
            set_state(state_complete, 100);
            return;
        }
        if (!have_info) {
            logger_.warning("no information on %s: %s", file_name_.c_str(), r.to_name().c_str());
            set_state(state_failed, 100);
        }
    } else {
        logger_.debug("making %s", folder_.c_str());
        const base::io_code_t made = base::make_directories(folder_);
        if (made != base::io_ok) {
            logger_.error("cannot make %s: io code %d", folder_.c_str(), int(made));
            transport_.reset();
            set_state(state_failed, 0);
            return;
        }
    }
    set_state(state_downloading, 0);
    fiber::scheduler_t* scheduler = fiber::current_scheduler();
    fiber::fiber_ref_t child = fiber::spawn_child(
        *scheduler,
        [this] {
            run();
            fiber_.reset();
            transport_.reset();
        },
        "downloader");
    fiber_.assign(child.get());
}

void download_job_t::run() {
    logger_.debug("downloading %s", file_name_.c_str());
    try {
        download_file_sink_t sink(*this);
        info_tap_t tap(*transport_, *this);
        vexnet::chunk_download_t transfer(&tap, clock_);
        transfer.set_listener(&sink);
        transfer.set_size_limit(size_limit_);
        result_t r = transfer.download(file_name_, true);
        if (r == result_quit) {
            logger_.info("download of %s cancelled", file_name_.c_str());
            set_state(state_cancelled, 0);
            return;
        }
        if (!r.succeeded()) {
            logger_.warning("download of %s failed: %s", file_name_.c_str(), r.to_name().c_str());
            set_state(state_failed, 0);
            return;
        }
        // The transfer checked the bytes it handed on; this checks what
        // reached the disk before it replaces anything.
        if (sink.commit()) {
            logger_.debug("%s complete", full_path().c_str());
            set_state(state_complete, 100);
        } else {
            logger_.debug("%s does not match its digest", full_path().c_str());
            set_state(state_failed, 100);
        }
    } catch (const base::exception_t& e) {
        logger_.error("download of %s: %s", file_name_.c_str(), e.message().c_str());
        set_state(state_failed, 0);
    }
}

download_file_sink_t::download_file_sink_t(download_job_t& job)
    : job_(job), last_report_ms_(job.now_ms()) {
    folder_fd_ = job_.open_folder();
    if (folder_fd_ < 0)
        throw base::file_io_exception_t(job_.folder(), base::io_code_from_errno(errno));
    const base::string_t part = job_.part_name();
    // unlinkat removes a planted link itself, never what it points at.
    if (::unlinkat(folder_fd_, part.c_str(), 0) != 0 && errno != ENOENT) {
        const int error = errno;
        ::close(folder_fd_);
        throw base::file_io_exception_t(part, base::io_code_from_errno(error));
    }
    fd_ = ::openat(folder_fd_, part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0644);
    if (fd_ < 0) {
        const int error = errno;
        ::close(folder_fd_);
        throw base::file_io_exception_t(part, base::io_code_from_errno(error));
    }
    // The file belongs to whoever owns the folder, and others may read it
    // whatever the umask.
    if (job_.owner_uid_ >= 0 && ::geteuid() == 0)
        (void)::fchown(fd_, uid_t(job_.owner_uid_), gid_t(job_.owner_gid_));
    (void)::fchmod(fd_, 0644);
}

download_file_sink_t::~download_file_sink_t() {
    close_file();
    if (!committed_)
        (void)::unlinkat(folder_fd_, job_.part_name().c_str(), 0);
    ::close(folder_fd_);
}

void download_file_sink_t::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void download_file_sink_t::on_chunk(const base::shared_buffer_t& data) {
    received_ += data.size();
    const uint8_t* p = data.data();
    uint32_t left = data.size();
    if (fd_ < 0)
        write_failed_ = true;
    while (left && fd_ >= 0 && !write_failed_) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            write_failed_ = true;
            break;
        }
        p += n;
        left -= uint32_t(n);
    }
    const uint32_t now = job_.now_ms();
    if (now - last_report_ms_ <= download_job_t::report_interval_ms)
        return;
    last_report_ms_ = now;
    if (job_.size() == 0) {
        job_.set_state(download_job_t::state_failed, 0);
    } else {
        const uint64_t percent = uint64_t(received_) * 100 / job_.size();
        job_.set_state(download_job_t::state_downloading, int32_t(std::min<uint64_t>(percent, 99)));
    }
}

void download_file_sink_t::on_progress(uint64_t, uint32_t, uint32_t, uint32_t, bool) {
    // A job that left the downloading state takes no more bytes.
    if (job_.state() != download_job_t::state_downloading)
        close_file();
}

bool download_file_sink_t::commit() {
    if (fd_ < 0 || write_failed_)
        return false;
    // Nothing replaces the target unless these bytes are on the disk and
    // are the announced ones.
    const bool good = ::fdatasync(fd_) == 0 && has_digest(fd_, job_.digest());
    close_file();
    if (!good)
        return false;
    if (::renameat(folder_fd_, job_.part_name().c_str(), folder_fd_, job_.file_name().c_str()) != 0)
        return false;
    committed_ = true;
    return true;
}

}  // namespace telemetry
