// The request router between the invitation service and other clients,
// over a real relay connection to the in-process relay: packets go out as
// client notifications, come in naming their sender, and the relay's
// answers about the target reach the sender.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "collab/invitation_service.h"
#include "prot/dispatch.h"
#include "service/hub/request_router.h"
#include "tests/prot/packet_wire.h"
#include "tests/relay/relay_conn_fixture.h"
#include "vexnet/address.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_reports.h"

namespace service {
namespace {

using relay::test::conn_fixture_t;
using relay::test::register_peer;
using relay::test::relay_runner_t;

template <typename M>
base::ref_ptr_t<M> next(uint32_t ms = 5000) {
    fiber::msg_ref_t m = ipc::test::wait_for_msg<M>(ms);
    return static_cast<M*>(m.get());
}

TEST(invitation_router, invitations_travel_between_clients_with_their_sender) {
    relay_runner_t relay;
    relay::test::test_client_t peer;
    const uint32_t peer_id = register_peer(relay.port(), peer, "bob");
    ASSERT_NE(peer_id, 0u);
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t me) {
        f.conn->set_notification_receiver(fiber::current());
        relay_request_router_t router(relay_answer_fn(f.conn.get()), f.conn.get());
        EXPECT_TRUE(router.online());
        router.register_target(collab::invitation_peer_msg_t::type_code, fiber::current(),
                               &base::prot::decode_packet<collab::invitation_peer_msg_t>);

        const uint8_t token[] = {1, 2, 3, 4};
        const collab::invitation_peer_msg_t invite(1, base::shared_buffer_t::from_bytes(token, 4),
                                                   0, 0, "alice");
        EXPECT_EQ(router.send_to_client(peer_id, invite), vexnet_success);
        vexnet::relay_pkt_3a_t passed;
        ASSERT_TRUE(peer.expect(passed));
        EXPECT_EQ(passed.origin, me) << "the relay names the sender";
        EXPECT_EQ(passed.packet_type, 0u);
        const std::vector<uint8_t> wire = ::test::wire_of(invite);
        EXPECT_EQ(
            std::vector<uint8_t>(passed.packet.data(), passed.packet.data() + passed.packet.size()),
            wire)
            << "the packet with its type byte";

        EXPECT_EQ(router.send_to_client(peer_id + 1000, invite), vexnet_invalid_cid)
            << "a client ID the relay never gave out";

        vexnet::peer_info_t found;
        EXPECT_EQ(router.lookup_peer(vexnet::address_t::from_client_id(peer_id), found, {}),
                  vexnet_success);
        EXPECT_TRUE(found.flags & vexnet::peer_info_t::flag_online);

        // The peer answers with a refusal: it arrives naming the peer.
        const collab::invitation_peer_msg_t refusal(4, base::shared_buffer_t::from_bytes(token, 4),
                                                    0, 6, "");
        const std::vector<uint8_t> refusal_wire = ::test::wire_of(refusal);
        vexnet::relay_pkt_3a_t back(
            me, 0,
            base::shared_buffer_t::from_bytes(refusal_wire.data(), uint32_t(refusal_wire.size())));
        ASSERT_TRUE(peer.send(back));
        auto told = next<vexnet::relay_ntf::client_notification_msg_t>();
        ASSERT_TRUE(told);
        base::ref_ptr_t<vexnet::relay_pkt_3a_t> request = told->get();
        router.deliver(request->request_id, uint32_t(request->origin), request->packet.data(),
                       request->packet.size());
        auto received = next<collab::req_received_msg_t>();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->sender, peer_id);
        auto* packet = dynamic_cast<collab::invitation_peer_msg_t*>(received->packet.load().get());
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->state, 4u);
        EXPECT_EQ(packet->reason, 6u);

        // Revision 1 is dropped before any component sees it.
        std::vector<uint8_t> revised = refusal_wire;
        revised[1] = 1;
        router.deliver(0, peer_id, revised.data(), uint32_t(revised.size()));
        EXPECT_FALSE(next<collab::req_received_msg_t>(100));
    });
}

TEST(invitation_router, without_a_relay_every_step_fails_as_offline) {
    relay_request_router_t router(nullptr);
    EXPECT_FALSE(router.online());
    EXPECT_EQ(router.send_to_client(5, collab::invitation_peer_msg_t()), result_relay_offline);
    vexnet::peer_info_t peer;
    EXPECT_EQ(router.lookup_peer(vexnet::address_t::from_client_id(5), peer, {}),
              result_relay_offline);
}

}  // namespace
}  // namespace service
