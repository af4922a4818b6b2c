// The main loop's update rows: discovery's data, list and status reach the
// front ends of the desktop sessions that asked for them; a new client
// configuration reaches every connection; invitation packets for GUI
// processes go to their target fiber, or to the control processes and
// front ends of the target desktop session. Also the discovery packets on
// the wire and the invitations the service refuses.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/session_provider.h"
#include "collab/invitation_service.h"
#include "collab/server_requests.h"
#include "discovery/wol/wol_service.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/discovery_ipc.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"
#include "service/handoff/main_rows.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"
#include "telemetry/components.h"
#include "telemetry/config/vxcl_service.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/service/map_store.h"
#include "tests/service/peer_fibers.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/fixed_session.h"
#include "vexnet/address.h"
#include "vexnet/peer_info.h"

namespace service {
namespace {

using ipc::test::run_in_fiber;

// Connection fibers in the hub's registry that record what reaches them.
struct connections_t : test::peers_t {
    fiber::fiber_t* add(fiber::scheduler_t& scheduler, service_t& hub, uint32_t kind,
                        uint32_t session) {
        fiber::fiber_t* f = peers_t::add(scheduler);
        process_identity_t id;
        id.handle.pid = int32_t(1000 + fibers.size());
        id.kind = kind;
        id.session = session;
        hub.add_connection(f, id);
        return f;
    }
    // The packet codes that reached `f`, in order.
    std::vector<int> codes(fiber::fiber_t* f) {
        settle();
        std::vector<int> out;
        for (const fiber::msg_ref_t& m : got[f])
            if (auto* s = fiber::msg_as<send_packet_msg_t>(m))
                out.push_back(s->packet.load()->type_code());
        return out;
    }
};

template <typename P>
P* sent(const fiber::msg_ref_t& m) {
    auto* s = fiber::msg_as<send_packet_msg_t>(m);
    return s ? dynamic_cast<P*>(s->packet.load().get()) : nullptr;
}

TEST(main_rows, discovery_updates_reach_the_front_ends_of_asking_sessions_only) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_t hub(service_options_t{});
        connections_t c;
        fiber::fiber_t* asked = c.add(scheduler, hub, 3, 2);
        fiber::fiber_t* asked_too = c.add(scheduler, hub, 3, 2);
        fiber::fiber_t* other = c.add(scheduler, hub, 3, 5);
        fiber::fiber_t* tray = c.add(scheduler, hub, 4, 2);
        // Nobody asked yet: nothing goes anywhere.
        EXPECT_TRUE(
            handle_update_row(hub, fiber::msg_ref_t(new discovery::status_changed_msg_t(1))));
        EXPECT_TRUE(c.codes(asked).empty());

        hub.want_discovery_updates(2);
        hub.want_discovery_updates(2);
        abook::abook_entry_t changed;
        changed.item.client_id = 9;
        EXPECT_TRUE(
            handle_update_row(hub, fiber::msg_ref_t(new discovery::data_updated_msg_t(changed))));
        abook::abook_entry_t seven;
        seven.item.client_id = 7;
        seven.item.name = "seven";
        EXPECT_TRUE(
            handle_update_row(hub, fiber::msg_ref_t(new discovery::list_updated_msg_t({seven}))));
        EXPECT_TRUE(
            handle_update_row(hub, fiber::msg_ref_t(new discovery::status_changed_msg_t(4))));
        EXPECT_EQ(c.codes(asked), (std::vector<int>{0x4d, 0x41, 0x46}));
        EXPECT_EQ(c.codes(asked_too), (std::vector<int>{0x4d, 0x41, 0x46}));
        EXPECT_TRUE(c.codes(other).empty()) << "desktop session 5 never asked";
        EXPECT_TRUE(c.codes(tray).empty()) << "only front ends";

