// The main relay connection's dispatcher over packets a relay could send:
// the input is a sequence of packets (u8 type, u16 length, body), each
// decoded as the link's packet channel decodes it and handed to the
// connection's online dispatch step. Nothing may crash, leak or leave the
// connection waiting; a decode that throws must be caught on the way.
#include <cstddef>
#include <cstdint>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/conn_sender.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/tls_context.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    static vexnet::test::connector_store_t* store = new vexnet::test::connector_store_t();
    static vexnet::proxy_finder_t* finder = new vexnet::proxy_finder_t();
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            base::ref_ptr_t<vexnet::relay_conn_t> conn(new vexnet::relay_conn_t(
                nullptr, *store, vexnet::tls_context_ref_t(new vexnet::tls_context_t()), *finder,
                "hello", "peer"));
            conn->set_network_monitor(false);
            vexnet::conn_sender_t channel(nullptr, true);
            vexnet::register_relay_packets(channel);
            // Someone to receive every kind of push.
            fiber::fiber_t* me = fiber::current();
            conn->set_motd_fiber(me);
            conn->set_wol_fiber(me);
            conn->set_notification_fiber(me);
            conn->subscribe_notifications(me, 2);
            conn->subscribe_notifications(me, 1);
            size_t at = 0;
            while (at + 3 <= size) {
                const uint8_t code = data[at];
                const uint32_t n = uint32_t(data[at + 1]) << 8 | data[at + 2];
                at += 3;
                const uint32_t take = uint32_t(std::min<size_t>(n, size - at));
                base::prot::byte_buffer_t body(take);
                body.append(data + at, take);
                at += take;
                fiber::msg_ref_t m = channel.decode_packet(code, body);
                if (!m)
                    continue;
                result_t end;
                bool quit = false;
                if (!conn->dispatch_online(m, channel, end, quit))
                    break;
            }
            while (fiber::poll(me, false)) {}
        },
        "fuzz");
    scheduler.run();
    return 0;
}
