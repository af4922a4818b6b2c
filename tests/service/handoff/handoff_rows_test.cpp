// The hub's hand-offs to the service's components: discovery switches and
// its peer list, identity records, Wake-on-LAN requests and their answers,
// in-app message events, telemetry events and the telemetry server's
// answers, invitation events, and the account link's requests and the
// relay's answers to them.
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "collab/invitation_packets.h"
#include "collab/invitation_service.h"
#include "discovery/engine.h"
#include "ipc/account_packets.h"
#include "ipc/discovery_ipc.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "service/handoff/handoff_rows.h"
#include "service/hub/dispatcher.h"
#include "service/hub/hub_packets.h"
#include "telemetry/components.h"
#include "telemetry/telemetry_packets.h"
#include "telemetry/telemetry_service.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/wait.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_account.h"

namespace service {
namespace {

using kind_t = ipc::process_kind_t;
using test::body_of;
using test::wait_until;

TEST(handoff_rows, the_peer_list_is_answered_only_in_discovery_state_0) {
    std::vector<abook::abook_entry_t> peers(2);
    peers[0].item.client_id = 5;
    peers[0].item.name = "desk";
    peers[1].item.client_id = 6;
    prot::packet_ref_t list = peer_list_answer(0, peers);
    ASSERT_TRUE(list);
    EXPECT_EQ(body_of(*list), body_of(ipc::discovery_ipc_peer_list_t(peers)))
        << "every record copied";
    EXPECT_FALSE(peer_list_answer(1, peers)) << "another state: remembered, not answered";
}

// Two peer-list requests from one desktop session leave one entry; the
// discovery stand-in's state is not 0, so neither is answered.
TEST(handoff_rows, peer_list_requests_are_remembered_once_per_desktop_session) {
    test::one_process_t service("hopeer", kind_t::frontend);
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, service.row);
        viewer->send(ipc_pkt_40_t());
        viewer->send(ipc_pkt_40_t());
        viewer->send(ipc_pkt_3b_t());
        viewer->send(ipc_pkt_3f_t());
        EXPECT_TRUE(wait_until([&] { return service.trace.contains("switches discovery off"); }));
        EXPECT_TRUE(viewer->types().empty()) << "no 0x41";
    });
    std::set<uint32_t> asked;
    service.hub.on_scheduler([&] { asked = service.hub.hub().discovery_sessions(); });
    EXPECT_EQ(asked, std::set<uint32_t>{uint32_t(getuid())});
    EXPECT_EQ(service.trace.count("remembered"), 2u);
    EXPECT_TRUE(service.trace.contains("switches discovery on"));
}

// An identity record is kept under its key; a Wake-on-LAN request goes to
// the Wake-on-LAN service, whose later answer reaches the process
// unchanged; an in-app event reaches the client-event reporter.
TEST(handoff_rows, records_wake_requests_and_their_answers) {
    test::one_process_t service("howol", kind_t::control);
    uint32_t handled_before = 0;
    service.hub.on_scheduler([&] { handled_before = service.hub.hub().wol_service()->handled(); });
    test::in_client_fiber([&] {
        auto tray = test::greeted_client(service.names, service.row);
        ipc::ipc_user_identity_pkt_t record;
        record.identity.number = 77;
        record.desktop_session = 9;
        tray->send(record);
        tray->send(ipc::ipc_wol_request_pkt_t(1));
        ipc::svc_message_event_pkt_t closed;
        closed.kind = ipc::svc_message_event_pkt_t::evt_decline;
        closed.value = 12;
        tray->send(closed);
        // Without a relay connection the event reaches the reporter, which
        // drops it.
        EXPECT_TRUE(wait_until([&] {
            return service.trace.contains(
                "client event evt_decline of channel 12 dropped: no relay connection");
        })) << service.trace.contents();
        EXPECT_TRUE(tray->types().empty()) << "the request is answered later, if at all";
        service.post_to_connection(new handle_packet_rsp_t(new ipc::ipc_wol_reply_pkt_t(2)));
        const test::arrived_t answer = tray->next();
        EXPECT_EQ(answer.type, ipc::ipc_wol_reply_pkt_t::type_code);
        EXPECT_EQ(answer.body, body_of(ipc::ipc_wol_reply_pkt_t(2)));
    });
    uint32_t handled = 0;
    uint32_t number = 0;
    service.hub.on_scheduler([&] {
        service_t& s = service.hub.hub();
        handled = s.wol_service()->handled();
        auto it = s.keyed_records().find(9);
        if (it != s.keyed_records().end())
            number = static_cast<ipc::ipc_user_identity_pkt_t*>(it->second.get())->identity.number;
    });
    EXPECT_EQ(handled, handled_before + 1);
    EXPECT_EQ(number, 77u);
}

