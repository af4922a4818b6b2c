// base/system/process.cpp: process handles and process-wide queries.
#include "base/system/process.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/session_provider.h"
#include "base/system/sysinfo.h"
#include "base/text/string.h"

namespace base {

void process_handle_clear(process_handle_t& handle) { handle = process_handle_t(); }

process_handle_t process_handle_from_pid(int32_t pid) {
    process_handle_t handle;
    handle.pid = pid;
    return handle;
}

int32_t process_handle_pid(const process_handle_t& handle) { return handle.pid; }

bool process_handle_valid(const process_handle_t& handle) {
    return handle.pid != 0 || handle.tag != 0;
}

bool process_handle_equals(const process_handle_t& a, const process_handle_t& b) { return a == b; }

// kill() takes a pid of 0 or below as a process group (-1: every process
// the caller may signal), and handles arrive from other processes: only a
// positive pid names one process.
bool process_is_alive(const process_handle_t& handle) {
    if (handle.pid <= 0)
        return false;
    return kill(handle.pid, 0) == 0 || errno == EPERM;
}

bool process_has_ended(int32_t pid) {
    if (pid <= 0)
        return false;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", int(pid));
    FILE* file = fopen(path, "re");
    if (!file)
        return errno == ENOENT;
    char text[1024];
    const size_t n = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[n] = 0;
    // The command name may hold spaces and parentheses: fields start after
    // the last ')'.
    const char* at = strrchr(text, ')');
    if (!at)
        return false;
    char state = 0;
    unsigned long flags = 0;
    int ignored = 0;
    if (sscanf(at + 1, " %c %d %d %d %d %d %lu", &state, &ignored, &ignored, &ignored, &ignored,
               &ignored, &flags) != 7)
        return false;
    constexpr unsigned long exiting_flag = 0x4;
    return state == 'Z' || state == 'X' || (flags & exiting_flag) != 0;
}

bool process_handle_terminate(const process_handle_t& handle, bool force) {
    if (handle.pid <= 0)
        return false;
    return kill(handle.pid, force ? SIGKILL : SIGTERM) == 0;
}

void process_handle_write(const process_handle_t& handle, prot::data_writer_t& writer) {
    writer.write_u32(uint32_t(handle.pid));
    writer.write_u64(handle.tag);
}

void process_handle_read(process_handle_t& handle, prot::data_reader_t& reader) {
    uint32_t pid = 0;
    uint64_t tag = 0;
    reader.read_u32(pid);
    reader.read_u64(tag);
    if (reader.failed())
        return;
    handle.pid = int32_t(pid);
    handle.tag = tag;
}

uint32_t current_desktop_session() { return session_provider_get()->current_session(); }

uint32_t desktop_session_of(int32_t pid) { return current_desktop_session(); }

string_t user_name_of(int64_t uid) {
    const uint32_t id = uid < 0 ? uint32_t(getuid()) : uint32_t(uid);
    const user_info_t info = get_user_info(id);
    if (info.found)
        return info.name;
    if (const char* user = getenv("USER"))
        return string_t(user);
    return string_t("Unknown");
}

string_t current_user_name() { return user_name_of(-1); }

bool is_system_uid(uint32_t uid) { return uid >= 1 && uid <= 999; }

bool is_system_account() { return is_system_uid(uint32_t(getuid())); }

int block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

}  // namespace base
