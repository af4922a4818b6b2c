#include "base/log/log.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/text/string.h"
#include "base/text/text_store.h"
#include "base/threads/lock.h"

namespace base {
namespace {

std::atomic<uint32_t> max_level{log_info};
thread_local int32_t thread_number = 0;

// The role is set while other threads log: copied under a spin lock.
spinlock_t role_lock;
char role_name[16] = "";

// getpid is a system call; the id changes only in a forked child, whose
// only thread runs the child handler.
std::atomic<pid_t> cached_pid{0};
const bool pid_fork_handler_registered = [] {
    pthread_atfork(nullptr, nullptr, [] { cached_pid.store(0, std::memory_order_relaxed); });
    return true;
}();

pid_t process_id() {
    pid_t pid = cached_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        (void)pid_fork_handler_registered;
        pid = getpid();
        cached_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

constexpr size_t format_buffer_size = 1024;
constexpr size_t message_buffer_size = 1024;
constexpr size_t line_buffer_size = 1152;
// Truncation moves the kept tail in pieces of this size, so a large
// QX_LOG_MAX does not mean an allocation of the same size.
constexpr size_t copy_chunk_size = 64 * 1024;

const char line_format[] =
    "%7s %04i-%02i-%02i %02i:%02i:%02i.%03i %10s %6s %6u %6llu %4s %32s - %s\n";

// 18 times " *", then a newline: 37 bytes.
const char separator_line[] = " * * * * * * * * * * * * * * * * * *\n";
static_assert(sizeof(separator_line) - 1 == 37);

// Writes every byte; a failure other than an interrupting signal is
// reported and ends the attempt.
bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            dprintf(2, "Write failed (%d)\n", errno);
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

bool pwrite_all(int fd, const char* data, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            dprintf(2, "Write failed (%d)\n", errno);
            return false;
        }
        data += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

bool all_digits(const std::string& text, size_t begin, size_t end) {
    if (begin >= end)
        return false;
    for (size_t i = begin; i < end; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

}  // namespace

const char* log_level_name(uint32_t level) {
    static const char* const names[] = {"invalid", "explode", "auth",  "crash",  "error",
                                        "warning", "info",    "debug", "intern", "verbose"};
    return level < 10 ? names[level] : "invalid";
}

// ---- logger_t ----

logger_t::logger_t(const char* static_name) : name_(static_name) {}

logger_t::logger_t(const string_t& name) : name_(strdup(name.c_str())), owns_name_(true) {}

logger_t::logger_t(name_callback_t callback) : callback_(callback) {}

// A name fetched through a callback is always an owned copy.
logger_t::logger_t(const logger_t& other)
    : owns_name_(other.owns_name_), callback_(other.callback_) {
    const char* n = other.name_.load(std::memory_order_acquire);
    name_.store(n && (other.owns_name_ || other.callback_) ? strdup(n) : n,
                std::memory_order_relaxed);
}

logger_t& logger_t::operator=(const logger_t& other) {
    if (this == &other)
        return *this;
    logger_t copy(other);
    const char* mine = name_.load(std::memory_order_relaxed);
    name_.store(copy.name_.load(std::memory_order_relaxed), std::memory_order_release);
    copy.name_.store(mine, std::memory_order_relaxed);
    std::swap(owns_name_, copy.owns_name_);
    std::swap(callback_, copy.callback_);
    set_enabled(true);
    set_verbose(false);
    return *this;  // `copy` frees the old owned name
}

logger_t::~logger_t() {
    const char* n = name_.load(std::memory_order_acquire);
    if (n && (owns_name_ || callback_))
        free(const_cast<char*>(n));
}

const char* logger_t::name() const {
    const char* n = name_.load(std::memory_order_acquire);
    if (n || !callback_)
        return n;
    // The callback may fetch from the text store, overwriting a text the
    // caller of this logger still holds in the same per-thread buffer.
    char saved[1024];
    static_assert(sizeof(saved) >= 1024);
    const uint32_t size = text_store_buffer_size();
    memcpy(saved, text_store_buffer(), size);
    const char* fetched = callback_();
    char* copy = fetched ? strdup(fetched) : nullptr;
    memcpy(text_store_buffer(), saved, size);
    if (!copy)
        return nullptr;
    // Two threads may fetch at once: the first copy stored wins, the other
    // is freed before anyone saw it.
    const char* expected = nullptr;
    if (!name_.compare_exchange_strong(expected, copy, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        free(copy);
        return expected;
    }
    return copy;
}

bool logger_t::admits(uint32_t level) const {
    if (!is_enabled())
        return false;
    if (level == log_verbose)
        return is_verbose();
    return level <= max_level.load(std::memory_order_relaxed) || level == log_explode;
}

#define QX_LOG_BODY(level)                    \
    if (!admits(level))                       \
        return;                               \
    va_list args;                             \
    va_start(args, fmt);                      \
    log_write_line(level, name(), fmt, args); \
    va_end(args);

void logger_t::explode(const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    log_write_line(log_explode, name(), fmt, args);
    va_end(args);
    abort();
}
void logger_t::auth(const char* fmt, ...) const { QX_LOG_BODY(log_auth) }
void logger_t::crash(const char* fmt, ...) const { QX_LOG_BODY(log_crash) }
void logger_t::error(const char* fmt, ...) const { QX_LOG_BODY(log_error) }
void logger_t::warning(const char* fmt, ...) const { QX_LOG_BODY(log_warning) }
void logger_t::info(const char* fmt, ...) const { QX_LOG_BODY(log_info) }
void logger_t::debug(const char* fmt, ...) const { QX_LOG_BODY(log_debug) }
void logger_t::intern(const char* fmt, ...) const { QX_LOG_BODY(log_intern) }
void logger_t::verbose(const char* fmt, ...) const { QX_LOG_BODY(log_verbose) }

void logger_t::log(uint32_t level, const char* fmt, ...) const {
    if (level == log_explode) {
        va_list args;
        va_start(args, fmt);
        log_write_line(log_explode, name(), fmt, args);
        va_end(args);
        abort();
    }
    QX_LOG_BODY(level)
}

void logger_t::vlog(uint32_t level, const char* fmt, va_list args) const {
    if (level == log_explode) {
        log_write_line(log_explode, name(), fmt, args);
        abort();
    }
    if (admits(level))
        log_write_line(level, name(), fmt, args);
}

#undef QX_LOG_BODY

// ---- file_lock_t ----

file_lock_t::file_lock_t() = default;

file_lock_t::~file_lock_t() { release(); }

// LOCK_EX on a descriptor that already holds the lock converts it in
// place, which is what unlocking first and then locking would do, at one
// system call less.
void file_lock_t::acquire(int fd) {
    fd_ = fd;
    int r;
    while ((r = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {}
    status_ = r == 0 ? 0 : -1;
    error_ = r == 0 ? 0 : errno;
}

void file_lock_t::relock(int fd) {
    release();
    acquire(fd);
}

void file_lock_t::release() {
    if (status_ != 0)
        return;
    flock(fd_, LOCK_UN);
    status_ = -1;
}

// ---- log_sink_t ----

struct log_sink_t::state_t {
    recursive_mutex_t mutex;
    std::string path;
    int fd = -1;
    // Identity of the file the sink opened: a descriptor number that now
    // names another file (closed behind our back and reused) is not ours.
    dev_t dev = 0;
    ino_t ino = 0;
    uint32_t limit = default_size_limit;
    bool rotate = false;
    bool open_error_reported = false;

    void ensure_open();
    void forget_descriptor() { fd = -1; }
    void close_descriptor();
    void append(const char* line, size_t length, bool size_check);
    bool same_file_at_path() const;
    bool rotate_file(file_lock_t& lock);
    void truncate(off_t size);
};

void log_sink_t::state_t::close_descriptor() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void log_sink_t::state_t::ensure_open() {
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino) {
            // Closed by someone else (maybe reused for another file): not
            // ours to close.
            forget_descriptor();
        } else if (st.st_nlink == 0) {
            // Removed behind our back: lines written there would be lost.
            close_descriptor();
        } else {
            return;
        }
    }
    if (path.empty())
        return;

    const bool privileged = geteuid() == 0;
    // A privileged writer must not follow a link planted where the trace
    // file belongs (the folder may be a user's).
    const int flags = O_RDWR | O_CLOEXEC | (privileged ? O_NOFOLLOW : 0);
    int new_fd = -1;
    bool created = false;
    for (int attempt = 0; attempt < 3 && new_fd < 0; ++attempt) {
        new_fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (new_fd >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST)
            break;
        new_fd = ::open(path.c_str(), flags);
        if (new_fd < 0 && errno != ENOENT)
            break;  // ENOENT: removed meanwhile
    }
    if (new_fd < 0) {
        if (!open_error_reported)
            dprintf(2, "Error opening logfile (%d)\n", errno);
        open_error_reported = true;
        return;
    }
    open_error_reported = false;
    if (created) {
        // Not world-writable whatever the umask: the trace carries "auth"
        // lines. A root role writing into a user's folder hands the file to
        // that user, whose own processes append to it too.
        fchmod(new_fd, 0644);
        if (privileged) {
            const size_t slash = path.rfind('/');
            const std::string folder = slash == std::string::npos ? "."
                                       : slash == 0               ? "/"
                                                                  : path.substr(0, slash);
            struct stat dir_st;
            if (stat(folder.c_str(), &dir_st) == 0 && dir_st.st_uid != 0)
                (void)fchown(new_fd, dir_st.st_uid, dir_st.st_gid);
        }
    }
    struct stat st;
    if (fstat(new_fd, &st) != 0) {
        ::close(new_fd);
        return;
    }
    fd = new_fd;
    dev = st.st_dev;
    ino = st.st_ino;
    lseek(fd, 0, SEEK_END);
}

bool log_sink_t::state_t::same_file_at_path() const {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

void log_sink_t::state_t::append(const char* line, size_t length, bool size_check) {
    if (fd < 0) {
        write_all(2, line, length);
        return;
    }
    // Rounds of re-opening after a rotation by another process.
    constexpr int max_reopen_rounds = 8;
    file_lock_t lock;
    for (int attempt = 0;; ++attempt) {
        lock.acquire(fd);
        if (lock.status() != 0) {
            if (lock.error() != EBADF) {
                dprintf(2, "Error. Could not flock file (%d)\n", lock.error());
                return;
            }
            forget_descriptor();
            ensure_open();
            if (fd < 0) {
                write_all(2, line, length);
                return;
            }
            lock.relock(fd);
            if (lock.status() != 0)
                dprintf(2, "Error. Could not obtain lock on file.\n");
        }
        // Another process may have rotated the file while we waited for the
        // lock (even one we just opened): our descriptor then names the
        // rotated copy, and lines belong in the new file at the path. A few
        // rounds at most; after that the line goes where we are.
        if (!rotate || lock.status() != 0 || attempt == max_reopen_rounds || same_file_at_path())
            break;
        lock.release();
        close_descriptor();
        ensure_open();
        if (fd < 0) {
            write_all(2, line, length);
            return;
        }
    }

    const off_t end = lseek(fd, 0, SEEK_END);
    const bool written = write_all(fd, line, length);
    // Shortening a shared file without the lock would race the other
    // writers; the next locked line does it.
    if (!size_check || lock.status() != 0)
        return;

    // Under the lock nobody else appends: a whole write ends where it
    // started plus its length, without asking the kernel again.
    const off_t position = end >= 0 && written ? end + off_t(length) : lseek(fd, 0, SEEK_END);
    if (position < 0) {
        dprintf(1, "ERROR: %d\n", errno);
        return;
    }
    if (off_t(limit) < position) {
        if (!rotate || !rotate_file(lock))
            truncate(position);
    }
}

// Keeps the newest limit - limit / 10 bytes.
void log_sink_t::state_t::truncate(off_t size) {
    const off_t keep = off_t(limit) - off_t(limit / 10);
    const off_t source = size - keep;
    if (keep <= 0 || source <= 0)
        return;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[copy_chunk_size]);
    if (!buffer)
        return;
    off_t copied = 0;
    // The destination lies below the source, so copying forward never
    // overwrites bytes not yet read.
    while (copied < keep) {
        const size_t want = size_t(std::min<off_t>(keep - copied, off_t(copy_chunk_size)));
        ssize_t n = ::pread(fd, buffer.get(), want, source + copied);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!pwrite_all(fd, buffer.get(), size_t(n), copied))
            break;
        copied += n;
    }
    if (copied > 0)
        (void)ftruncate(fd, copied);
}

bool log_sink_t::state_t::rotate_file(file_lock_t& lock) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dprintf(2, "Logrotation failed.\n");
        return false;
    }
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string file = path.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos) {
        dprintf(2, "Malformed logfile name. Could not rotate.\n");
        return false;
    }
    const std::string stem = file.substr(0, dot);
    const std::string extension = file.substr(dot + 1);

    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        dprintf(2, "Could not open dir.\n");
        return false;
    }
    // Rotated names are stem "." number ["." extension].
    const std::string prefix = stem + ".";
    const std::string suffix = extension.empty() ? "" : "." + extension;
    long highest = -1;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() + suffix.size())
            continue;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const size_t begin = prefix.size(), end = name.size() - suffix.size();
        // At most 9 digits: the next number cannot overflow.
        if (end - begin > 9 || !all_digits(name, begin, end))
            continue;
        const long number = strtol(name.c_str() + begin, nullptr, 10);
        if (number > highest)
            highest = number;
    }
    closedir(dir);

    const std::string rotated =
        folder + (folder == "/" ? "" : "/") + prefix + std::to_string(highest + 1) + suffix;
    if (link(path.c_str(), rotated.c_str()) != 0) {
        dprintf(2, "Could not rotate logfile.");
        return false;
    }
    // Unlinked while still locked, so a process waiting for the lock finds
    // the path gone and starts the new file; the lock is dropped before the
    // close, while the descriptor is still ours.
    unlink(path.c_str());
    lock.release();
    close_descriptor();
    return true;
}

