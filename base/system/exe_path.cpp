// base/system/exe_path.cpp: the running executable from /proc/self/exe.
#include "base/system/exe_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log/log.h"

namespace base {
namespace {

const logger_t exe_path_logger("exe_path");

}  // namespace

void executable_path_t::assign(const string_t& full_path) {
    full_path_ = full_path;
    const char* text = full_path.c_str();
    int32_t separator = -1;
    for (uint32_t i = 0; i < full_path.length(); ++i)
        if (text[i] == '/' || text[i] == '\\')
            separator = int32_t(i);
    if (separator < 0) {
        folder_ = string_t();
        file_name_ = full_path;
        return;
    }
    folder_ = full_path.substr(0, separator);
    file_name_ = full_path.substr(uint32_t(separator) + 1);
}

void executable_path(executable_path_t& out) {
    char buffer[1024];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n >= ssize_t(sizeof buffer))
        exe_path_logger.explode("the executable's path is longer than %u bytes",
                                unsigned(sizeof buffer - 1));
    const string_t full = n > 0 ? string_t::from_bytes(buffer, uint32_t(n)) : string_t();
    if (access(full.c_str(), R_OK | X_OK) != 0)
        exe_path_logger.explode("the executable '%s' is not readable and executable: %s",
                                full.c_str(), strerror(errno));
    out.assign(full);
}

}  // namespace base
