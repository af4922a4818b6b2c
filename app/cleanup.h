// app/cleanup.h: removal of the shared objects that processes of this
// system left behind when they died (mailboxes, connect queues and their
// event FIFOs; the framework's queues, storage segments and gateway
// sockets).
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace app {

// The pid in an object name "<prefix>_mailbox_<pid>_...",
// "<prefix>_connect_queue_<pid>_...", a framework queue's
// "<prefix>_qipcmtx_", "_qipcctrl_" or "_qipcq_<pid>_..." (its receiver)
// or a storage segment's "<prefix>_qipcststobjobj_<uid>_<pid>_..."; 0 for
// any other name.
int32_t stale_object_pid(const char* name, const base::string_t& prefix);
// The pid in a gateway socket's name "qipcgw_<pid>_..."; 0 otherwise.
int32_t stale_socket_pid(const char* name);

// Removes, from `shm_folder` (regular files), `fifo_folder` (FIFOs) and
// the framework's folders "<shm_folder>/<prefix>_qipc_<uid>" (sockets),
// the objects named as above whose process is gone. Links and objects of
// other types or other users (unless running as root) are never touched;
// namespace objects and other names are left alone. With `include_own`
// (a process on its way out) its own objects count as stale too. Returns
// the count.
uint32_t remove_stale_objects(const base::string_t& prefix, bool include_own = false,
                              const base::string_t& shm_folder = "/dev/shm",
                              const base::string_t& fifo_folder = "/tmp");

// Waits, at most `limit_ms`, for the children of this process that the
// objects above (in `shm_folder` and `fifo_folder`) name to end, and reaps
// them. A child told to go may end without removing its own objects (a
// stop signal needs no handler to end it) while this process makes its
// last scan; once this process is gone nobody would scan for it. A child
// whose objects are all gone (it removed them on its way out) is not
// waited for; children still running when the time is up are left to
// remove their own. Returns how many still run.
uint32_t await_named_children(const base::string_t& prefix, uint32_t limit_ms,
                              const base::string_t& shm_folder = "/dev/shm",
                              const base::string_t& fifo_folder = "/tmp");

}  // namespace app
