// tests/app/service_end.h: a listening channel of the test process that
// plays the service for a GUI role's own service channel. It accepts one
// channel and counts the greetings and the configuration confirmations; a
// test's subclass subscribes the packets it keeps and calls stop() first
// in its destructor, so no handler runs on its members after they went.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "prot/dispatch.h"
#include "tests/ipc/ipc_fixture.h"

namespace app::test {

class service_end_t {
public:
    explicit service_end_t(base::thread_pool_t& pool) : listener(pool), pool_(pool) {}
    service_end_t(const service_end_t&) = delete;
    service_end_t& operator=(const service_end_t&) = delete;
    virtual ~service_end_t() { stop(); }

    // `subscribe` adds the test's handlers to the accepted channel. The
    // service's handle is this process's with `tag`.
    bool listen(const base::string_t& prefix,
                const std::function<void(ipc::ipc_channel_t&)>& subscribe, uint64_t tag = 1) {
        listener.set_request_handler([this, subscribe] {
            auto c = std::make_unique<ipc::ipc_channel_t>(pool_);
            c->subscribe(base::prot::make_packet_handler(this, &service_end_t::on_hello));
            c->subscribe(base::prot::make_packet_handler(this, &service_end_t::on_confirmed));
            subscribe(*c);
            c->set_disconnect_handler([this] { closed = true; });
            if (!c->accept(listener))
                return;
            c->start_async();
            channel = std::move(c);
            accepted = true;
        });
        bool ok = false;
        pool_.ctrl_executor().invoke([&] {
            ok = listener.listen(prefix, ipc::test::self_handle(tag));
            if (ok)
                listener.start();
        });
        return ok;
    }
    void stop() {
        if (stopped_.exchange(true))
            return;
        pool_.ctrl_executor().invoke([this] {
            if (channel)
                channel->stop();
            listener.stop();
        });
    }

    ipc::ipc_channel_t listener;
    std::unique_ptr<ipc::ipc_channel_t> channel;
    std::atomic<bool> accepted{false}, closed{false};
    std::atomic<int> hellos{0}, confirmations{0};

private:
    void on_hello(ipc::ipc_hello_pkt_t&) { ++hellos; }
    void on_confirmed(ipc::ipc_pkt_63_t&) { ++confirmations; }

    base::thread_pool_t& pool_;
    std::atomic<bool> stopped_{false};
};

}  // namespace app::test
