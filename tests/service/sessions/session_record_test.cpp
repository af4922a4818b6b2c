#include "service/sessions/session_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "prot/capability_record.h"
#include "prot/session_records.h"
#include "tests/service/profile_fixture.h"
#include "tests/support/temp_dir.h"
#include "vexnet/user_name.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

constexpr uint64_t bit(uint32_t n) { return uint64_t(1) << n; }

TEST(session_record, local_capabilities_follow_the_feature_switches) {
    const uint64_t own = prot::own_capabilities().caps;
    struct case_t {
        const char* system;
        uint64_t caps;
    };
    const case_t cases[] = {
        {"", own},
        {"qx.features.file_manager=false\n", own & ~(bit(18) | bit(19))},
        {"qx.features.sess_record=false\n", own | bit(40)},
        {"qx.features.accept=false\n", own & ~bit(4)},
        {"qx.features.connect=false\n", own & ~bit(4)},
        {"qx.features.two_factor_auth=false\n", own & ~bit(29)},
        {"qx.features.accept=maybe\n", own},
        {"qx.features.quality_adaptive=false\n", own & ~bit(37)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.system);
        profile_config_t config(files().system(c.system));
        const local_capabilities_t local = local_capabilities(config.store());
        EXPECT_EQ(local.caps, c.caps);
        EXPECT_EQ(local.platform, platform_word(prot::own_capabilities()));
        EXPECT_EQ(local.platform & 0xffff, 2u);
    }
    profile_config_t no_recording(files().system("qx.features.sess_record=false\n"));
    EXPECT_TRUE(prot::has_block_session_record(local_capabilities(no_recording.store()).caps));
}

// Each condition of the machine or the connection alone.
TEST(session_record, local_capabilities_follow_machine_and_connection) {
    const uint64_t own = prot::own_capabilities().caps;
    struct case_t {
        const char* name;
        capability_conditions_t conditions;
        uint64_t caps;
    };
    const auto with = [](auto change) {
        capability_conditions_t c;
        change(c);
        return c;
    };
    const case_t cases[] = {
        {"everything there", {}, own},
        {"not the global installation",
         with([](capability_conditions_t& c) { c.global_install = false; }), own & ~bit(14)},
        {"no restart", with([](capability_conditions_t& c) { c.can_restart = false; }),
         own & ~bit(14)},
        {"virtual processor", with([](capability_conditions_t& c) { c.cpu_is_virtual = true; }),
         own & ~bit(25)},
        {"no file manager", with([](capability_conditions_t& c) { c.file_manager = false; }),
         own & ~(bit(18) | bit(19))},
        {"option bit 2 clear",
         with([](capability_conditions_t& c) { c.connection_options = ~bit(2); }),
         (own & ~(bit(14) | bit(24) | bit(25))) | bit(40)},
    };
    profile_config_t config;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(local_capabilities(config.store(), c.conditions).caps, c.caps);
        EXPECT_EQ(local_capabilities(config.store(), c.conditions).caps & bit(44), 0u);
    }
    EXPECT_EQ(own, 0xC76B78CFD9FULL);
}

TEST(session_record, platform_word_packs_low_half_first) {
    prot::client_caps_t record;
    record.os_kind = 2;
    record.major = 0x1234;
    record.minor = 0x56;
    record.patch = 0x789a;
    EXPECT_EQ(platform_word(record), 0x789a005612340002ULL);
}

TEST(session_record, interactive_access) {
    prot::ipc_user_identity_t peer;
    struct case_t {
        const char* value;
        bool frontend;
        bool admitted;
        uint8_t no_frontend;
    };
    const case_t cases[] = {
        {"0", false, true, 0}, {"1", true, true, 0},  {"1", false, false, 1},
        {"2", true, false, 0}, {"5", false, true, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.frontend ? " with front end" : ""));
        profile_config_t config(
            files().system(std::string("qx.security.interactive_access=") + c.value + "\n"));
        uint8_t no_frontend = 0;
        EXPECT_EQ(check_interactive_access(
                      config.store(), [&] { return c.frontend; }, peer, no_frontend),
                  c.admitted);
        EXPECT_EQ(no_frontend, c.no_frontend);
    }
    profile_config_t bad(files().system("qx.security.interactive_access=often\n"));
    uint8_t no_frontend = 0;
    EXPECT_THROW((void)check_interactive_access(bad.store(), nullptr, peer, no_frontend),
                 base::strconv_exception_t);
}

TEST(session_record, recording_name_turns_unsafe_bytes_into_dashes) {
    ::test::temp_dir_t dir;
    profile_config_t config(files().system("qx.vexnet.id=555\n"));
    prot::ipc_user_identity_t peer;
    peer.name = base::string_t("a/b:c*d");
    peer.number = 123;
    const base::string_t folder(dir.file("rec/inner").c_str());
    base::string_t folder_out, pattern;
    ASSERT_TRUE(
        session_name_format(config.store(), getuid(), folder, true, peer, folder_out, pattern));
    const std::string user = vexnet::user_name(getuid()).c_str();
    std::string expected = "incoming a-b-c-d (123)-" + user + " (555) %i.quenlix";
    for (char& ch : expected)
        if (ch == '/')
            ch = '-';
    EXPECT_EQ(std::string(pattern.c_str()), expected);
    EXPECT_EQ(std::string(pattern.c_str()).find('/'), std::string::npos);
    EXPECT_EQ(folder_out, folder);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    peer.name.clear();
    ASSERT_TRUE(
        session_name_format(config.store(), getuid(), folder, false, peer, folder_out, pattern));
    EXPECT_EQ(std::string(pattern.c_str()).rfind("outgoing 123-", 0), 0u) << pattern.c_str();

    // A folder below a file cannot be made: outputs stay.
    ::test::write_file(dir.file("plain"), "x");
    base::string_t kept("kept");
    EXPECT_FALSE(session_name_format(config.store(), getuid(),
                                     base::string_t(dir.file("plain/sub").c_str()), true, peer,
                                     kept, kept));
    EXPECT_EQ(kept, base::string_t("kept"));
}

