// Invitations between the GUI processes and the service: the invitation
// record and its two IPC packets on the wire, the GUI events the service
// answers itself, and what the GUI processes hear of invitations that
// arrive from other clients.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"
#include "collab/invitation_packets.h"
#include "collab/invitation_service.h"
#include "collab/server_requests.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "prot/dispatch.h"
#include "tests/abook/abook_wire.h"
#include "tests/collab/invitation_port.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/service/map_store.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/trace_capture.h"

namespace collab {
namespace {

using abook::test::cat;
using abook::test::str;
using abook::test::u32;
using bytes_t = std::vector<uint8_t>;

bytes_t bytes_of(const prot::packet_t& p) { return ::test::wire_of(p); }

prot::packet_ref_t parse(const bytes_t& bytes) {
    base::prot::message_dispatcher_t d;
    d.register_decoder(0x5e, &base::prot::decode_packet<invitation_msg_t>);
    d.register_decoder(0x5f, &base::prot::decode_packet<invitation_event_msg_t>);
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    return d.dispatch(reader);
}

bytes_t token_of(invitation_t& i) {
    const base::shared_buffer_t& t = i.token();
    return bytes_t(t.data(), t.data() + t.size());
}

TEST(invitation_t, names_itself_and_keeps_one_token_once_made) {
    struct case_t {
        const char* name;
        uint32_t client_id;
        const char* alias;
        const char* display;
        const char* shown;
    };
    const case_t cases[] = {
        {"client ID only", 42, "", "", "42"},
        {"alias before ID", 42, "bob", "", "bob"},
        {"name first", 42, "bob", "Bob", "Bob"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        invitation_t i;
        i.set_client_id(c.client_id);
        i.set_alias(c.alias);
        i.set_name(c.display);
        EXPECT_EQ(std::string(i.display_name().c_str()), c.shown);
    }
    invitation_t fresh;
    const bytes_t first = token_of(fresh);
    EXPECT_EQ(first.size(), 16u) << "made on first use";
    EXPECT_EQ(token_of(fresh), first) << "and kept";
    const std::string hex = base::to_hex(fresh.token()).c_str();
    const std::string described = fresh.describe().c_str();
    EXPECT_NE(described.find("token: " + hex.substr(0, 4) + "..."), std::string::npos) << described;
    EXPECT_EQ(described.find(hex.substr(0, 6)), std::string::npos)
        << "the token admits its holder: never whole in a log line";
    const uint8_t given[] = {9, 8};
    invitation_t kept(5, base::shared_buffer_t::from_bytes(given, 2), 77);
    EXPECT_EQ(token_of(kept), (bytes_t{9, 8}));
    EXPECT_EQ(invitation_t(5, base::shared_buffer_t(), 0).token().size(), 16u)
        << "an empty token is replaced at once";
}

TEST(invitation_msg_t, event_7_of_a_default_record_on_the_wire) {
    invitation_msg_t p(si_invite_received, invitation_t());
    const bytes_t wire = bytes_of(p);
    const bytes_t want = cat({{0x5e, 0x07},
                              u32(16),
                              token_of(p.invitation),
                              u32(0),
                              u32(0),
                              u32(0),
                              bytes_t(8, 0),
                              u32(0)});
    EXPECT_EQ(wire, want) << "a record without a token gets one before it travels";
    EXPECT_EQ(bytes_of(p), wire) << "the same token every time";
}

TEST(invitation_msg_t, reads_back_and_refuses_what_is_cut_short) {
    const bytes_t wire = cat({{0x5e, 0x02},
                              u32(2),
                              {0xaa, 0xbb},
                              u32(123456789),
                              str("bob"),
                              str("Bob"),
                              {0, 0, 0, 0, 0, 0, 0x03, 0xe8},
                              u32(1),
                              {0x7f}});
    prot::packet_ref_t back = parse(wire);
    auto* p = dynamic_cast<invitation_msg_t*>(back.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->event, 2u);
    EXPECT_EQ(token_of(p->invitation), (bytes_t{0xaa, 0xbb}));
    EXPECT_EQ(p->invitation.client_id(), 123456789u);
    EXPECT_EQ(std::string(p->invitation.alias().c_str()), "bob");
    EXPECT_EQ(std::string(p->invitation.name().c_str()), "Bob");
    EXPECT_EQ(p->invitation.valid_until(), 1000u);
    EXPECT_EQ(p->picture.size(), 1u);
    EXPECT_EQ(bytes_of(*p), wire) << "what was read is written back unchanged";
    for (size_t cut = 1; cut < wire.size(); ++cut)
        EXPECT_FALSE(parse(bytes_t(wire.begin(), wire.end() - long(cut)))) << cut << " bytes cut";
    EXPECT_FALSE(parse(cat({{0x5e, 0x01}, u32(0xfffffff0)}))) << "a length beyond the bytes";
}

TEST(invitation_event_msg_t, the_value_byte_follows_the_kind) {
    struct case_t {
        const char* name;
        uint8_t kind;
        uint8_t value;
        uint32_t failure_code;
        uint32_t prepare_result;
    };
    const case_t cases[] = {
        {"failure of a sent invitation", 1, 2, 2, 0},
        {"preparation result", 0, 5, 0, 5},
        {"unknown kind kept, value as preparation result", 7, 3, 0, 3},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        invitation_t record(77, base::shared_buffer_t(), 0);
        const bytes_t whole = bytes_of(invitation_msg_t(0, record));
        const bytes_t block(whole.begin() + 2, whole.end() - 4);  // no event, no picture
        const bytes_t wire = cat({{0x5f, c.kind, c.value}, block});
        prot::packet_ref_t back = parse(wire);
        auto* p = dynamic_cast<invitation_event_msg_t*>(back.get());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->kind, c.kind);
        EXPECT_EQ(p->failure_code, c.failure_code);
        EXPECT_EQ(p->prepare_result, c.prepare_result);
        EXPECT_EQ(p->invitation.client_id(), 77u);
        EXPECT_EQ(bytes_of(*p), wire);
    }
    EXPECT_EQ(
        bytes_of(invitation_event_msg_t(1, 2, invitation_t(1, base::shared_buffer_t(), 0)))[2], 2)
        << "the failure code travels for kind 1";
}

using port_t = test::invitation_port_t;

// What the service published to the test fiber, until it stays quiet;
// when something is `expected`, the first message may take up to the
// ceiling (a loaded machine may hold the fiber's thread back).
struct published_t {
    bool any_session = false;
    prot::packet_ref_t packet;
};
std::vector<published_t> drain(bool expected) {
    std::vector<published_t> out;
    uint32_t wait_ms = expected ? ::test::wait_ceiling_ms : 50;
    while (fiber::msg_ref_t m = ipc::test::next_msg(wait_ms)) {
        if (auto* f = fiber::msg_as<forward_ipc_packet_msg_t>(m))
            out.push_back({f->any_session, f->packet.load()});
        wait_ms = 50;
    }
    return out;
}

TEST(invitation_service_t, answers_the_gui_events_it_can_serve_alone) {
    struct case_t {
        const char* name;
        uint32_t event;
        uint32_t answer;  // 0: nothing published
    };
    const case_t cases[] = {
        {"accepting a received invitation", si_accept_invite, si_received_invite_accepted},
        {"invitations ran out", si_invite_timeout, si_invite_timeout},
        {"only session admission sends 11", si_created_invite_accepted, 0},
        {"a service event coming back", si_invite_sent, 0},
        {"an unknown number", 200, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
            port_t port;
            invitation_service_t service(port, nullptr);
            service.subscribe(fiber::current());
            const uint8_t token[] = {1, 2, 3, 4};
            invitation_t record(99, base::shared_buffer_t::from_bytes(token, 4), 5);
            record.set_alias("carol");
            EXPECT_EQ(service.on_gui_event(invitation_msg_t(c.event, record)), c.answer);
            const std::vector<published_t> got = drain(c.answer != 0);
            if (!c.answer) {
                EXPECT_TRUE(got.empty());
                return;
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_FALSE(got[0].any_session) << "the active desktop session's GUI processes";
            auto* p = dynamic_cast<invitation_msg_t*>(got[0].packet.get());
            ASSERT_TRUE(p);
            EXPECT_EQ(p->event, c.answer);
            EXPECT_EQ(token_of(p->invitation), (bytes_t{1, 2, 3, 4})) << "the same invitation";
            EXPECT_EQ(p->invitation.client_id(), 99u);
            EXPECT_EQ(std::string(p->invitation.alias().c_str()), "carol");
        });
    }
}

TEST(invitation_service_t, tells_the_gui_processes_what_other_clients_sent) {
    struct case_t {
        const char* name;
        std::map<std::string, std::string> settings;
        uint32_t state;
        uint32_t reason;
        int packet_type;  // -1: nothing published
        uint32_t value;   // the event, or the failure code of 0x5f
        bool any_session;
        bool answered;
    };
    const case_t cases[] = {
        {"active, let through", {}, 1, 0, 0x5e, si_invite_received, false, false},
        {"active, receiving off",
         {{"qx.features.session_invitation.receive", "false"}},
         1,
         0,
         -1,
         0,
         false,
         true},
        {"rejected by the invitee", {}, 2, 0, 0x5e, si_created_invite_rejected, true, false},
        {"canceled by the inviter", {}, 3, 0, 0x5e, si_received_invite_canceled, true, false},
        {"the invitee may not connect", {}, 4, 6, 0x5f, 6, true, false},
        {"state 0", {}, 0, 0, -1, 0, false, false},
        {"state 7", {}, 7, 0, -1, 0, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
            service::test::map_store_t store;
            store.values = c.settings;
            port_t port;
            invitation_service_t service(port, &store);
            service.subscribe(fiber::current());
            service.start();
            ASSERT_TRUE(::test::fiber_wait_until([&] { return port.target != nullptr; }));
            fiber::post(port.target,
                        fiber::msg_ref_t(new req_received_msg_t(
                            12, new invitation_peer_msg_t(c.state, base::shared_buffer_t(), 0,
                                                          c.reason, "x"))));
            const std::vector<published_t> got = drain(c.packet_type >= 0);
            if (c.answered) {
                EXPECT_TRUE(::test::fiber_wait_until([&] { return !port.sent.empty(); }));
            }
            service.stop();
            ASSERT_EQ(port.sent.size(), c.answered ? 1u : 0u);
            if (c.answered) {
                EXPECT_EQ(port.sent[0].client_id, 12u) << "the refusal goes to the sender";
            }
            if (c.packet_type < 0) {
                EXPECT_TRUE(got.empty());
                return;
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].any_session, c.any_session);
            ASSERT_EQ(got[0].packet->type_code(), c.packet_type);
            if (auto* p = dynamic_cast<invitation_msg_t*>(got[0].packet.get())) {
                EXPECT_EQ(p->event, c.value);
                EXPECT_EQ(p->invitation.client_id(), 12u) << "the relay names the sender";
                EXPECT_EQ(p->invitation.token().size(), 16u) << "an empty token gets a new one";
            } else if (auto* e = dynamic_cast<invitation_event_msg_t*>(got[0].packet.get())) {
                EXPECT_EQ(e->kind, 1u);
                EXPECT_EQ(e->failure_code, c.value);
            }
        });
    }
}

}  // namespace
}  // namespace collab