log_sink_t::log_sink_t() : state_(new state_t) {}

log_sink_t::~log_sink_t() {
    state_->close_descriptor();
    delete state_;
}

void log_sink_t::read_environment() {
    mutex_guard_t guard(state_->mutex);
    const char* rotate = getenv("QX_ROTATE_LOG");
    if (rotate && strcmp(rotate, "1") == 0)
        state_->rotate = true;
    const char* max = getenv("QX_LOG_MAX");
    if (max && *max) {
        uint32_t limit = 0;
        if (parse_log_size_limit(max, limit))
            state_->limit = limit;
        else
            dprintf(2, "Could not parse envvar QX_LOG_MAX\n");
    }
}

void log_sink_t::set_path(const string_t& path) {
    mutex_guard_t guard(state_->mutex);
    if (state_->path == path.c_str())
        return;
    state_->close_descriptor();
    state_->path = path.c_str();
    state_->open_error_reported = false;
}

string_t log_sink_t::path() const {
    mutex_guard_t guard(state_->mutex);
    return string_t(state_->path.c_str());
}

void log_sink_t::set_size_limit(uint32_t bytes) {
    mutex_guard_t guard(state_->mutex);
    state_->limit = bytes;
}

uint32_t log_sink_t::size_limit() const {
    mutex_guard_t guard(state_->mutex);
    return state_->limit;
}