ipc::ipc_permissions_pkt_t record_of(std::initializer_list<std::pair<uint64_t, uint32_t>> entries) {
    ipc::ipc_permissions_pkt_t record;
    for (const auto& [id, state] : entries)
        record.entries.push_back({id, state});
    record.profile = base::string_t("_default");
    return record;
}

constexpr uint32_t allowed = feature_state_t::allowed_bit | feature_state_t::supported_bit;
constexpr uint32_t forbidden = feature_state_t::supported_bit;

TEST(session_features_t, clipboard_gates_and_the_feature_record) {
    struct case_t {
        const char* name;
        bool with_record;
        ipc::ipc_permissions_pkt_t record;
        uint32_t gates;
        bool text, files;
    };
    const case_t cases[] = {
        {"nothing", false, {}, 0, false, false},
        {"gate bit 0 without a record", false, {}, clipboard_gate_text, true, false},
        {"gate bit 1 without a record", false, {}, clipboard_gate_files, false, true},
        {"allowed in the record", true, record_of({{2, allowed}, {12, allowed}}), 0, true, true},
        {"forbidden in the record", true, record_of({{2, forbidden}, {12, forbidden}}), 0, false,
         false},
        {"forbidden but gated", true, record_of({{2, forbidden}}), clipboard_gate_text, true,
         false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        session_features_t features;
        if (c.with_record)
            features.set_record(c.record);
        features.clipboard_gates = c.gates;
        EXPECT_EQ(features.clipboard_passes(), c.text);
        EXPECT_EQ(features.clipboard_files_pass(), c.files);
    }
}

TEST(session_features_t, restore_needs_input_and_restart_allowed) {
    struct case_t {
        const char* name;
        bool with_record;
        ipc::ipc_permissions_pkt_t record;
        bool expected;
    };
    const case_t cases[] = {
        {"no record", false, {}, false},
        {"both allowed", true, record_of({{0, allowed}, {13, allowed}}), true},
        {"input missing", true, record_of({{13, allowed}}), false},
        {"restart missing", true, record_of({{0, allowed}}), false},
        {"restart forbidden", true, record_of({{0, allowed}, {13, forbidden}}), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        session_features_t features;
        if (c.with_record)
            features.set_record(c.record);
        EXPECT_EQ(features.restore_allowed(), c.expected);
    }
}

TEST(session_features_t, states_and_answers) {
    session_features_t features;
    EXPECT_EQ(features.feature_state(2).bits(), feature_state_t::supported_bit);
    feature_state_t active;
    active.assign_bits(11);
    features.set_state(2, active);
    EXPECT_EQ(features.feature_state(2).bits(), 11u);
    EXPECT_TRUE(features.feature_state(2).is_active());

    ipc::ipc_permissions_pkt_t empty;
    features.fill(empty);
    EXPECT_TRUE(empty.entries.empty()) << "a kind-2 query without a record gets an empty answer";

    // With a record the record speaks, first entry per index, and the
    // answer lists each index once in record order.
    features.set_record(record_of({{5, allowed}, {2, forbidden}, {5, forbidden}}));
    EXPECT_EQ(features.feature_state(5).bits(), allowed);
    EXPECT_EQ(features.feature_state(2).bits(), forbidden);
    EXPECT_EQ(features.feature_state(9).bits(), feature_state_t::supported_bit);
    ipc::ipc_permissions_pkt_t answer;
    features.fill(answer);
    ASSERT_EQ(answer.entries.size(), 2u);
    EXPECT_EQ(answer.entries[0].id, 5u);
    EXPECT_EQ(answer.entries[0].state, allowed);
    EXPECT_EQ(answer.entries[1].id, 2u);
    EXPECT_EQ(answer.profile, base::string_t("_default"));
}

TEST(session_features_t, clipboard_gates_switch_the_running_states) {
    session_features_t features;
    features.clipboard_gates = clipboard_gate_text;
    features.apply_clipboard_gates();
    EXPECT_TRUE(features.feature_state(2).is_enabled());
    EXPECT_FALSE(features.feature_state(12).is_enabled());
    EXPECT_TRUE(features.feature_state(12).is_supported());
}

}  // namespace
}  // namespace service

namespace service {
namespace {

TEST(feature_record, stored_form_round_trip_and_damage) {
    ipc::ipc_permissions_pkt_t record;
    record.entries = {{0, 11}, {2, 9}, {13, 11}};
    record.profile = base::string_t("_previous_session");
    const base::shared_buffer_t bytes = serialise_feature_record(record);
    ipc::ipc_permissions_pkt_t back;
    ASSERT_TRUE(parse_feature_record(bytes, back));
    EXPECT_EQ(back.entries, record.entries);
    EXPECT_EQ(back.profile, record.profile);
    for (uint32_t cut = 0; cut < bytes.size(); ++cut) {
        ipc::ipc_permissions_pkt_t partial;
        EXPECT_FALSE(parse_feature_record(bytes.slice_range(0, cut), partial)) << cut;
    }
    // A count far beyond the bytes fails without allocating for it.
    const uint8_t huge[] = {0, 0xff, 0xff, 0xff, 0xff};
    ipc::ipc_permissions_pkt_t damaged;
    EXPECT_FALSE(parse_feature_record(base::shared_buffer_t::from_bytes(huge, 5), damaged));
}

}  // namespace
}  // namespace service
