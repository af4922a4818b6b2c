// Invitations end to end: a real quenlix-relay, two `quenlix
// --local-service` online at it, and on each side a stand-in GUI process
// running the real invitation manager over its user's file. B invites A,
// A accepts, and A's stand-in front end connects to B with the invitation's
// token alone: B's stand-in backend uses the invitation up from the list
// B's GUI keeps, so the token admits once and only A.
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "collab/invitation_list.h"
#include "collab/invitation_service.h"
#include "tests/prot/packet_wire.h"
#include "tests/relay/relay_fixture.h"
#include "tests/service/two_services.h"
#include "tests/support/wait.h"
#include "vexnet/relay_reports.h"
#include "vexnet/tls_holders.h"

namespace service::two {
namespace {

// The user file of a side's GUI processes, which B's stand-in backend
// reads too.
std::string gui_conf(side_t& side) { return side.home() + "/invite_user.conf"; }

// The words of a line.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The created list's value in a side's GUI file ("" for an empty list).
std::string created_value(side_t& side) {
    const std::string conf = ::test::read_file(gui_conf(side));
    const std::string key = std::string(collab::created_list_key) + "=";
    const size_t at = conf.find(key);
    if (at == std::string::npos)
        return "";
    return conf.substr(at + key.size(), conf.find('\n', at) - at - key.size());
}

class invitation_world_t {
public:
    // `a_receives`: A's service takes invitations.
    explicit invitation_world_t(bool a_receives = true)
        : services_(false, false, false, "",
                    // The interactive road: the backend runs while the
                    // session authenticates, so it can check the token.
                    "qx.security.interactive_access=0\n", 0, [a_receives](side_t& side) {
                        if (side.name() == "B")
                            side.add_env("QX_STANDIN_USER_CONF=" + gui_conf(side));
                        else if (!a_receives)
                            side.append_setting("system.conf",
                                                "qx.features.session_invitation.receive=false");
                    }) {}
    ~invitation_world_t() { guis_.clear(); }

    bool ready() const { return services_.ready(); }
    two_services_t& services() { return services_; }

    // A GUI stand-in of `side` with its invitation manager, connected.
    line_child_t& gui(side_t& side) {
        ::test::child_options_t o = side.options();
        o.error_file = side.home() + "/gui" + std::to_string(guis_.size()) + ".stderr";
        guis_.push_back(std::make_unique<line_child_t>(
            std::vector<std::string>{::test::helper_path("account_standin"), "--user-conf",
                                     gui_conf(side), "--invitations"},
            o));
        line_child_t& g = *guis_.back();
        EXPECT_FALSE(g.wait_for("on_attached").empty()) << g.lines() << side.trace();
        EXPECT_FALSE(g.wait_for("connected").empty()) << g.lines() << side.trace();
        // "connected" is the socket's: an invitation reaches the GUI only
        // once the service has greeted it.
        EXPECT_TRUE(side.wait_for_trace(std::to_string(g.child().pid()) + " (frontend) greeted"))
            << g.lines() << side.trace();
        return g;
    }

    // A's stand-in front end dialling B with `token` only.
    std::unique_ptr<line_child_t> frontend(const std::string& token) {
        side_t& a = services_.a();
        std::vector<std::string> argv = {::test::helper_path("frontend_standin"),
                                         "--namespace=" + a.prefix(),
                                         "--type=1",
                                         "--address=" + std::to_string(services_.b().id()),
                                         "--channels=61",
                                         "--invitation-token=" + token,
                                         "--close-on=0x01",
                                         "--timeout=120000"};
        return std::make_unique<line_child_t>(argv, a.options());
    }

