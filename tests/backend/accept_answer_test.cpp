// What the accept window reads of a real backend session and how the local
// user's Accept and Dismiss reach the service.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "base/errors/result.h"
#include "ipc/session_packets.h"
#include "tests/backend/session_fixture.h"

namespace session {
namespace {

using test::described_t;
using test::grant_name;
using test::grant_user;

struct accept_answer_test : ::testing::Test {
    ::test::name_scope_t names{"qxs"};
};

// Counts `head` among the events once `marker` (sent after every packet
// that matters) has arrived.
size_t count_before(described_t& t, const std::string& marker, const std::string& head) {
    if (t.svc.wait_for(marker) < 0)
        return size_t(-1);
    return t.svc.count(head);
}

TEST_F(accept_answer_test, the_window_reads_the_request_as_the_service_described_it) {
    struct case_t {
        const char* name;
        bool verified;
        uint32_t client;
        const char* alias;  // the identity's name field
        const char* user;
        const char* picture;
        uint8_t attributes;
        uint32_t channels;
        // expected
        const char* address;
    };
    const case_t cases[] = {
        {"verified alias with an avatar, a file transfer", true, 4294967295u, "bob@qx", "Bob",
         "\x89PNG", 0, service::request_channels_file_transfer, "bob@qx"},
        {"scam-flagged desktop request", true, 77, "77", "Mallory", "", vexnet::conn_attr_t::scam,
         61, "77"},
        {"IP peer without a name: no address text", false, 0, "-", "-", "", 0, 61, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        ASSERT_TRUE(t.app.create_session());
        t.session = t.app.last_session();
        t.svc.start();
        ipc::ipc_incoming_session_pkt_t describe;
        describe.identity.flag = c.verified;
        describe.identity.number = c.client;
        describe.identity.name = c.alias;
        describe.identity.second_name = c.user;
        describe.identity.picture = base::shared_buffer_t::from_bytes(c.picture, strlen(c.picture));
        describe.caps = prot::own_capabilities();
        describe.attributes.set(c.attributes);
        describe.value = c.channels;
        t.svc.send(describe);
        ASSERT_GE(t.svc.wait_for("2c 2"), 0);
        t.svc.answer_record();
        ASSERT_GE(t.svc.wait_for("0c"), 0);

        backend_session_t& s = *t.session;
        const service::peer_identity_t who = s.peer_identity();
        EXPECT_EQ(who.verified, c.verified ? 1 : 0);
        EXPECT_EQ(who.client_id, c.client);
        EXPECT_EQ(std::string(who.address.c_str()), c.address);
        EXPECT_EQ(std::string(who.user_name.c_str()), c.user);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(who.picture.data()), who.picture.size()),
            c.picture);
        EXPECT_EQ(s.request_channels(), c.channels);
        const bool scam = c.attributes & vexnet::conn_attr_t::scam;
        EXPECT_EQ(s.scam_suspected(), scam);
        EXPECT_EQ(s.acceptance_state(), service::acceptance_awaiting);
        if (!scam)
            continue;
        // The admission clears the session's own scam flag; the request
        // still carried the relay's suspicion.
        t.svc.admit(grant_user, "");
        ASSERT_TRUE(t.wait_state(backend_session_t::state_running));
        EXPECT_FALSE(s.possible_scam());
        EXPECT_TRUE(s.scam_suspected());
    }
}

TEST_F(accept_answer_test, accept_is_sent_once_and_the_state_follows_the_road) {
    described_t t(names);
    ASSERT_TRUE(t.open());
    backend_session_t& s = *t.session;
    EXPECT_EQ(s.acceptance_state(), service::acceptance_awaiting);
    s.accept_request();
    EXPECT_EQ(s.acceptance_state(), backend_session_t::acceptance_accepted);
    ASSERT_GE(t.svc.wait_for("01"), 0);
    // A second click before the admission.
    s.accept_request();
    ASSERT_TRUE(t.run());
    EXPECT_EQ(s.acceptance_state(), backend_session_t::acceptance_admitted);
    // And one on the running session.
    s.accept_request();
    {
        test::fake_app_t::gui_hold_t hold(t.app);
        s.end_session(desk_rt_user_close);
        EXPECT_EQ(s.acceptance_state(), backend_session_t::acceptance_over);
    }
    EXPECT_EQ(count_before(t, "0b", "01"), 1u);
    EXPECT_TRUE(t.app.wait_empty());
    EXPECT_EQ(t.app.user_closes.load(), 1);
}

TEST_F(accept_answer_test, no_accept_reaches_the_service_after_a_dismiss_or_a_password_admission) {
    {
        SCOPED_TRACE("dismissed, then accepted");
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        ASSERT_TRUE(t.open());
        {
            test::fake_app_t::gui_hold_t hold(t.app);
            t.session->end_session(desk_rt_rejected);
            EXPECT_EQ(t.session->acceptance_state(), backend_session_t::acceptance_over);
            t.session->accept_request();
        }
        EXPECT_EQ(count_before(t, "0b", "01"), 0u);
        EXPECT_TRUE(t.app.wait_empty());
    }
    {
        SCOPED_TRACE("admitted by password, then accepted");
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        ASSERT_TRUE(t.open());
        ASSERT_TRUE(t.run(grant_name, "_full_access"));
        EXPECT_EQ(t.session->acceptance_state(), backend_session_t::acceptance_admitted);
        t.session->accept_request();
        t.session->end_session(desk_rt_user_close);
        EXPECT_EQ(count_before(t, "0b", "01"), 0u);
        EXPECT_TRUE(t.app.wait_empty());
    }
}

// The user's Accept on the GUI thread, as the window gives it, racing the
// service's end of the session on a worker: whichever wins, no accept
// follows the session's result.
TEST_F(accept_answer_test, an_accept_racing_the_end_never_follows_the_result) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        ASSERT_TRUE(t.open());
        // The window reaches the session through its record, which the
        // teardown clears before the session goes.
        base::ref_ptr_t<service::accept_item_t> entry = t.session->accept_entry();
        ASSERT_TRUE(entry);
        std::thread accepter([&] {
            t.app.on_gui([&] {
                if (service::backend_session_t* s = entry->session())
                    s->accept_request();
            });
        });
        t.svc.send(ipc::ipc_result_pkt_t(desk_rt_session_ended));
        accepter.join();
        const int ended = t.svc.wait_for("0b");
        ASSERT_GE(ended, 0);
        EXPECT_TRUE(t.app.wait_empty());
        const int accepted = t.svc.wait_for("01", 0, std::chrono::milliseconds(0));
        if (accepted >= 0) {
            EXPECT_LT(accepted, ended);
        }
        EXPECT_LE(t.svc.count("01"), 1u);
    }
}

}  // namespace
}  // namespace session
