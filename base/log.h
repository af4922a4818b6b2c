// base/log.h: named log sources and the process-wide trace-file sink.
#pragma once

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

// A named log source. Not locked: name a shared logger before threads
// share it (the lazy name fetch itself runs at most once).
class logger_t {
public:
    using name_callback_t = const char* (*)();

    // A literal name, not copied: it must outlive the logger.
    explicit logger_t(const char* static_name = nullptr);
    explicit logger_t(const string_t& name);          // owned copy
    explicit logger_t(name_callback_t callback);      // asked on first use
    logger_t(const logger_t& other);                  // enabled, not verbose
    logger_t& operator=(const logger_t& other);       // enabled, not verbose
    ~logger_t();

    // The name, fetched through the callback on first use; null when there
    // is neither a name nor a callback.
    const char* name() const;

    void set_enabled(bool on) { enabled_ = on; }
    bool is_enabled() const { return enabled_; }
    void set_verbose(bool on) { verbose_ = on; }
    bool is_verbose() const { return verbose_; }

    // Level 1: writes the line, then aborts the process.
    [[noreturn]] void explode(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void auth(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void crash(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void intern(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void verbose(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void log(uint32_t level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));
    void vlog(uint32_t level, const char* fmt, va_list args) const;
    // Entries of log statements switched off in the build: do nothing.
    void log_disabled(const char* fmt, ...) const {}
    void log_none() const {}

private:
    mutable const char* name_ = nullptr;
    mutable bool owns_name_ = false;
    name_callback_t callback_ = nullptr;
    bool enabled_ = true;
    bool verbose_ = false;
};

// Process-wide state. log_sink_init runs once, first thing in main; with
// read_environment it applies QX_LOG_MAX and QX_ROTATE_LOG.
void log_sink_init(bool read_environment);
void log_sink_set_path(const string_t& path);
string_t log_sink_path();
void log_set_max_level(uint32_t level);
uint32_t log_max_level();
void log_set_role_name(const char* name);   // at most 15 characters kept
void log_set_thread_number(int32_t number); // the calling thread's context column
int32_t log_get_thread_number();
void log_write_separator(const logger_t& logger);

// The core line writer (level filter, format, lock, write, size check).
void log_write_line(uint32_t level, const char* logger_name, const char* fmt, va_list args);

}  // namespace base