        auto& got = c.got[asked];
        ASSERT_EQ(got.size(), 3u);
        ASSERT_TRUE(sent<ipc::discovery_ipc_peer_t>(got[0]));
        EXPECT_EQ(sent<ipc::discovery_ipc_peer_t>(got[0])->peer.item.client_id, 9u);
        ASSERT_TRUE(sent<ipc::discovery_ipc_peer_list_t>(got[1]));
        ASSERT_EQ(sent<ipc::discovery_ipc_peer_list_t>(got[1])->peers.size(), 1u);
        EXPECT_STREQ(sent<ipc::discovery_ipc_peer_list_t>(got[1])->peers[0].item.name.c_str(),
                     "seven");
        ASSERT_TRUE(sent<ipc::discovery_ipc_state_t>(got[2]));
        EXPECT_EQ(sent<ipc::discovery_ipc_state_t>(got[2])->state, 4u);
        c.finish();
    });
}

TEST(main_rows, a_new_client_configuration_reaches_every_connection) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_t hub(service_options_t{});
        connections_t c;
        std::vector<fiber::fiber_t*> all = {
            c.add(scheduler, hub, 3, 2), c.add(scheduler, hub, 4, 5), c.add(scheduler, hub, 2, 7)};
        prot::packet_ref_t config(new ipc::ipc_pkt_75_t);
        fiber::msg_ref_t m(new telemetry::config_available_msg_t(config.get(), 1234, 5));
        EXPECT_TRUE(handle_update_row(hub, m));
        ASSERT_TRUE(::test::run_until_idle());
        std::vector<const fiber::msg_t*> seen;
        for (fiber::fiber_t* f : all) {
            ASSERT_EQ(c.got[f].size(), 1u);
            auto* got = fiber::msg_as<telemetry::config_available_msg_t>(c.got[f][0]);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->config.load().get(), config.get());
            EXPECT_EQ(got->stamp, 1234u);
            EXPECT_EQ(got->value, 5u);
            seen.push_back(got);
        }
        EXPECT_NE(seen[0], seen[1]) << "a message sits in one mailbox only";
        EXPECT_NE(seen[1], seen[2]);
        c.finish();
    });
}

TEST(main_rows, packets_for_gui_processes_go_where_the_message_says) {
    ::test::fixed_session_t provider(5, 5, "", false);
    base::session_provider_set(&provider);
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_t hub(service_options_t{});
        connections_t c;
        fiber::fiber_t* front_2 = c.add(scheduler, hub, 3, 2);
        fiber::fiber_t* front_5 = c.add(scheduler, hub, 3, 5);
        fiber::fiber_t* tray_5 = c.add(scheduler, hub, 4, 5);
        fiber::fiber_t* backend_5 = c.add(scheduler, hub, 2, 5);
        auto forward = [&](bool any, fiber::fiber_t* to) {
            EXPECT_TRUE(
                handle_update_row(hub, fiber::msg_ref_t(new collab::forward_ipc_packet_msg_t(
                                           any, new ipc::ipc_pkt_75_t, to))));
        };
        // Without a launcher the active desktop session's user is the
        // target: session 5's tray and front end.
        forward(false, nullptr);
        EXPECT_EQ(c.codes(tray_5).size(), 1u);
        EXPECT_EQ(c.codes(front_5).size(), 1u);
        EXPECT_TRUE(c.codes(front_2).empty());
        EXPECT_TRUE(c.codes(backend_5).empty()) << "backends never get GUI packets";

        forward(true, nullptr);
        EXPECT_EQ(c.codes(front_2).size(), 1u) << "any desktop session";
        EXPECT_EQ(c.codes(front_5).size(), 2u);
        EXPECT_EQ(c.codes(tray_5).size(), 2u);

        forward(true, front_2);
        EXPECT_EQ(c.codes(front_2).size(), 2u) << "a named target alone";
        EXPECT_EQ(c.codes(front_5).size(), 2u);
        EXPECT_TRUE(c.codes(backend_5).empty());

        // No desktop session known at all: every session's GUI processes.
        base::session_provider_set(nullptr);
        forward(false, nullptr);
        EXPECT_EQ(c.codes(front_2).size(), 3u);
        EXPECT_EQ(c.codes(front_5).size(), 3u);
        EXPECT_EQ(c.codes(tray_5).size(), 3u);

        // Messages of other rows are not taken.
        EXPECT_FALSE(handle_update_row(hub, fiber::msg_ref_t(new settings_update_msg_t(7))));
        c.finish();
    });
    base::session_provider_set(nullptr);
}