void log_sink_t::set_rotate(bool on) {
    mutex_guard_t guard(state_->mutex);
    state_->rotate = on;
}

bool log_sink_t::rotate() const {
    mutex_guard_t guard(state_->mutex);
    return state_->rotate;
}

int log_sink_t::descriptor() const {
    mutex_guard_t guard(state_->mutex);
    return state_->fd;
}

void log_sink_t::write_line(uint32_t level, const char* logger_name, const char* fmt,
                            va_list args) {
    if (level > max_level.load(std::memory_order_relaxed) && level != log_verbose &&
        level != log_explode)
        return;

    state_t& s = *state_;
    s.mutex.lock();
    s.ensure_open();
    // Without a trace file the lines reach a terminal: only what a person
    // there must see (warnings, errors and worse), not the running story.
    if (s.fd < 0 && level >= log_info) {
        s.mutex.unlock();
        return;
    }

    char format_copy[format_buffer_size];
    rewrite_string_conversions(fmt ? fmt : "", format_copy, sizeof(format_copy));
    char message[message_buffer_size];
    if (vsnprintf(message, sizeof(message), format_copy, args) < 0)
        message[0] = 0;

    // One clock read for both columns: seconds and milliseconds taken
    // apart could straddle a second.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);

    char context[16] = "";
    if (thread_number != 0)
        snprintf(context, sizeof(context), "%i", thread_number);

    char thread_name[32] = {};
    prctl(PR_GET_NAME, thread_name, 0, 0, 0);
    const char* shown_thread = strcmp(thread_name, "quenlix") == 0 ? "main" : thread_name;

    char role[sizeof(role_name)];
    role_lock.lock();
    memcpy(role, role_name, sizeof(role));
    role_lock.unlock();

    char line[line_buffer_size];
    int length = snprintf(
        line, sizeof(line), line_format, log_level_name(level), utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(now.tv_nsec / 1000000), role,
        shown_thread, unsigned(process_id()), static_cast<unsigned long long>(current_thread_id()),
        context, logger_name ? logger_name : "", message);
    if (length < 0) {
        length = 0;
    } else if (size_t(length) >= sizeof(line)) {
        // Cut, but still one line: the next one must not run on from it.
        length = int(sizeof(line) - 1);
        line[length - 1] = '\n';
    }

    const bool to_stderr = s.fd < 0;
    s.append(line, size_t(length), true);
    if (level == log_explode) {
        // Also on standard error, where whoever watches the process dying
        // (a terminal, a death test) sees why.
        if (!to_stderr)
            write_all(2, line, size_t(length));
        abort();
    }
    s.mutex.unlock();
}

