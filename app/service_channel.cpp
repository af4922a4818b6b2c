// app/service_channel.cpp
#include "app/service_channel.h"

#include "base/memory/ref_counted.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"

namespace app {

bool open_service_channel(base::thread_pool_t& pool, ipc::ipc_channel_t& channel,
                          const base::string_t& prefix, const base::process_handle_t& own,
                          const base::process_handle_t& service, const base::string_t& language) {
    bool connected = false;
    pool.ctrl_executor().invoke([&] {
        connected = channel.connect(prefix, own, service);
        if (connected)
            channel.start();
    });
    if (!connected)
        return false;
    // The service serves a process once it has said hello.
    base::ref_ptr_t<ipc::ipc_hello_pkt_t> hello(ipc::ipc_hello_pkt_t::for_language(language));
    channel.send(*hello);
    return true;
}

void stop_service_channel(base::thread_pool_t& pool, ipc::ipc_channel_t& channel) {
    pool.ctrl_executor().invoke([&channel] { channel.stop(); });
}

}  // namespace app