fiber::msg_t* relay_success(uint32_t request_id, prot::packet_t* answer) {
    return new vexnet::conn::request_success_msg_t(nullptr, request_id, prot::packet_ref_t(answer));
}

// With discovery in state 0 each peer-list request of a desktop session is
// answered to every front end of it with the current list, and the
// desktop session is remembered once; other kinds of process get nothing.
TEST(handoff_rows, peer_list_requests_in_discovery_state_0_reach_every_front_end) {
    test::one_process_t service("hostate0", kind_t::frontend);
    std::vector<abook::abook_entry_t> peers(1);
    peers[0].item.client_id = 31;
    peers[0].item.name = "desk";
    service.hub.on_scheduler([&] { service.hub.hub().discovery()->set_found(0, peers); });
    test::row_t second(service.names, kind_t::frontend);
    test::row_t tray_row(service.names, kind_t::control);
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, service.row);
        auto other = test::greeted_client(service.names, second);
        auto tray = test::greeted_client(service.names, tray_row);
        viewer->send(ipc_pkt_40_t());
        viewer->send(ipc_pkt_40_t());
        for (auto* front_end : {viewer.get(), other.get()}) {
            for (int i = 0; i < 2; ++i) {
                const test::arrived_t list = front_end->next();
                EXPECT_EQ(list.type, ipc::discovery_ipc_peer_list_t::type_code);
                EXPECT_EQ(list.body, body_of(ipc::discovery_ipc_peer_list_t(peers)))
                    << "the current list";
            }
            EXPECT_TRUE(front_end->types().empty()) << "one answer per request";
        }
        EXPECT_TRUE(tray->types().empty());
    });
    std::set<uint32_t> asked;
    service.hub.on_scheduler([&] { asked = service.hub.hub().discovery_sessions(); });
    EXPECT_EQ(asked, std::set<uint32_t>{uint32_t(getuid())});
    EXPECT_FALSE(service.trace.contains("remembered")) << "answered, not only remembered";
}

// An invitation event reaches the invitation service, whose answer the
// GUI processes get; without the service the packet is dropped silently.
TEST(handoff_rows, invitation_events_go_to_the_invitation_service_when_there_is_one) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "present" : "absent");
        test::one_process_t service("hoinvite", kind_t::frontend);
        if (!present)
            service.hub.on_scheduler([&] { service.hub.hub().set_invitation_service(nullptr); });
        const uint8_t token[] = {7, 7, 7};
        collab::invitation_t record(321, base::shared_buffer_t::from_bytes(token, 3), 0);
        test::in_client_fiber([&] {
            auto viewer = test::greeted_client(service.names, service.row);
            viewer->send(collab::invitation_msg_t(collab::si_accept_invite, record));
            if (!present) {
                EXPECT_TRUE(viewer->types().empty());
                return;
            }
            const test::arrived_t answer = viewer->next();
            EXPECT_EQ(answer.type, collab::invitation_msg_t::type_code);
            EXPECT_EQ(answer.body, body_of(collab::invitation_msg_t(
                                       collab::si_received_invite_accepted, record)))
                << "event 12 for the same invitation";
        });
        EXPECT_FALSE(service.trace.contains("is not handled")) << "taken by its row, silently";
    }
}

