// The hub's hand-offs to the service's components: discovery switches and
// its peer list, identity records, Wake-on-LAN requests and their answers,
// in-app message events and telemetry events.
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "service/discovery_packets.h"
#include "service/dispatcher.h"
#include "service/handoff_rows.h"
#include "service/hub_packets.h"
#include "tests/service/local_hub_fixture.h"

namespace service {
namespace {

using kind_t = ipc::process_kind_t;
using test::body_of;
using test::eventually;

TEST(handoff_rows, the_peer_list_is_answered_only_in_discovery_state_0) {
    std::vector<discovery::peer_record_t> peers(2);
    peers[0].client_id = 5;
    peers[0].name = "desk";
    peers[1].client_id = 6;
    prot::packet_ref_t list = peer_list_answer(0, peers);
    ASSERT_TRUE(list);
    EXPECT_EQ(body_of(*list), body_of(ipc_pkt_41_t(peers))) << "every record copied";
    EXPECT_FALSE(peer_list_answer(1, peers)) << "another state: remembered, not answered";
}

TEST(handoff_rows, in_app_events_report_how_long_a_message_was_shown) {
    ::test::trace_capture_t trace;
    inapp_event_reporter_t reporter;
    EXPECT_EQ(reporter.report(true, 4, "t", "en", "x"), 0u) << "never shown: 0 ms";
    EXPECT_TRUE(trace.contains("closed without having been shown"));
    EXPECT_EQ(reporter.report(false, 5, "t", "en", "x"), 0u);
    usleep(30000);
    EXPECT_GE(reporter.report(true, 5, "t", "en", "x"), 30u);
    EXPECT_EQ(trace.count("closed without having been shown"), 1u);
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
        EXPECT_TRUE(eventually([&] { return service.trace.contains("switches discovery off"); }));
        EXPECT_TRUE(viewer->types().empty()) << "no 0x41";
    });
    std::set<uint32_t> asked;
    service.hub.on_scheduler([&] { asked = service.hub.hub().discovery_sessions; });
    EXPECT_EQ(asked, std::set<uint32_t>{uint32_t(getuid())});
    EXPECT_EQ(service.trace.count("remembered"), 2u);
    EXPECT_TRUE(service.trace.contains("switches discovery on"));
}

// An identity record is kept under its key; a Wake-on-LAN request goes to
// the Wake-on-LAN service, whose later answer reaches the process
// unchanged; an in-app event is reported.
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
        EXPECT_TRUE(eventually([&] {
            return service.trace.contains("channel 12 closed after 0 ms");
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
        auto it = s.keyed_records.find(9);
        if (it != s.keyed_records.end())
            number = static_cast<ipc::ipc_user_identity_pkt_t*>(it->second.get())->identity.number;
    });
    EXPECT_EQ(handled, handled_before + 1);
    EXPECT_EQ(number, 77u);
}

}  // namespace
}  // namespace service