std::vector<uint8_t> bytes_of(const prot::packet_t& p) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, p);
    return std::vector<uint8_t>(buffer.read_pointer(), buffer.read_pointer() + buffer.readable());
}

prot::packet_ref_t parse(const std::vector<uint8_t>& bytes) {
    base::prot::message_dispatcher_t d;
    d.register_decoder(0x41, &base::prot::decode_packet<ipc::discovery_ipc_peer_list_t>);
    d.register_decoder(0x46, &base::prot::decode_packet<ipc::discovery_ipc_state_t>);
    d.register_decoder(0x4d, &base::prot::decode_packet<ipc::discovery_ipc_peer_t>);
    d.register_decoder(0x00, &base::prot::decode_packet<collab::invitation_peer_msg_t>);
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    return d.dispatch(reader);
}

TEST(discovery_packets, round_trip_and_refuse_hostile_counts) {
    std::vector<abook::abook_entry_t> peers(2);
    peers[0].item.client_id = 1;
    peers[0].text1 = "x";
    peers[1].item.client_id = 2;
    auto back = parse(bytes_of(ipc::discovery_ipc_peer_list_t(peers)));
    ASSERT_TRUE(back);
    auto* l = dynamic_cast<ipc::discovery_ipc_peer_list_t*>(back.get());
    ASSERT_TRUE(l);
    ASSERT_EQ(l->peers.size(), 2u);
    EXPECT_EQ(l->peers[1].item.client_id, 2u);
    EXPECT_STREQ(l->peers[0].text1.c_str(), "x");
    EXPECT_EQ(bytes_of(ipc::discovery_ipc_state_t(7)), (std::vector<uint8_t>{0x46, 7}));

    // A count of 0xFFFFFFFF peers with one present, and a data block that
    // claims more bytes than follow: nothing parses, nothing large is made.
    const std::vector<std::vector<uint8_t>> hostile = {
        {0x41, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x4d, 0xff, 0xff, 0xff, 0xf0, 1, 2},
        {0x46},
    };
    for (const auto& bytes : hostile)
        EXPECT_FALSE(parse(bytes)) << "type " << int(bytes[0]);
}

TEST(invitation_peer_msg, wire_layout_and_cut_packets) {
    const uint8_t token[] = {0xaa, 0xbb};
    const collab::invitation_peer_msg_t p(4, base::shared_buffer_t::from_bytes(token, 2), 9, 6,
                                          "hi");
    const std::vector<uint8_t> want = {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0xaa, 0xbb,
                                       4,    0,    0, 0, 0, 0, 0, 0, 9, 6, 0, 0, 0, 2, 'h',  'i'};
    EXPECT_EQ(bytes_of(p), want);
    auto back = parse(want);
    auto* got = dynamic_cast<collab::invitation_peer_msg_t*>(back.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->state, 4u);
    EXPECT_EQ(got->reason, 6u);
    EXPECT_EQ(got->token.size(), 2u);
    for (size_t cut = 1; cut < want.size(); ++cut)
        EXPECT_FALSE(parse(std::vector<uint8_t>(want.begin(), want.end() - long(cut))))
            << cut << " bytes cut";
    std::vector<uint8_t> revision_1 = want;
    revision_1[1] = 1;
    EXPECT_FALSE(parse(revision_1));
}