// The account subsystem's side of the link, played by the test: records
// each request and answers it on the socket it came on.
class recording_handler_t : public account_request_handler_t {
public:
    void on_request(account_link_t&, ipc::ipc_socket_t& socket,
                    const ipc::ipc_account_request_pkt_t& request) override {
        kinds.push_back(request.kind);
        ipc::ipc_account_answer_pkt_t answer(request.kind);
        answer.number = request.number;
        answer.text_1 = "who";
        // The test checks what reaches the process, not the send.
        (void)socket.send(answer);
    }
    std::vector<uint8_t> kinds;
};

// Account requests pass through the link of the sender's desktop session
// to its handler with the sender's socket: the answer reaches that
// process, and no other; the handler a test set stays.
TEST(handoff_rows, the_account_link_carries_requests_to_its_handler) {
    recording_handler_t handler;
    test::one_process_t service("hoacct", kind_t::frontend);
    service.hub.on_scheduler(
        [&] { service.hub.hub().desktop_account_link(uint32_t(getuid()))->set_handler(&handler); });
    test::row_t tray_row(service.names, kind_t::control);
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, service.row);
        auto tray = test::greeted_client(service.names, tray_row);
        ipc::ipc_account_request_pkt_t request;
        request.kind = ipc::rt_login;
        request.number = 44;
        request.text_b = "secret password";
        viewer->send(request);
        const test::arrived_t answer = viewer->next();
        ASSERT_EQ(answer.type, ipc::ipc_account_answer_pkt_t::type_code);
        ipc::ipc_account_answer_pkt_t want(ipc::rt_login);
        want.number = 44;
        want.text_1 = "who";
        EXPECT_EQ(answer.body, body_of(want));
        EXPECT_TRUE(tray->types().empty());
    });
    EXPECT_EQ(handler.kinds, std::vector<uint8_t>{ipc::rt_login});
    EXPECT_FALSE(service.trace.contains("secret password")) << "credentials stay out of logs";
    service.hub.on_scheduler(
        [&] { service.hub.hub().desktop_account_link(uint32_t(getuid()))->set_handler(nullptr); });
}

// The telemetry server's answers reaching a connection go to the
// telemetry component, kind by kind.
TEST(handoff_rows, telemetry_answers_reach_the_telemetry_component) {
    // The component names the answers it takes at level debug.
    const uint32_t level = base::log_max_level();
    base::log_set_max_level(base::log_debug);
    test::one_process_t service("hotelem", kind_t::control);
    auto answer = [](uint8_t kind, size_t rules) {
        auto* p = new telemetry::telemetry_response_pkt_t;
        p->kind = kind;
        p->rules.resize(rules);
        p->acknowledged_batch = 6;
        return p;
    };
    test::in_client_fiber([&] {
        auto tray = test::greeted_client(service.names, service.row);
        service.post_to_connection(relay_success(1, answer(3, 2)));
        service.post_to_connection(relay_success(2, answer(4, 0)));
        service.post_to_connection(relay_success(3, answer(6, 0)));
        service.post_to_connection(relay_success(4, answer(0, 0)));
        EXPECT_TRUE(wait_until([&] { return service.trace.contains("kind 0 ignored"); }));
        EXPECT_TRUE(tray->types().empty()) << "nothing goes back to the process";
    });
    EXPECT_TRUE(service.trace.contains("2 rules, sending enabled"));
    EXPECT_TRUE(service.trace.contains("batch 6 acknowledged"));
    EXPECT_TRUE(service.trace.contains("consents acknowledged: 0 records"));
    bool sending = false;
    service.hub.on_scheduler(
        [&] { sending = service.hub.hub().telemetry().server_enabled_sending(); });
    EXPECT_TRUE(sending);
    base::log_set_max_level(level);
}

}  // namespace
}  // namespace service
