// base/log/log.h: named log sources and the trace-file sink.
//
// Every process writes one line per event to its trace file:
//   "%7s %04i-%02i-%02i %02i:%02i:%02i.%03i %10s %6s %6u %6llu %4s %32s - %s\n"
// level, UTC time, role, thread name, process id, kernel thread id, context
// number (blank for 0), logger name, message. Several processes may append
// to one file: each line is written under an exclusive flock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace base {

class string_t;

enum log_level_t : uint32_t {
    log_explode = 1,  // written, then the process aborts
    log_auth = 2,
    log_crash = 3,
    log_error = 4,
    log_warning = 5,
    log_info = 6,
    log_debug = 7,
    log_intern = 8,
    log_verbose = 9,  // only through loggers whose verbose flag is set
};

// The level column text; "invalid" for any other value.
const char* log_level_name(uint32_t level);

// A named log source. Any thread may log through a shared logger; the lazy
// name fetch runs the callback at most once in effect, and a name once
// handed out stays valid until the logger dies.
class logger_t {
public:
    using name_callback_t = const char* (*)();

    // A literal name, not copied: it must outlive the logger.
    explicit logger_t(const char* static_name = nullptr);
    explicit logger_t(const string_t& name);  // owned copy
    // Asked on first use; may return a text in the calling thread's
    // text-store buffer (base/text/text_store.h), which is preserved around it.
    explicit logger_t(name_callback_t callback);
    logger_t(const logger_t& other);             // enabled, not verbose
    logger_t& operator=(const logger_t& other);  // enabled, not verbose
    ~logger_t();

    // The name, fetched through the callback on first use; null when there
    // is neither a name nor a callback (or the callback returned null).
    const char* name() const;

    void set_enabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool is_enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void set_verbose(bool on) { verbose_.store(on, std::memory_order_relaxed); }
    bool is_verbose() const { return verbose_.load(std::memory_order_relaxed); }

    // Level 1: writes the line (also to standard error), then aborts the
    // process, even through a disabled logger: the condition must never
    // happen and the caller does not continue.
    [[noreturn]] void explode(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void auth(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void crash(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void intern(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    // Level 9: only when the logger is verbose, whatever the maximum level.
    void verbose(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void log(uint32_t level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));
    void vlog(uint32_t level, const char* fmt, va_list args) const;
    // Entries of log statements switched off in the build: do nothing.
    void log_disabled(const char* fmt, ...) const {}
    void log_none() const {}

private:
    bool admits(uint32_t level) const;

    // Set once: by the constructor, or by the first name() through the
    // callback (a strdup'ed copy, then owned).
    mutable std::atomic<const char*> name_{nullptr};
    bool owns_name_ = false;
    name_callback_t callback_ = nullptr;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> verbose_{false};
};

// The guard of one exclusive flock on an open file. Blocking; an
// interrupting signal retries the lock.
class file_lock_t {
public:
    file_lock_t();
    file_lock_t(const file_lock_t&) = delete;
    file_lock_t& operator=(const file_lock_t&) = delete;
    virtual ~file_lock_t();  // releases the lock when held

    // Takes the exclusive lock on `fd` (a lock this descriptor already
    // holds is converted, never stacked).
    void acquire(int fd);
    // Releases the held lock, then acquires on `fd`.
    void relock(int fd);
    void release();
    // 0 while the lock is held, -1 otherwise; error() is the errno of the
    // failed attempt, else 0.
    int32_t status() const { return status_; }
    int32_t error() const { return error_; }

private:
    int32_t fd_ = -1;
    int32_t status_ = -1;
    int32_t error_ = 0;
};

// A trace-file writer. The process has one (log_sink()); tests make their
// own on temporary files. All members may be called from any thread.
class log_sink_t {
public:
    static constexpr uint32_t default_size_limit = 1048576;

    // Empty path (lines go to standard error), limit 1 MiB, rotation off.
    log_sink_t();
    log_sink_t(const log_sink_t&) = delete;
    log_sink_t& operator=(const log_sink_t&) = delete;
    ~log_sink_t();  // closes the file it opened

    // QX_ROTATE_LOG ("1" turns rotation on) and QX_LOG_MAX (bytes, with an
    // optional K, M or G suffix; unparsable text leaves 1 MiB and says so on
    // standard error).
    void read_environment();

    // The file is (re)opened at the next line.
    void set_path(const string_t& path);
    string_t path() const;
    void set_size_limit(uint32_t bytes);
    uint32_t size_limit() const;
    void set_rotate(bool on);
    bool rotate() const;
    // The open descriptor, -1 when none (for tests).
    int descriptor() const;

    // One line: level filter, format, flock, append, size check. Level 1
    // aborts the process after the lock is released. Never throws; problems
    // go to standard error and may lose the line.
    void write_line(uint32_t level, const char* logger_name, const char* fmt, va_list args);
    // 18 times " *" and a newline, under the same locks, no size check.
    void write_separator();

private:
    struct state_t;   // in log.cpp
    state_t* state_;  // owned
};

// QX_LOG_MAX text to bytes: "10K" 10240, "2m" 2097152, "1G", "5"; false
// (limit untouched) for empty or unparsable text. Kept to 32 bits.
[[nodiscard]] bool parse_log_size_limit(const char* text, uint32_t& limit);

// Process-wide state. log_sink_init runs once, first thing in main; with
// read_environment it applies QX_LOG_MAX and QX_ROTATE_LOG.
void log_sink_init(bool read_environment);
log_sink_t& log_sink();
void log_sink_set_path(const string_t& path);
string_t log_sink_path();
void log_set_max_level(uint32_t level);  // lines above it are dropped (not 1, not 9)
uint32_t log_max_level();
void log_set_role_name(const char* name);    // at most 15 characters kept
void log_set_thread_number(int32_t number);  // the calling thread's context column
int32_t log_get_thread_number();
// Writes the separator line when the logger is enabled.
void log_write_separator(const logger_t& logger);

// The process sink's line writer.
void log_write_line(uint32_t level, const char* logger_name, const char* fmt, va_list args);

}  // namespace base
