// app/roles/service_channel.cpp
#include "app/roles/service_channel.h"

#include "base/config/config_store.h"
#include "base/memory/ref_counted.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "prot/dispatch.h"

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

void service_greeting_t::subscribe(ipc::ipc_channel_t& channel) {
    channel.subscribe(base::prot::make_packet_handler(this, &service_greeting_t::on_hello_reply));
    channel.subscribe(base::prot::make_packet_handler(this, &service_greeting_t::on_layer));
    if (hello_only_)
        return;
    channel.subscribe(base::prot::make_packet_handler(this, &service_greeting_t::on_connector));
    handover_.subscribe(channel);
}

void service_greeting_t::unsubscribe(ipc::ipc_channel_t& channel) {
    channel.unsubscribe(base::prot::make_packet_handler(this, &service_greeting_t::on_hello_reply));
    channel.unsubscribe(base::prot::make_packet_handler(this, &service_greeting_t::on_layer));
    if (reload_executor_)
        reload_executor_->cancel(this);
    if (hello_only_)
        return;
    channel.unsubscribe(base::prot::make_packet_handler(this, &service_greeting_t::on_connector));
    handover_.unsubscribe(channel);
}

void service_greeting_t::on_hello_reply(ipc::ipc_hello_reply_pkt_t& reply) {
    if (reply.status == 0)
        return;
    refused_ = true;
    log_.warning("the service refused the hello (status %u)", unsigned(reply.status));
}

void service_greeting_t::on_layer(ipc::ipc_pkt_07_t& packet) {
    log_.debug("the service rewrote configuration layers %u", packet.layer);
    if (!reload_store_ || !reload_executor_)
        return;
    base::config_store_t* store = reload_store_;
    const int32_t layer = int32_t(packet.layer);
    const base::logger_t* log = &log_;
    if (!reload_executor_->post(
            [store, layer, log] {
                if (!store->reload_layer(layer))
                    log->debug("configuration layer %d has no file to read again", layer);
            },
            this))
        log_.warning("configuration layer %d is not read again: the thread takes no work", layer);
}

void service_greeting_t::on_connector(ipc::ipc_pkt_59_t& packet) {
    log_.debug("relay connection report (op %u)", unsigned(packet.op));
}

void stop_service_channel(base::thread_pool_t& pool, ipc::ipc_channel_t& channel) {
    pool.ctrl_executor().invoke([&channel] { channel.stop(); });
}

}  // namespace app
