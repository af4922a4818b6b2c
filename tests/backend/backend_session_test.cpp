#include "backend/backend_session.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "backend/backend_checks.h"
#include "base/errors/exception.h"
#include "base/errors/result.h"
#include "base/text/translation.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"
#include "service/hub/raw_packets.h"
#include "tests/backend/session_fixture.h"
#include "tests/support/wait.h"

namespace session {
namespace {

using test::fake_app_t;
using test::service_end_t;
using namespace std::chrono_literals;

using test::described_t;
using test::grant_name;
using test::grant_user;
using test::peer_id;

struct session_test : ::testing::Test {
    ::test::name_scope_t names{"qxs"};
};

TEST_F(session_test, construction_without_a_waiting_request_fails_and_lists_nothing) {
    fake_app_t app(names);
    std::string error;
    EXPECT_FALSE(app.create_session(&error));
    EXPECT_EQ(error, "Couldn't accept.");
    EXPECT_EQ(app.session_count(), 0u);
}

TEST_F(session_test, sessions_count_from_one_per_process_and_start_as_described) {
    fake_app_t app(names);
    service_end_t first(names, app.pool());
    service_end_t second(names, app.pool());
    ASSERT_TRUE(app.create_session());
    backend_session_t* a = app.last_session();
    ASSERT_TRUE(app.create_session());
    backend_session_t* b = app.last_session();
    EXPECT_EQ(b->number(), a->number() + 1);
    // Until the service describes the session.
    EXPECT_EQ(a->channel_set(), 61u);
    EXPECT_EQ(a->state(), backend_session_t::state_new);
    EXPECT_NE(a->session_key(), b->session_key());
}

TEST_F(session_test, chat_reaches_the_accept_window_cut_on_a_whole_character) {
    described_t t(names);
    ASSERT_TRUE(t.open());
    std::string text;
    for (int i = 0; i < 1001; ++i)
        text += "\xc3\xa9";  // "é", 2002 bytes
    t.svc.send_to_session(prot::sess_chat_pkt_t(text.c_str()));
    (void)::test::wait_until([&] {
        std::lock_guard<std::mutex> lock(t.app.chat.mutex);
        return !t.app.chat.received.empty();
    });
    std::lock_guard<std::mutex> lock(t.app.chat.mutex);
    ASSERT_EQ(t.app.chat.received.size(), 1u);
    EXPECT_EQ(t.app.chat.received[0], text.substr(0, 2000));
}

TEST_F(session_test, the_connection_report_keeps_addresses_until_the_link_goes) {
    described_t t(names);
    ASSERT_TRUE(t.open());
    ipc::ipc_vpn_state_pkt_t addresses(2);
    addresses.address_a = vexnet::ip_address_t::v4(10, 0, 0, 1);
    addresses.address_b = vexnet::ip_address_t::v4(10, 0, 0, 2);
    t.svc.send(addresses);
    ASSERT_TRUE(t.wait_for([&] { return t.session->reported(); }));
    EXPECT_EQ(t.session->first_address(), addresses.address_a);
    ipc::ipc_vpn_state_pkt_t down(0);
    down.state = 0;
    t.svc.send(down);
    ASSERT_TRUE(t.wait_for([&] { return !t.session->reported(); }));
    EXPECT_EQ(t.session->first_address(), vexnet::ip_address_t());
    EXPECT_EQ(t.session->second_address(), vexnet::ip_address_t());
}

// Without an invitation service a check is declined; with one, the answer
// goes back with the token and names the session's peer.
TEST_F(session_test, invitation_checks_are_answered_only_by_an_invitation_service) {
    described_t t(names);
    ASSERT_TRUE(t.open());
    t.svc.send(ipc::ipc_invitation_pkt_t(base::shared_buffer_t::from_bytes("first", 5)));
    ASSERT_TRUE(t.wait_for([&] { return t.app.invitation_asks.load() == 1; }));
    ASSERT_GE(t.svc.wait_for("61 0 first"), 0);
    test::invitation_answers_t answers;
    answers.answer = 7;
    t.app.invitation_service = &answers;
    t.svc.send(ipc::ipc_invitation_pkt_t(base::shared_buffer_t::from_bytes("second", 6)));
    ASSERT_GE(t.svc.wait_for("61 1 second"), 0) << "any yes travels as 1";
    EXPECT_EQ(t.svc.count("61 "), 2u);
    t.app.invitation_service = nullptr;
    std::lock_guard<std::mutex> lock(answers.mutex);
    EXPECT_EQ(answers.checked, std::vector<std::string>{std::to_string(peer_id) + " second"});
}

TEST(check_alias_error, gives_the_dialogs_message_per_result_kind) {
    const base::translation_table_t table("qx.alias.invalid=Alias ungültig\n", "", "");
    struct case_t {
        uint32_t kind;
        const base::translation_table_t* table;
        const char* message;
    };
    const case_t cases[] = {
        {alias_invalid, &table, "Alias ungültig"},
        // Missing from the table: the English text.
        {alias_too_long, &table, "The alias is too long."},
        {alias_invalid, nullptr, "The alias is not valid."},
        {0, &table, ""},
        {3, &table, ""},
        {0xffffffff, nullptr, ""},
    };
    for (const case_t& c : cases)
        EXPECT_STREQ(check_alias_error(c.kind, c.table).c_str(), c.message) << c.kind;
}

TEST(idle_disconnect, limit_follows_mode_timeout_and_the_desktop) {
    struct case_t {
        const char* mode;
        const char* timeout;
        bool desktop;
        uint32_t limit_ms;
    };
    const case_t cases[] = {
        {"1", "600", true, 600000}, {"1", "0", true, 0},    {"0", "600", true, 0},
        {"2", "600", true, 0},      {"1", "600", false, 0}, {"1", "x", true, 600000},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.timeout + (c.desktop ? " desk" : ""));
        ::test::name_scope_t names("qxi");
        test::fake_app_t app(names);
        app.profiles().set(7, "qx.security.auto_disconnect.mode", c.mode);
        app.profiles().set(7, "qx.security.auto_disconnect.timeout", c.timeout);
        EXPECT_EQ(idle_limit_ms(app.config(), c.desktop), c.limit_ms);
    }
}

TEST(idle_disconnect, activity_moves_the_expiry_and_silence_ends_the_session) {
    struct case_t {
        uint32_t now_ms;
        uint32_t last_ms;
        uint32_t wait_ms;
    };
    const case_t cases[] = {
        // Armed at 0; input at 599 s; the expiry at 600 s waits 599 s more.
        {600000, 599000, 599000},
        {600000, 0, 0},
        {1199000, 599000, 0},
        {1198999, 599000, 1},
        // Across the wrap of the millisecond clock.
        {100, 0xffffff00u, 600000 - 356},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(idle_wait_ms(c.now_ms, c.last_ms, 600000), c.wait_ms)
            << c.now_ms << " " << c.last_ms;
}

TEST_F(session_test, a_silent_session_ends_after_its_idle_limit) {
    described_t t(names);
    t.app.profiles().set(7, "qx.security.auto_disconnect.mode", "1");
    t.app.profiles().set(7, "qx.security.auto_disconnect.timeout", "1");
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(t.run(grant_name, "_full_access"));
    ASSERT_GE(t.svc.wait_for("0b 5 27"), 0);
    ASSERT_TRUE(t.app.wait_empty());
}

TEST(cut_utf8, never_splits_a_character) {
    struct case_t {
        const char* text;
        uint32_t limit;
        const char* cut;
    };
    const case_t cases[] = {
        {"abc", 5, "abc"},       {"abc", 2, "ab"},
        {"a\xc3\xa9", 2, "a"},   {"\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac"},
        {"\xe2\x82\xac", 0, ""}, {"\xf0\x9f\x98\x80x", 4, "\xf0\x9f\x98\x80"},
    };
    for (const case_t& c : cases)
        EXPECT_STREQ(cut_utf8(c.text, c.limit).c_str(), c.cut) << c.text << " " << c.limit;
}

// The service's stop on a session's channel ends that session and asks
// the whole process to stop (its other sessions end with it).
TEST_F(session_test, the_services_stop_ends_the_session_and_stops_the_application) {
    described_t t(names);
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(t.run());
    t.svc.send(ipc::ipc_pkt_28_t(1));
    ASSERT_GE(t.svc.wait_for("0b 5 11"), 0);
    ASSERT_TRUE(t.app.wait_empty());
    EXPECT_EQ(t.app.stop_requests.load(), 1);
}

// Every way a session ends, in each state, in random order with a second
// trigger racing the first: one result to the service, the session gone
// once, nothing left running.
TEST_F(session_test, every_ending_runs_once_whatever_the_order) {
    enum trigger_t { from_service, channel_close, end_request, stop_request, user_close };
    const trigger_t triggers[] = {from_service, channel_close, end_request, stop_request,
                                  user_close};
    const int32_t states[] = {backend_session_t::state_new, backend_session_t::state_activated,
                              backend_session_t::state_running};
    std::mt19937 random(20261214);
    const int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        const trigger_t first = triggers[random() % 5];
        const trigger_t second = triggers[random() % 5];
        const int32_t state = states[random() % 3];
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(first) + " then " +
                     std::to_string(second) + " in state " + std::to_string(state));
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        ASSERT_TRUE(t.open());
        if (state == backend_session_t::state_running) {
            ASSERT_TRUE(t.run());
        } else if (state == backend_session_t::state_activated) {
            // The application asks for the pause before the channels start.
            t.app.prepare_answer = 1;
            t.svc.admit(grant_user, "");
            ASSERT_TRUE(t.wait_state(backend_session_t::state_activated));
        }
        backend_session_t* s = t.session;
        const auto fire = [&](trigger_t what) {
            switch (what) {
            case from_service: t.svc.send(ipc::ipc_result_pkt_t(desk_rt_session_ended)); break;
            case channel_close: t.svc.stop(); break;
            case end_request:
                t.app.for_each_session(
                    [](backend_session_t& x) { x.end_session(desk_rt_rejected); });
                break;
            case stop_request: t.svc.send(ipc::ipc_pkt_28_t(1)); break;
            case user_close:
                t.app.for_each_session(
                    [](backend_session_t& x) { x.end_session(desk_rt_user_close); });
                break;
            }
        };
        // Both ends start at one signal, so they meet in the teardown.
        std::atomic<bool> go{false};
        std::thread racer([&] {
            while (!go.load())
                std::this_thread::yield();
            fire(second);
        });
        go = true;
        fire(first);
        racer.join();
        ASSERT_TRUE(t.app.wait_empty());
        EXPECT_EQ(t.app.gone.load(), 1);
        (void)s;  // destroyed: ASan reports any later use
        // With the channel open the result reaches the service; it may
        // still be on its way when the session is gone.
        const bool result_due = first != channel_close && second != channel_close;
        if (result_due) {
            EXPECT_TRUE(::test::wait_until([&] { return t.svc.count("0b") >= 1; }));
        }
        t.svc.stop();
        // At most one result reached the service (none when its own
        // channel closed first).
        EXPECT_LE(t.svc.count("0b"), 1u);
        if (result_due) {
            EXPECT_EQ(t.svc.count("0b"), 1u);
        }
    }
}

}  // namespace
}  // namespace session
