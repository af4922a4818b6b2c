#include "service/sessions/script_process.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log/log.h"

namespace service {

uint64_t start_time_of_stat_line(const base::string_t& line) {
    const std::string text(line.c_str());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the name: state is field 3, start time field 22.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return 0;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
    return end && *end == '\0' ? uint64_t(value) : 0;
}

uint64_t process_start_time(int32_t pid) {
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    return start_time_of_stat_line(base::string_t(line.c_str()));
}

namespace {

// The owner of /proc/<pid>; -1 when it is gone.
int64_t process_owner(int32_t pid) {
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return -1;
    return int64_t(info.st_uid);
}

}  // namespace

bool script_process_t::take(int32_t pid, uint32_t owner_uid) {
    pid_ = 0;
    const uint64_t start = process_start_time(pid);
    if (start == 0 || process_owner(pid) != int64_t(owner_uid))
        return false;
    pid_ = pid;
    owner_uid_ = owner_uid;
    start_time_ = start;
    return true;
}

bool script_process_t::same_process() const {
    return pid_ > 0 && process_owner(pid_) == int64_t(owner_uid_) &&
           process_start_time(pid_) == start_time_;
}

bool script_process_t::stop() {
    if (!same_process()) {
        if (pid_ > 0)
            base::logger_t("session").warning("script process %d is no longer ours; not signalled",
                                              pid_);
        return false;
    }
    return ::kill(pid_, SIGTERM) == 0;
}

}  // namespace service