void log_sink_t::write_separator() {
    mutex_guard_t guard(state_->mutex);
    state_->ensure_open();
    state_->append(separator_line, sizeof(separator_line) - 1, false);
}

bool parse_log_size_limit(const char* text, uint32_t& limit) {
    if (!text || !*text)
        return false;
    std::string digits = text;
    int64_t multiplier = 1;
    if (digits.size() >= 2) {
        switch (digits.back()) {
        case 'k':
        case 'K': multiplier = 1024; break;
        case 'm':
        case 'M': multiplier = 1048576; break;
        case 'g':
        case 'G': multiplier = 1073741824; break;
        default: break;
        }
        if (multiplier != 1)
            digits.pop_back();
    }
    char* end = nullptr;
    errno = 0;
    const long value = strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || *end != 0 || errno == ERANGE || value < 0)
        return false;
    // Beyond 32 bits means "no practical limit", not a wrapped small value.
    const int64_t bytes = std::min<int64_t>(value, UINT32_MAX) * multiplier;
    limit = uint32_t(std::min<int64_t>(bytes, UINT32_MAX));
    return true;
}

// ---- process-wide state ----

log_sink_t& log_sink() {
    // Never destroyed: threads may still log while the process exits.
    static log_sink_t* const sink = new log_sink_t;
    return *sink;
}

void log_sink_init(bool read_environment) {
    log_sink_t& sink = log_sink();
    sink.set_path(string_t());
    sink.set_size_limit(log_sink_t::default_size_limit);
    sink.set_rotate(false);
    if (read_environment)
        sink.read_environment();
}

void log_sink_set_path(const string_t& path) { log_sink().set_path(path); }
string_t log_sink_path() { return log_sink().path(); }
void log_set_max_level(uint32_t level) { max_level.store(level, std::memory_order_relaxed); }
uint32_t log_max_level() { return max_level.load(std::memory_order_relaxed); }

void log_set_role_name(const char* name) {
    spinlock_guard_t guard(role_lock);
    strncpy(role_name, name ? name : "", sizeof(role_name) - 1);
    role_name[sizeof(role_name) - 1] = 0;
}

void log_set_thread_number(int32_t number) { thread_number = number; }
int32_t log_get_thread_number() { return thread_number; }

void log_write_separator(const logger_t& logger) {
    if (logger.is_enabled())
        log_sink().write_separator();
}

void log_write_line(uint32_t level, const char* logger_name, const char* fmt, va_list args) {
    log_sink().write_line(level, logger_name, fmt, args);
}

}  // namespace base
