// base/system/process.h: process_handle_t, how the system's processes name, watch
// and stop each other (a "UPID" in messages), and a few process-wide
// queries. The calling process's id is base::getpid (base/threads/thread.h).
#pragma once

#include <cstdint>

namespace base {

class string_t;
namespace prot {
class data_reader_t;
class data_writer_t;
}  // namespace prot

// Plain data: it does not keep the process alive and stays as it is when
// the process ends.
struct process_handle_t {
    int32_t pid = 0;   // 0: none
    uint64_t tag = 0;  // further identification; 0 for a handle from a pid alone

    bool operator==(const process_handle_t& other) const {
        return pid == other.pid && tag == other.tag;
    }
    bool operator!=(const process_handle_t& other) const { return !(*this == other); }
};

void process_handle_clear(process_handle_t& handle);    // {0, 0}
process_handle_t process_handle_from_pid(int32_t pid);  // {pid, 0}
int32_t process_handle_pid(const process_handle_t& handle);
// pid or tag not 0.
bool process_handle_valid(const process_handle_t& handle);
bool process_handle_equals(const process_handle_t& a, const process_handle_t& b);
// False for a pid of 0 or below (never a process group); else whether
// signal 0 reaches the pid, a refusal for lack of permission (another
// user's process) counting as alive. A zombie counts as alive until it is
// reaped.
bool process_is_alive(const process_handle_t& handle);
// Whether /proc/<pid>/stat shows the process gone, a zombie, being reaped,
// or with its exiting flag set (the kernel closes a dying process's
// descriptors before it becomes a zombie, so a peer sees that flag first).
// False for a pid of 0 or below and when the file cannot be read for
// another reason than its absence.
bool process_has_ended(int32_t pid);
// One SIGKILL (force) or SIGTERM; neither waits nor reaps. False without
// a signal for a pid of 0 or below (which kill would take as a process
// group, -1 as every process), or when kill fails.
[[nodiscard]] bool process_handle_terminate(const process_handle_t& handle, bool force);
// The pid as u32, then the tag as u64, in the writer's byte order.
void process_handle_write(const process_handle_t& handle, prot::data_writer_t& writer);
// The counterpart of process_handle_write. The handle is left as it was
// when the reader runs out (the reader is then failed).
void process_handle_read(process_handle_t& handle, prot::data_reader_t& reader);

// The current desktop session as the installed session provider reports
// it; 0xffffffff when it knows none.
uint32_t current_desktop_session();
// The same value; the pid is not consulted.
uint32_t desktop_session_of(int32_t pid);
// The name of user `uid` (-1: the calling process's real uid) from the
// user database; else the USER environment variable; else "Unknown".
// Never fails.
string_t user_name_of(int64_t uid);
// user_name_of(-1).
string_t current_user_name();
// The real uid is a system account: 1 to 999.
bool is_system_account();
bool is_system_uid(uint32_t uid);

// Blocks SIGTERM and SIGINT on the calling thread (and so in every thread
// it starts later) and returns a signalfd that reads them; -1 on failure.
// Call before any thread is started.
int block_stop_signals();

}  // namespace base
