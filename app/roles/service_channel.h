// app/roles/service_channel.h: a GUI process's own channel to its service:
// opened and stopped on the pool's control thread, which owns it, and
// greeted as the service expects before it serves the process.
#pragma once

#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "ipc/account_manager_packets.h"
#include "ipc/config_handover.h"
#include "ipc/ipc_packets.h"
#include "ipc/service_packets.h"

namespace base {
class config_store_t;
class executor_t;
class thread_pool_t;
}  // namespace base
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

// What the service sends every GUI process it greets, for a further
// channel of a process whose own parts do not follow it: the answer to the
// hello (a refusal is logged), a rewritten configuration layer and the
// relay connection's state (both followed on the process's main channel).
// Without it each of them arrived as a packet no decoder knew. The client
// configuration handed over at connect is installed in `store` and
// confirmed, so that the service serves the channel without waiting for a
// confirmation that never comes. Subscribe it before
// `open_service_channel`; it outlives the channel's subscription.
class service_greeting_t {
public:
    explicit service_greeting_t(const char* channel_name, base::config_store_t* store = nullptr)
        : log_(channel_name), handover_(store, channel_name) {}
    // Only the hello's answer and the rewritten layers: for the channel of
    // an account manager, which takes the relay connection's reports and
    // the configuration hand-over itself (a channel takes one handler per
    // packet type).
    struct hello_only_t {};
    service_greeting_t(const char* channel_name, hello_only_t)
        : log_(channel_name), handover_(nullptr, channel_name), hello_only_(true) {}
    void subscribe(ipc::ipc_channel_t& channel);
    // Also drops a reading of a layer not yet run.
    void unsubscribe(ipc::ipc_channel_t& channel);
    // A layer the service rewrote is read again into `store` on `executor`
    // (the thread the store's watchers expect: a GUI role's GUI thread),
    // so that what the service writes (the relay's state, the alias...)
    // reaches the process's windows. Before subscribe; both borrowed until
    // unsubscribe.
    void read_layers_into(base::config_store_t* store, base::executor_t* executor) {
        reload_store_ = store;
        reload_executor_ = executor;
    }

    void on_hello_reply(ipc::ipc_hello_reply_pkt_t& reply);
    void on_layer(ipc::ipc_pkt_07_t& packet);
    void on_connector(ipc::ipc_pkt_59_t& packet);
    // Whether the service refused the hello.
    bool refused() const { return refused_; }

private:
    base::logger_t log_;
    ipc::config_handover_t handover_;
    bool hello_only_ = false;
    bool refused_ = false;
    base::config_store_t* reload_store_ = nullptr;
    base::executor_t* reload_executor_ = nullptr;
};

}  // namespace app
