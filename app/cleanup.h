// app/cleanup.h: removal of the shared objects that processes of this
// system left behind when they died (mailboxes, connect queues and their
// event FIFOs).
#pragma once

#include <cstdint>

#include "base/string.h"

namespace app {

// The pid in an object name "<prefix>_mailbox_<pid>_..." or
// "<prefix>_connect_queue_<pid>_..."; 0 for any other name.
int32_t stale_object_pid(const char* name, const base::string_t& prefix);

// Removes, from `shm_folder` (regular files) and `fifo_folder` (FIFOs),
// the objects named as above whose process is gone. Links and objects of
// other types or other users (unless running as root) are never touched;
// namespace objects and other names are left alone. With `include_own`
// (a process on its way out) its own objects count as stale too. Returns
// the count.
uint32_t remove_stale_objects(const base::string_t& prefix, bool include_own = false,
                              const base::string_t& shm_folder = "/dev/shm",
                              const base::string_t& fifo_folder = "/tmp");

}  // namespace app