// The port the service's router offers: records registrations and answers.
class recording_port_t : public collab::server_request_port_t {
public:
    void register_target(uint8_t type, fiber::fiber_t* f,
                         const base::prot::packet_decoder_t&) override {
        target_type = type;
        target = f;
    }
    result_t reply(uint32_t number, const prot::packet_t& packet) override {
        answers.push_back({"request " + std::to_string(number), bytes_of(packet)});
        return result_success;
    }
    result_t send_to_client(uint32_t client_id, const prot::packet_t& packet) override {
        answers.push_back({"client " + std::to_string(client_id), bytes_of(packet)});
        return result_success;
    }
    bool online() const override { return true; }
    result_t lookup_peer(const vexnet::address_t&, vexnet::peer_info_t&,
                         const base::shared_buffer_t&) override {
        return vexnet_not_found;
    }
    int target_type = -1;
    fiber::fiber_t* target = nullptr;
    // Where each answer went ("client <id>" or "request <number>"), and
    // its bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> answers;
};

TEST(invitation_service, refuses_what_the_settings_refuse_and_echoes_the_token) {
    struct case_t {
        const char* name;
        std::map<std::string, std::string> settings;
        uint32_t state;
        int reason;  // -1: no answer
        uint32_t sender = 77;
        uint32_t number = 0;  // the relay's own request, answered under it
    };
    const std::vector<case_t> cases = {
        {"defaults take it", {}, 1, -1},
        {"receiving off", {{"qx.features.session_invitation.receive", "false"}}, 1, 4},
        {"connecting off", {{"qx.features.connect", "0"}}, 1, 6},
        {"both off: receiving first",
         {{"qx.features.session_invitation.receive", "false"}, {"qx.features.connect", "false"}},
         1,
         4},
        {"a garbled switch counts as on", {{"qx.features.connect", "perhaps"}}, 1, -1},
        {"a cancel is never answered", {{"qx.features.connect", "false"}}, 3, -1},
        {"an unknown state is never answered", {{"qx.features.connect", "false"}}, 9, -1},
        {"the relay itself is never answered", {{"qx.features.connect", "false"}}, 1, -1, 0},
        {"a request of the relay is answered under its number",
         {{"qx.features.connect", "false"}},
         1,
         6,
         0,
         91},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run_in_fiber([&](fiber::scheduler_t&) {
            test::map_store_t store;
            store.values = c.settings;
            recording_port_t port;
            collab::invitation_service_t invitations(port, &store);
            invitations.start();
            ASSERT_TRUE(::test::run_until_idle());
            ASSERT_EQ(port.target_type, 0x00);
            ASSERT_EQ(port.target, invitations.get_fiber().get());
            const uint8_t token[] = {1, 2, 3};
            fiber::post(
                port.target,
                fiber::msg_ref_t(new collab::req_received_msg_t(
                    c.sender,
                    new collab::invitation_peer_msg_t(
                        c.state, base::shared_buffer_t::from_bytes(token, 3), 55, 0, "alias"),
                    c.number)));
            ASSERT_TRUE(::test::run_until_idle());
            invitations.stop();
            if (c.reason < 0) {
                EXPECT_TRUE(port.answers.empty());
                return;
            }
            ASSERT_EQ(port.answers.size(), 1u);
            EXPECT_EQ(port.answers[0].first,
                      c.number ? "request " + std::to_string(c.number) : std::string("client 77"));
            auto back = parse(port.answers[0].second);
            auto* answer = dynamic_cast<collab::invitation_peer_msg_t*>(back.get());
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->state, 4u);
            EXPECT_EQ(answer->reason, uint32_t(c.reason));
            EXPECT_EQ(answer->token.size(), 3u);
            EXPECT_EQ(answer->valid_until, 0u);
            EXPECT_TRUE(answer->text.empty());
        });
    }
}

}  // namespace
}  // namespace service
