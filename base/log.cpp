// base/log.cpp: placeholder sink writing to standard error; replaced by the
// trace-file sink.
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/string.h"

namespace base {
namespace {
uint32_t max_level = 6;
thread_local int32_t thread_number = 0;
}  // namespace

const char* log_level_name(uint32_t level) {
    static const char* const names[] = {"invalid", "explode", "auth", "crash", "error",
                                        "warning", "info", "debug", "intern", "verbose"};
    return level < 10 ? names[level] : "invalid";
}

logger_t::logger_t(const char* static_name) : name_(static_name) {}
logger_t::logger_t(const string_t& name) : name_(strdup(name.c_str())), owns_name_(true) {}
logger_t::logger_t(name_callback_t callback) : callback_(callback) {}
logger_t::logger_t(const logger_t& other)
    : name_(other.owns_name_ ? strdup(other.name_) : other.name_),
      owns_name_(other.owns_name_), callback_(other.callback_) {}
logger_t& logger_t::operator=(const logger_t& other) {
    if (this == &other) return *this;
    logger_t copy(other);
    std::swap(name_, copy.name_);
    std::swap(owns_name_, copy.owns_name_);
    std::swap(callback_, copy.callback_);
    enabled_ = true;
    verbose_ = false;
    return *this;
}
logger_t::~logger_t() {
    if (owns_name_) free(const_cast<char*>(name_));
}
const char* logger_t::name() const {
    if (!name_ && callback_) {
        const char* n = callback_();
        name_ = n ? strdup(n) : nullptr;
        owns_name_ = name_ != nullptr;
    }
    return name_;
}

#define QX_LOG_BODY(level)                          \
    if (!enabled_) return;                          \
    va_list args;                                   \
    va_start(args, fmt);                            \
    log_write_line(level, name(), fmt, args);       \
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
void logger_t::verbose(const char* fmt, ...) const {
    if (!verbose_) return;
    QX_LOG_BODY(log_verbose)
}
void logger_t::log(uint32_t level, const char* fmt, ...) const { QX_LOG_BODY(level) }
void logger_t::vlog(uint32_t level, const char* fmt, va_list args) const {
    if (enabled_) log_write_line(level, name(), fmt, args);
}

void log_sink_init(bool) {}
void log_sink_set_path(const string_t&) {}
string_t log_sink_path() { return string_t(); }
void log_set_max_level(uint32_t level) { max_level = level; }
uint32_t log_max_level() { return max_level; }
void log_set_role_name(const char*) {}
void log_set_thread_number(int32_t n) { thread_number = n; }
int32_t log_get_thread_number() { return thread_number; }
void log_write_separator(const logger_t&) {}

void log_write_line(uint32_t level, const char* logger_name, const char* fmt, va_list args) {
    if (level > max_level && level != log_verbose) return;
    string_t message = string_t::vformat(fmt, args);
    fprintf(stderr, "%7s %32s - %s\n", log_level_name(level), logger_name ? logger_name : "",
            message.c_str());
    if (level == log_explode) abort();
}

}  // namespace base