    std::string traces() { return services_.traces(); }

private:
    two_services_t services_;
    std::vector<std::unique_ptr<line_child_t>> guis_;
};

// A's front end is refused without a session, and B ended its `nth`
// refused session of A with (0, 35).
void expect_refused(line_child_t& fe, side_t& b, side_t& a, size_t nth, invitation_world_t& world) {
    EXPECT_FALSE(fe.wait_for("0x0b ").empty()) << fe.lines() << world.traces();
    EXPECT_EQ(fe.lines().find("0x01 "), std::string::npos) << "no session announced";
    const std::string ended = "session of " + std::to_string(a.id()) + " ended: result_35";
    EXPECT_TRUE(::test::wait_until([&] {
        const std::string trace = b.trace();
        size_t n = 0;
        for (size_t at = trace.find(ended); at != std::string::npos; at = trace.find(ended, at + 1))
            ++n;
        return n >= nth;
    })) << world.traces();
}

TEST(invitation_two_services, an_accepted_invitation_admits_its_invitee_once) {
    invitation_world_t world;
    ASSERT_TRUE(world.ready());
    side_t& a = world.services().a();
    side_t& b = world.services().b();
    line_child_t& b_gui = world.gui(b);
    line_child_t& a_gui = world.gui(a);
    const std::string a_id = std::to_string(a.id()), b_id = std::to_string(b.id());

    b_gui.write_line("prepare " + a_id);
    const auto prepared = words(b_gui.wait_for("on_prepared"));
    ASSERT_EQ(prepared.size(), 4u) << b_gui.lines() << world.traces();
    EXPECT_EQ(prepared[1], "0") << "A is online";
    EXPECT_EQ(prepared[2], a_id);

    b_gui.write_line("invite " + a_id);
    const auto sent = words(b_gui.wait_for("on_invite_sent"));
    ASSERT_EQ(sent.size(), 3u) << b_gui.lines() << world.traces();
    EXPECT_EQ(sent[1], a_id);
    const std::string token = sent[2];
    ASSERT_EQ(token.size(), 32u);
    const auto received = words(a_gui.wait_for("on_invite_received"));
    ASSERT_EQ(received.size(), 5u) << a_gui.lines() << world.traces();
    EXPECT_EQ(received[1], b_id) << "named by the relay's sender";
    EXPECT_EQ(received[2], token);
    EXPECT_NEAR(std::stoi(received[4]), 120, 5) << "valid for two minutes from its arrival";
    EXPECT_FALSE(created_value(b).empty()) << "B's created list holds it";
    EXPECT_TRUE(::test::wait_until([&] {
        return b.file("connection_trace.txt").find("Invitation Sent") != std::string::npos &&
               a.file("connection_trace.txt").find("Invitation Received") != std::string::npos;
    })) << b.file("connection_trace.txt")
        << a.file("connection_trace.txt");

    a_gui.write_line("accept " + b_id + " " + token);
    EXPECT_EQ(words(a_gui.wait_for("on_received_accepted")),
              (std::vector<std::string>{"on_received_accepted", b_id, token}))
        << a_gui.lines() << world.traces();

    // A wrong token first: refused, and the invitation stays.
    {
        auto fe = world.frontend(std::string(32, '0'));
        expect_refused(*fe, b, a, 1, world);
        EXPECT_FALSE(created_value(b).empty());
    }
    {
        // One failed attempt makes the client wait a second before the next
        // is heard: within it B answers "retry limit" (5, 12), which counts
        // as no failure, and the right token goes again.
        std::unique_ptr<line_child_t> fe;
        std::string answer;
        for (int attempt = 0; attempt < 30 && (answer.empty() || answer == "0x0b 5 12");
             ++attempt) {
            fe = world.frontend(token);
            answer.clear();
            for (std::string line; answer.empty() && !(line = fe->wait_for("0x")).empty();)
                if (line.rfind("0x01 ", 0) == 0 || line.rfind("0x0b ", 0) == 0)
                    answer = line;
        }
        EXPECT_EQ(answer.rfind("0x01 ", 0), 0u) << fe->lines() << world.traces();
        EXPECT_TRUE(::test::wait_until([&] {
            return b.trace().find(", grant kind 3") != std::string::npos;
        })) << "admitted by its invitation, without a password\n"
            << world.traces();
        EXPECT_EQ(words(b_gui.wait_for("on_created_accepted")),
                  (std::vector<std::string>{"on_created_accepted", a_id, token}))
            << b_gui.lines() << world.traces();
        EXPECT_EQ(fe->child().wait_exit_for(::test::wait_ceiling_ms), 0) << fe->lines();
    }
    EXPECT_TRUE(::test::wait_until([&] { return created_value(b).empty(); }))
        << "used up: " << created_value(b);
    {
        SCOPED_TRACE("the same token again");
        auto fe = world.frontend(token);
        expect_refused(*fe, b, a, 2, world);
    }
}

TEST(invitation_two_services, reject_and_cancel_reach_the_other_side) {
    invitation_world_t world;
    ASSERT_TRUE(world.ready());
    side_t& a = world.services().a();
    side_t& b = world.services().b();
    line_child_t& b_gui = world.gui(b);
    line_child_t& a_gui = world.gui(a);
    const std::string a_id = std::to_string(a.id()), b_id = std::to_string(b.id());

    b_gui.write_line("invite " + a_id);
    const auto first = words(a_gui.wait_for("on_invite_received"));
    ASSERT_EQ(first.size(), 5u) << a_gui.lines() << world.traces();
    a_gui.write_line("reject " + b_id + " " + first[2]);
    EXPECT_EQ(words(a_gui.wait_for("on_received_rejected")),
              (std::vector<std::string>{"on_received_rejected", b_id, first[2]}))
        << a_gui.lines() << world.traces();
    EXPECT_EQ(words(b_gui.wait_for("on_created_rejected")),
              (std::vector<std::string>{"on_created_rejected", a_id, first[2]}))
        << b_gui.lines() << world.traces();
    EXPECT_TRUE(::test::wait_until([&] {
        return a.file("connection_trace.txt").find("Invitation REJECTED") != std::string::npos;
    })) << a.file("connection_trace.txt");

    b_gui.write_line("invite " + a_id);
    const auto second = words(a_gui.wait_for("on_invite_received"));
    ASSERT_EQ(second.size(), 5u) << a_gui.lines() << world.traces();
    EXPECT_NE(second[2], first[2]) << "a fresh token";
    b_gui.write_line("cancel " + a_id + " " + second[2]);
    EXPECT_EQ(words(a_gui.wait_for("on_received_canceled")),
              (std::vector<std::string>{"on_received_canceled", b_id, second[2]}))
        << a_gui.lines() << world.traces();
    // The relay passes the cancel on to A before it answers B, so B's GUI
    // may hear of its own cancel after A's does.
    EXPECT_EQ(words(b_gui.wait_for("on_created_canceled")),
              (std::vector<std::string>{"on_created_canceled", a_id, second[2]}))
        << b_gui.lines() << world.traces();
    b_gui.write_line("lists");
    EXPECT_EQ(b_gui.wait_for("lists "), "lists 0 0") << b_gui.lines();
    a_gui.write_line("lists");
    EXPECT_EQ(a_gui.wait_for("lists "), "lists 0 0") << a_gui.lines();
}

TEST(invitation_two_services, a_side_that_takes_no_invitations_refuses_them_unseen) {
    invitation_world_t world(false);
    ASSERT_TRUE(world.ready());
    side_t& a = world.services().a();
    line_child_t& b_gui = world.gui(world.services().b());
    line_child_t& a_gui = world.gui(a);
    const std::string a_id = std::to_string(a.id());
    b_gui.write_line("invite " + a_id);
    EXPECT_EQ(b_gui.wait_for("on_invite_failed"), "on_invite_failed 4 " + a_id)
        << b_gui.lines() << world.traces();
    b_gui.write_line("lists");
    EXPECT_EQ(b_gui.wait_for("lists "), "lists 0 0") << "a refused invitation is not kept";
    a_gui.write_line("lists");
    EXPECT_EQ(a_gui.wait_for("lists "), "lists 0 0") << a_gui.lines();
    EXPECT_EQ(a_gui.lines().find("on_invite_received"), std::string::npos);
}

// A client that floods A with invitations through the relay: A's GUI
// processes hear of the first ten a minute; every other one is answered
// "receiving is off" to the sender, and A logs the flood once.
TEST(invitation_two_services, a_flood_from_one_client_reaches_the_user_ten_a_minute) {
    invitation_world_t world;
    ASSERT_TRUE(world.ready());
    side_t& a = world.services().a();
    line_child_t& a_gui = world.gui(a);
    relay::relay_process_t& relay = world.services().relay();
    const vexnet::tls_certificate_t ca =
        vexnet::tls_certificate_t::from_pem(base::string_t(relay.ca.c_str()).unescape());
    relay::test::test_client_t flooder;
    ASSERT_TRUE(flooder.connect(relay.port, relay::test::client_identity(0), 3, &ca));

    constexpr uint32_t sent = 1000;
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < sent; ++i) {
        uint8_t token[16] = {};
        token[0] = uint8_t(i >> 8);
        token[1] = uint8_t(i);
        const collab::invitation_peer_msg_t invite(collab::invitation_peer_msg_t::state_active,
                                                   base::shared_buffer_t::from_bytes(token, 16), 0,
                                                   0, "flood");
        const std::vector<uint8_t> wire = ::test::wire_of(invite);
        ASSERT_TRUE(flooder.send(vexnet::relay_pkt_3a_t(
            a.id(), 0, base::shared_buffer_t::from_bytes(wire.data(), uint32_t(wire.size())))));
    }
    // Each refusal comes back to the flooder as a packet of A's.
    flooder.set_timeout(int(::test::wait_ceiling_ms));
    uint32_t refused = 0;
    for (vexnet::relay_pkt_3a_t back; refused < sent && flooder.expect(back);) {
        collab::invitation_peer_msg_t answer;
        base::prot::data_reader_be_t reader(back.packet.data(), back.packet.size());
        uint8_t type = 0;
        reader.read_u8(type);
        ASSERT_EQ(type, collab::invitation_peer_msg_t::type_code);
        answer.deserialise(reader);
        EXPECT_EQ(back.origin, a.id());
        EXPECT_EQ(answer.state, collab::invitation_peer_msg_t::state_failed);
        EXPECT_EQ(answer.reason, collab::invitation_peer_msg_t::reason_receive_off);
        if (++refused == sent - 10)
            break;
    }
    // A slow machine may have taken more than a minute: ten more each.
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started)
            .count();
    const uint32_t allowed = 10 * uint32_t(1 + minutes);
    EXPECT_GE(refused, sent - allowed) << world.traces();
    // What A's GUI process heard of: its received list keeps each one.
    auto received = [&]() -> uint32_t {
        a_gui.write_line("lists");
        const auto answer = words(a_gui.wait_for("lists "));
        return answer.size() == 3 ? uint32_t(std::stoul(answer[2])) : 0;
    };
    EXPECT_TRUE(::test::wait_until([&] { return received() >= 10; })) << a_gui.lines();
    EXPECT_LE(received(), allowed) << a_gui.lines();
    const std::string trace = a.trace();
    const std::string warned = "sends more than 10 invitations a minute";
    EXPECT_NE(trace.find(warned), std::string::npos) << trace;
    EXPECT_EQ(trace.find(warned), trace.rfind(warned)) << "logged once, not per invitation";
}

}  // namespace
}  // namespace service::two
