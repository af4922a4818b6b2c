// app/service_channel.h: a GUI process's own channel to its service:
// opened and stopped on the pool's control thread, which owns it, and
// greeted as the service expects before it serves the process.
#pragma once

#include "base/system/process.h"
#include "base/text/string.h"

namespace base {
class thread_pool_t;
}
namespace ipc {
class ipc_channel_t;
}

namespace app {

// Connects `channel` (its handlers subscribed already) to `service` in the
// namespace `prefix` on the control thread, starts it and sends the hello
// in `language`; false when no connection was made.
bool open_service_channel(base::thread_pool_t& pool, ipc::ipc_channel_t& channel,
                          const base::string_t& prefix, const base::process_handle_t& own,
                          const base::process_handle_t& service, const base::string_t& language);

// Stops `channel` on the control thread.
void stop_service_channel(base::thread_pool_t& pool, ipc::ipc_channel_t& channel);

}  // namespace app
