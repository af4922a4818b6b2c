#include "session/backend/backend_session.h"

#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/errors/result.h"
#include "base/text/translation.h"
#include "prot/capability_record.h"
#include "prot/option_packets.h"
#include "service/admission/feature_state.h"
#include "service/admission/permission_names.h"
#include "service/hub/raw_packets.h"
#include "session/backend/backend_checks.h"
#include "tests/session/backend/session_fixture.h"
#include "tests/support/wait.h"

namespace session {
namespace {

using service::feature_state_t;
using test::fake_app_t;
using test::service_end_t;
using namespace std::chrono_literals;

using test::described_t;
using test::grant_name;
using test::grant_text;
using test::grant_user;
using test::peer_id;

// The profile "_default" as the store shows it, in its text form.
base::string_t profile_text(fake_app_t& app, const char* name) {
    service::permission_profile_store_t store(&app.config());
    return service::permission_profile_t::find(store, name).to_text();
}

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

TEST_F(session_test, described_session_asks_for_its_record_then_reports_states_and_capabilities) {
    described_t t(names);
    ASSERT_TRUE(t.open());
    const std::vector<std::string> events = t.svc.events();
    const int asked = t.svc.wait_for("2c 2");
    const int reported = t.svc.wait_for("2c 0", size_t(asked));
    const int announced = t.svc.wait_for("0c", size_t(reported));
    ASSERT_GE(asked, 0);
    ASSERT_GT(reported, asked);
    ASSERT_GT(announced, reported);
    EXPECT_EQ(t.svc.last_report().entries.size(), 17u);
    // No states reach the viewer before the activation.
    EXPECT_EQ(t.svc.count("06"), 0u);
    EXPECT_EQ(t.svc.last_caps().caps, prot::own_capabilities().caps);
    EXPECT_EQ(t.svc.last_caps().os_kind, 2);
    EXPECT_EQ(t.session->peer().number, peer_id);
    EXPECT_EQ(t.session->own_capabilities().caps, 0xC76B78CFD9FULL);
}

TEST_F(session_test, profile_choice_follows_scam_flag_client_list_and_shown_profiles) {
    struct case_t {
        const char* name;
        uint8_t attributes;
        const char* user_conf;
        const char* chosen;
    };
    const std::string previous =
        std::string("qx.security.permission_profiles.address_to_profile=") +
        std::to_string(peer_id) + ":";
    const case_t cases[] = {
        {"nothing stored", 0, "", "_default"},
        {"scam flag beats the stored entry", vexnet::conn_attr_t::scam, "entry",
         "_scam_protection"},
        {"stored entry for the client", 0, "entry", "_previous_session"},
        {"stored entry that does not parse", 0, "bad", "_default"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        if (std::string(c.user_conf) == "entry")
            t.app.profiles().set(
                7, "qx.security.permission_profiles.address_to_profile",
                (std::to_string(peer_id) + ":" + profile_text(t.app, "_full_access").c_str())
                    .c_str());
        else if (std::string(c.user_conf) == "bad")
            t.app.profiles().set(7, "qx.security.permission_profiles.address_to_profile",
                                 (std::to_string(peer_id) + ":zz").c_str());
        ASSERT_TRUE(t.open(peer_id, 61, c.attributes));
        EXPECT_EQ(std::string(t.session->profile().name().c_str()), c.chosen);
        EXPECT_EQ(t.session->possible_scam(), c.attributes != 0);
    }
}

// A VPN-only session (chat, tunnels, vpn) does not turn the VPN on against
// a profile that denies it.
TEST_F(session_test, the_owners_vpn_denial_holds_in_a_vpn_only_session) {
    described_t t(names);
    t.app.profiles().set(7, "qx.features.vpn", "true");
    t.app.vpn = true;
    service::permission_profile_store_t store(&t.app.config());
    service::permission_profile_t p = service::permission_profile_t::find(store, "_default");
    p.set_permission(service::perm_vpn, false);
    store.set_permissions("_default", p);
    ASSERT_TRUE(t.open(peer_id, backend_session_t::vpn_session_channels));
    EXPECT_FALSE(t.session->profile().get_permission(service::perm_vpn));
    EXPECT_FALSE(t.session->permission_state(service::perm_vpn).is_allowed());
}

TEST_F(session_test, grant_kinds_select_the_profile_or_end_the_session) {
    struct case_t {
        const char* name;
        uint32_t grant;
        const char* text;  // "@name": the text form of that stored profile
        const char* profile;
        bool ends;
    };
    const case_t cases[] = {
        {"user accepted keeps the shown profile", grant_user, "", "_default", false},
        {"password grant by name", grant_name, "_full_access", "_full_access", false},
        {"password grant without a name", grant_name, "", nullptr, true},
        {"password grant of an unknown name", grant_name, "nobody's", nullptr, true},
        {"restored text form", grant_text, "@_screen_sharing", "_screen_sharing", false},
        {"restored text that does not parse", grant_text, "zz", nullptr, true},
        {"empty restored text", grant_text, "", nullptr, true},
        {"unknown grant", 7, "_default", nullptr, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        ASSERT_TRUE(t.open());
        base::string_t text = c.text;
        if (c.text[0] == '@')
            text = profile_text(t.app, c.text + 1);
        const size_t from = t.svc.events().size();
        t.svc.admit(c.grant, text);
        if (c.ends) {
            EXPECT_GE(t.svc.wait_for("0b 1 7", from), 0);
            EXPECT_TRUE(t.app.wait_empty());
            EXPECT_EQ(t.svc.count("06"), 0u) << "never activated";
            continue;
        }
        ASSERT_GE(t.svc.wait_for("0f", from), 0);
        EXPECT_EQ(std::string(t.session->profile().name().c_str()), c.profile);
        EXPECT_EQ(t.svc.count("0b"), 0u);
    }
}

TEST_F(session_test,
       admission_kinds_clear_the_scam_flag_except_kind_2_and_a_second_one_is_ignored) {
    for (uint8_t kind : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(int(kind));
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        ASSERT_TRUE(t.open(peer_id, 61, vexnet::conn_attr_t::scam));
        ASSERT_TRUE(t.session->possible_scam());
        const size_t from = t.svc.events().size();
        t.svc.admit(grant_user, "", kind);
        ASSERT_GE(t.svc.wait_for("0f", from), 0);
        EXPECT_EQ(t.session->possible_scam(), kind == 2);
        // A second admission changes nothing and starts nothing again.
        t.svc.admit(grant_name, "_full_access", kind);
        t.svc.describe(peer_id, 61);
        t.app.on_gui([] {});
        EXPECT_EQ(std::string(t.session->profile().name().c_str()), "_scam_protection");
        EXPECT_EQ(t.svc.count("0f"), 1u);
    }
}

TEST_F(session_test, first_broadcast_after_activation_sends_all_17_states_in_index_order) {
    described_t t(names);
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(t.run(grant_name, "_full_access"));
    const int last_state = t.svc.wait_for("06 19");  // the last one
    ASSERT_GE(last_state, 0);
    // The broadcast ends with its profile report: counted below, it must
    // have arrived.
    ASSERT_GE(t.svc.wait_for("2c 0", size_t(last_state)), 0);
    std::vector<uint32_t> ids;
    for (const std::string& e : t.svc.events())
        if (e.rfind("06 ", 0) == 0)
            ids.push_back(uint32_t(std::stoul(e.substr(3))));
    const std::vector<uint32_t> expected = {4,  2,  3,  7,  1, 9,  10, 11, 12,
                                            13, 15, 14, 16, 8, 17, 18, 19};
    EXPECT_EQ(ids, expected);

    // An unchanged broadcast sends no state, only the profile report.
    const size_t before = t.svc.events().size();
    const size_t reports = t.svc.count("2c 0");
    t.session->broadcast();
    ASSERT_GE(t.svc.wait_for("2c 0", before), 0);
    EXPECT_EQ(t.svc.count("06"), 17u);
    EXPECT_EQ(t.svc.count("2c 0"), reports + 1);
}

TEST_F(session_test, input_forbidden_reads_block_input_sas_lock_and_privacy_as_not_allowed) {
    described_t t(names);
    t.app.locker = true;
    t.app.privacy = true;
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(t.run(grant_name, "_full_access"));
    for (uint32_t i : {0u, 3u, 6u, 11u})
        t.session->set_permission(i, true);
    // The last state the viewer heard of permission `i` (-1: none yet).
    const auto last_heard = [&](uint32_t i) {
        const std::string head = "06 " + std::to_string(prot::feature_wire_number(i)) + " ";
        int32_t bits = -1;
        for (const std::string& e : t.svc.events())
            if (e.rfind(head, 0) == 0)
                bits = int32_t(std::stoul(e.substr(head.size())));
        return bits;
    };
    const auto heard_allowed = [&](uint32_t i) {
        feature_state_t s;
        s.assign_bits(uint32_t(last_heard(i)));
        return last_heard(i) >= 0 && s.is_allowed();
    };
    for (uint32_t i : {3u, 6u, 11u}) {
        ASSERT_TRUE(t.session->permission_state(i).is_allowed()) << i;
        // The allowed states are out before input goes off (they travel
        // on while the test goes on).
        ASSERT_TRUE(::test::wait_until([&] { return heard_allowed(i); })) << i;
    }
    t.session->set_permission(service::perm_input, false);
    // The secure attention sequence is never supported here.
    EXPECT_FALSE(t.session->permission_state(service::perm_sas).is_allowed());
    for (uint32_t i : {3u, 6u, 11u}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(t.session->permission_state(i).is_allowed());
        // The viewer hears it so.
        EXPECT_TRUE(::test::wait_until([&] { return !heard_allowed(i); }));
    }
    EXPECT_THROW((void)t.session->permission_state(17), base::invalid_argument_exception_t);
}

TEST_F(session_test, a_session_without_deskrt_grants_only_files_tunnels_vpn_and_sysinfo) {
    described_t t(names);
    t.app.vpn = true;
    ASSERT_TRUE(t.open(peer_id, 1u << 1));
    for (uint32_t i : {0u, 5u, 9u, 10u, 14u})
        t.session->set_permission(i, true);
    EXPECT_FALSE(t.session->permission_state(0).is_allowed()) << "input turned off";
    for (uint32_t i : {5u, 9u, 10u, 14u})
        EXPECT_TRUE(t.session->permission_state(i).is_allowed()) << i;
}

TEST_F(session_test, a_changed_permission_is_kept_for_the_clients_next_session) {
    const std::string key = "qx.security.permission_profiles.address_to_profile";
    ::test::name_scope_t scope{"qxs"};
    {
        described_t t(scope);
        ASSERT_TRUE(t.open());
        ASSERT_TRUE(t.run(grant_user));
        ASSERT_TRUE(t.session->permission_state(service::perm_input).is_allowed());
        t.session->set_permission(service::perm_input, false);
        // Kept in the user's own file.
        EXPECT_TRUE(t.app.profiles().file_has("user.conf", std::to_string(peer_id) + ":"));
        // The next session of the same client, in the same configuration.
        service_end_t next(scope, t.app.pool());
        ASSERT_TRUE(t.app.create_session());
        backend_session_t* second = t.app.last_session();
        next.start();
        next.describe(peer_id, 61);
        ASSERT_GE(next.wait_for("2c 2"), 0);
        next.answer_record();
        ASSERT_GE(next.wait_for("0c"), 0);
        EXPECT_EQ(std::string(second->profile().name().c_str()), "_previous_session");
        EXPECT_FALSE(second->profile().get_permission(service::perm_input));
        // What the accept window does not offer keeps the stored value.
        EXPECT_EQ(second->profile().get_permission(service::perm_sas),
                  t.session->profile().get_permission(service::perm_sas));
    }
}

TEST_F(session_test, supported_bits_follow_the_machine) {
    struct case_t {
        const char* name;
        std::function<void(fake_app_t&)> set;
        uint32_t index;
        bool supported;
    };
    const case_t cases[] = {
        {"x11 offers the file manager", [](fake_app_t&) {}, service::perm_file_manager, true},
        {"other display servers do not", [](fake_app_t& a) { a.x11 = false; },
         service::perm_file_manager, false},
        {"virtual processor: no privacy", [](fake_app_t& a) { a.virtual_cpu = true; },
         service::perm_privacy_feature, false},
        {"vpn when the application can", [](fake_app_t& a) { a.vpn = true; }, service::perm_vpn,
         true},
        {"no vpn device", [](fake_app_t&) {}, service::perm_vpn, false},
        {"tunnels switched off",
         [](fake_app_t& a) { a.profiles().set(7, "qx.features.tcp_tun", "false"); },
         service::perm_tcp_tunnel, false},
        {"tunnels by default", [](fake_app_t&) {}, service::perm_tcp_tunnel, true},
        {"no screen locker", [](fake_app_t&) {}, service::perm_lock_desk, false},
        {"sas never", [](fake_app_t&) {}, service::perm_sas, false},
        {"whiteboard with a compositor", [](fake_app_t&) {}, service::perm_whiteboard, true},
        {"no compositor: no whiteboard", [](fake_app_t& a) { a.board_supported = false; },
         service::perm_whiteboard, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        c.set(t.app);
        ASSERT_TRUE(t.open());
        EXPECT_EQ(t.session->permission_state(c.index).is_supported(), c.supported);
    }
}

TEST_F(session_test, audio_is_supported_by_transmit_mode_and_device_state) {
    struct case_t {
        uint32_t mode;
        uint32_t device_state;
        bool accepted;
        bool supported;
    };
    const case_t cases[] = {
        {0, 1, true, false}, {1, 0, true, true}, {2, 0, true, true},
        {3, 0, true, false}, {3, 1, true, true}, {2, 1, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.device_state));
        ::test::name_scope_t scope{"qxs"};
        described_t t(scope);
        t.app.profiles().set(7, "qx.audio.transmit_mode", std::to_string(c.mode).c_str());
        t.app.profiles().set(7, "qx.audio.transmit_device_state",
                             std::to_string(c.device_state).c_str());
        t.app.audio_.accepted = c.accepted;
        ASSERT_TRUE(t.open());
        EXPECT_EQ(t.session->permission_state(service::perm_audio).is_supported(), c.supported);
    }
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
        std::thread racer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
            fire(second);
        });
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
