#include "backend/permissions_part.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "base/errors/exception.h"
#include "ipc/session_packets.h"
#include "prot/capability_record.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"
#include "service/admission/profile_store.h"
#include "tests/backend/session_fixture.h"
#include "tests/support/map_store.h"

namespace session {
namespace {

using service::feature_state_t;
using test::described_t;
using test::fake_app_t;
using test::grant_name;
using test::grant_text;
using test::grant_user;
using test::peer_id;
using test::service_end_t;

// A session in a phase the test sets, on a machine that offers
// everything: the states the viewer hears, the service's reports and the
// receivers' input as the part leaves them.
class permission_log_t final : public permission_target_t {
public:
    bool past_new() override { return phase_past_new; }
    bool activated_or_running() override { return phase_past_new; }
    bool running() override { return false; }
    bool shows_desktop() override { return true; }
    bool takes_input() override { return true; }
    bool vpn_only() override { return false; }
    uint32_t peer_number() override { return 0; }
    base::string_t remote_user_name() override { return "peer"; }
    base::ref_ptr_t<service::accept_item_t> accept_entry() override { return nullptr; }
    permission_machine_t machine() override { return {true, true, true, true, true, true}; }
    bool accepts_sound_mode(uint32_t) override { return true; }
    void apply_input(bool on, bool) override { input = on; }
    bool follow_sound() override { return true; }
    bool follow_clipboard() override { return true; }
    void profile_chosen() override { ++chosen; }
    void send_to_peer(const prot::packet_t& packet, uint8_t) override {
        if (const auto* state = dynamic_cast<const prot::sess_feature_state_pkt_t*>(&packet))
            states.push_back(state->feature);
    }
    void send_to_service(const prot::packet_t& packet) override {
        if (const auto* report = dynamic_cast<const ipc::ipc_permissions_pkt_t*>(&packet))
            reports.push_back(report->kind);
    }

    bool phase_past_new = false;
    bool input = false;
    int chosen = 0;
    std::vector<uint32_t> states;
    std::vector<uint8_t> reports;
};

struct permissions_unit_t : ::testing::Test {
    ipc::ipc_session_setting_pkt_t admission(uint32_t grant, const char* text, uint8_t kind = 0) {
        ipc::ipc_session_setting_pkt_t packet;
        packet.kind = kind;
        packet.setting_kind = grant;
        packet.text = text;
        return packet;
    }

    ::test::map_store_t config;
    permission_log_t log;
    permissions_part_t part{7, config, log};
};

TEST_F(permissions_unit_t, an_admission_is_refused_when_its_grant_cannot_be_honoured) {
    using admission_t = permissions_part_t::admission_t;
    struct case_t {
        const char* name;
        uint32_t grant;
        const char* text;
        admission_t expected;
    };
    const case_t cases[] = {
        {"the local user's accept", grant_user, "", admission_t::admitted},
        {"a profile without a name", grant_name, "", admission_t::refused},
        {"a profile that does not exist", grant_name, "nowhere", admission_t::refused},
        {"a profile text that does not parse", grant_text, "zz", admission_t::refused},
        {"a grant kind nobody knows", 9, "", admission_t::refused},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        permission_log_t target;
        permissions_part_t fresh(7, config, target);
        EXPECT_EQ(fresh.admit(admission(c.grant, c.text)), c.expected);
        // Only the first admission counts, whatever it came to.
        EXPECT_EQ(fresh.admit(admission(grant_user, "")), admission_t::ignored);
    }
}

TEST_F(permissions_unit_t, the_viewer_hears_states_once_past_new_and_then_only_changes) {
    part.broadcast();
    EXPECT_TRUE(log.states.empty());
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0], ipc::ipc_permissions_pkt_t::kind_report);

    log.phase_past_new = true;
    part.broadcast();
    EXPECT_EQ(log.states.size(), size_t(service::permission_count));
    log.states.clear();
    part.broadcast();
    EXPECT_TRUE(log.states.empty());

    part.set_permission(service::perm_clipboard,
                        !part.permission_state(service::perm_clipboard).is_allowed());
    EXPECT_EQ(log.states,
              std::vector<uint32_t>{prot::feature_wire_number(service::perm_clipboard)});
    EXPECT_THROW(part.permission_state(service::permission_count),
                 base::invalid_argument_exception_t);
}

TEST_F(permissions_unit_t, the_local_block_runs_only_while_input_and_block_input_are_allowed) {
    part.set_permission(service::perm_input, true);
    part.set_permission(service::perm_block_input, true);
    int applied = 0;
    bool changed = false;
    ASSERT_TRUE(part.block_input(true, changed, [&] { ++applied; }));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(part.block_input(true, changed, [&] { ++applied; }));
    EXPECT_FALSE(changed);
    EXPECT_EQ(applied, 2);

    // Without input the block reads not allowed: nothing runs.
    part.set_permission(service::perm_input, false);
    EXPECT_FALSE(part.block_input(false, changed, [&] { ++applied; }));
    EXPECT_EQ(applied, 2);
    EXPECT_FALSE(log.input);
}

