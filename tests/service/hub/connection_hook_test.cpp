// The hub's connection hook is reached at its four points, in order, for
// every kind of local process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "ipc/ipc_packets.h"
#include "service/hub/connection_hook.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using test::arrived_t;
using test::hub_store_t;
using test::in_client_fiber;
using test::local_client_t;
using test::local_hub_t;
using test::row_t;

TEST(connection_hook, each_connection_starts_and_ends_once_and_only_a_tray_is_announced) {
    struct case_t {
        const char* name;
        ipc::process_kind_t kind;
        int extra_packets;
    };
    using kind_t = ipc::process_kind_t;
    const case_t cases[] = {
        {"tray, quiet", kind_t::control, 0},
        {"front end, quiet", kind_t::frontend, 0},
        {"front end, two more packets", kind_t::frontend, 2},
        {"settings, one more packet", kind_t::settings, 1},
    };
    test::uid_session_t sessions;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t names{"qxh"};
        hub_store_t store;
        store.store.values["qx.features.discovery"] = "false";
        local_hub_t hub(names, store.options(), [](service_t&) {});
        row_t row(names, c.kind);
        in_client_fiber([&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            local_client_t client(space, row.handle(), space.find_service(names.prefix()));
            client.send(ipc::ipc_hello_pkt_t());
            for (arrived_t a = client.next(500); a.type != 0; a = client.next(300)) {}
            for (int i = 0; i < c.extra_packets; ++i)
                client.send(ipc::ipc_hello_pkt_t());
            // A hello again is answered by a log line only: wait until the
            // hub has taken them all, then tell the connection to quit.
            ASSERT_TRUE(::test::wait_until([&] {
                uint32_t seen = 0;
                hub.on_scheduler([&] { seen = hub.hub().connection_hook().messages; });
                return seen >= uint32_t(c.extra_packets);
            }));
            uint32_t control = 0, starts = 0, messages = 0, ends = 0;
            hub.on_scheduler([&] {
                const fiber::fiber_ref_t connection = hub.hub().connections.at(0).fiber;
                fiber::join(connection.get());
                const ipc_connection_hook_t& hook = hub.hub().connection_hook();
                control = hook.control_connected;
                starts = hook.starts;
                messages = hook.messages;
                ends = hook.ends;
            });
            EXPECT_EQ(control, c.kind == kind_t::control ? 1u : 0u);
            EXPECT_EQ(starts, 1u);
            EXPECT_EQ(messages, uint32_t(c.extra_packets)) << "nothing else reached the loop";
            EXPECT_EQ(ends, 1u) << "told to quit";
        });
    }
}

}  // namespace
}  // namespace service