// The profile "_default" as the store shows it, in its text form.
base::string_t profile_text(fake_app_t& app, const char* name) {
    service::permission_profile_store_t store(&app.config());
    return service::permission_profile_t::find(store, name).to_text();
}

// The permissions of whole sessions, the test playing the service.
struct permissions_test : ::testing::Test {
    ::test::name_scope_t names{"qxs"};
};

TEST_F(permissions_test,
       described_session_asks_for_its_record_then_reports_states_and_capabilities) {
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
    // This application has no clipboard: it offers no clipboard files.
    const uint64_t clipboard_files = prot::capability_mask(prot::cap_clip_paste_files) |
                                     prot::capability_mask(prot::cap_clip_src_files);
    EXPECT_EQ(t.svc.last_caps().caps, prot::own_capabilities().caps & ~clipboard_files);
    EXPECT_EQ(t.svc.last_caps().os_kind, 2);
    EXPECT_EQ(t.session->peer().number, peer_id);
    EXPECT_EQ(t.session->own_capabilities().caps, 0xC76B78CFD9FULL & ~clipboard_files);
}

TEST_F(permissions_test, profile_choice_follows_scam_flag_client_list_and_shown_profiles) {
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
        EXPECT_EQ(std::string(t.session->permissions().profile().name().c_str()), c.chosen);
        EXPECT_EQ(t.session->possible_scam(), c.attributes != 0);
    }
}

// A VPN-only session (chat, tunnels, vpn) does not turn the VPN on against
// a profile that denies it.
TEST_F(permissions_test, the_owners_vpn_denial_holds_in_a_vpn_only_session) {
    described_t t(names);
    t.app.profiles().set(7, "qx.features.vpn", "true");
    t.app.vpn = true;
    service::permission_profile_store_t store(&t.app.config());
    service::permission_profile_t p = service::permission_profile_t::find(store, "_default");
    p.set_permission(service::perm_vpn, false);
    store.set_permissions("_default", p);
    ASSERT_TRUE(t.open(peer_id, backend_session_t::vpn_session_channels));
    EXPECT_FALSE(t.session->permissions().profile().get_permission(service::perm_vpn));
    EXPECT_FALSE(t.session->permission_state(service::perm_vpn).is_allowed());
}

TEST_F(permissions_test, grant_kinds_select_the_profile_or_end_the_session) {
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
        EXPECT_EQ(std::string(t.session->permissions().profile().name().c_str()), c.profile);
        EXPECT_EQ(t.svc.count("0b"), 0u);
    }
}

TEST_F(permissions_test,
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
        EXPECT_EQ(std::string(t.session->permissions().profile().name().c_str()),
                  "_scam_protection");
        EXPECT_EQ(t.svc.count("0f"), 1u);
    }
}

TEST_F(permissions_test, first_broadcast_after_activation_sends_all_17_states_in_index_order) {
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
    t.session->permissions().broadcast();
    ASSERT_GE(t.svc.wait_for("2c 0", before), 0);
    EXPECT_EQ(t.svc.count("06"), 17u);
    EXPECT_EQ(t.svc.count("2c 0"), reports + 1);
}

TEST_F(permissions_test, input_forbidden_reads_block_input_sas_lock_and_privacy_as_not_allowed) {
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

TEST_F(permissions_test, a_session_without_deskrt_grants_only_files_tunnels_vpn_and_sysinfo) {
    described_t t(names);
    t.app.vpn = true;
    ASSERT_TRUE(t.open(peer_id, 1u << 1));
    for (uint32_t i : {0u, 5u, 9u, 10u, 14u})
        t.session->set_permission(i, true);
    EXPECT_FALSE(t.session->permission_state(0).is_allowed()) << "input turned off";
    for (uint32_t i : {5u, 9u, 10u, 14u})
        EXPECT_TRUE(t.session->permission_state(i).is_allowed()) << i;
}

TEST_F(permissions_test, a_changed_permission_is_kept_for_the_clients_next_session) {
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
        EXPECT_EQ(std::string(second->permissions().profile().name().c_str()), "_previous_session");
        EXPECT_FALSE(second->permissions().profile().get_permission(service::perm_input));
        // What the accept window does not offer keeps the stored value.
        EXPECT_EQ(second->permissions().profile().get_permission(service::perm_sas),
                  t.session->permissions().profile().get_permission(service::perm_sas));
    }
}

TEST_F(permissions_test, supported_bits_follow_the_machine) {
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

TEST_F(permissions_test, audio_is_supported_by_transmit_mode_and_device_state) {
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

}  // namespace
}  // namespace session
