// What the running session lets through: clipboard packets by feature
// state and gates, feature updates, the VPN-only gate.
#include "service/sessions/internal/session_gating.h"

#include <vector>

#include <gtest/gtest.h>

#include "ipc/session_packets.h"
#include "service/admission/feature_state.h"
#include "service/sessions/session_record.h"
#include "tests/support/temp_dir.h"

namespace service {
namespace {

feature_state_t state_of(uint32_t bits) {
    feature_state_t state;
    state.assign_bits(bits);
    return state;
}

// A running session: both clipboard gates open, as at the start of a run.
session_features_t running() {
    session_features_t features;
    features.clipboard_gates = 3;
    return features;
}

TEST(session_gating, clipboard_waits_for_its_feature_update) {
    struct case_t {
        uint8_t type;
        uint32_t wire_index;
    };
    for (const case_t c : {case_t{0x11, 3}, case_t{0x17, 16}}) {
        SCOPED_TRACE(c.type);
        session_features_t features = running();
        forward_verdict_t verdict = gate_forward(features, c.type, true);
        EXPECT_FALSE(verdict.pass);
        EXPECT_TRUE(verdict.backend_notice) << "the notice comes whether it passes or not";
        apply_feature_update(features, c.wire_index, state_of(11));
        EXPECT_TRUE(gate_forward(features, c.type, true).pass);
        // The other clipboard feature is untouched.
        EXPECT_FALSE(gate_forward(features, c.type == 0x11 ? 0x17 : 0x11, true).pass);
    }
}

TEST(session_gating, file_requests_follow_the_profiles_file_manager) {
    constexpr uint32_t allowed = feature_state_t::allowed_bit | feature_state_t::supported_bit;
    constexpr uint32_t forbidden = feature_state_t::supported_bit;
    struct case_t {
        const char* row;
        bool has_record;
        std::vector<ipc::ipc_permissions_pkt_t::entry_t> entries;
        bool pass;
    } cases[] = {
        {"no record yet", false, {}, true},
        {"allowed", true, {{5, allowed}}, true},
        {"denied", true, {{5, forbidden}}, false},
        {"absent from the record", true, {{2, allowed}}, true},
    };
    for (const case_t& c : cases) {
        session_features_t features = running();
        if (c.has_record) {
            ipc::ipc_permissions_pkt_t record;
            record.entries = c.entries;
            features.set_record(record);
        }
        EXPECT_EQ(file_requests_pass(features), c.pass) << c.row;
    }
}

TEST(session_gating, a_closed_gate_drops_clipboard_traffic) {
    session_features_t features = running();
    apply_feature_update(features, 3, state_of(11));
    features.clipboard_gates = 1;  // the local process clears bit 1
    for (uint8_t type : {uint8_t(0x16), uint8_t(0x19)})
        EXPECT_FALSE(gate_forward(features, type, true).pass) << int(type);
    features.clipboard_gates = 2;
    features.apply_clipboard_gates();
    EXPECT_FALSE(gate_forward(features, 0x11, true).pass) << "gate bit 0 off disables feature 2";
    EXPECT_FALSE(gate_forward(features, 0x16, true).pass);
    features.clipboard_gates = 3;
    EXPECT_TRUE(gate_forward(features, 0x19, true).pass);
}

TEST(session_gating, transfer_trace_lines_follow_the_switch) {
    session_features_t features = running();
    struct case_t {
        uint8_t type;
        bool log;
        transfer_trace_t trace;
        bool pass;
    };
    const case_t cases[] = {
        {0x29, true, transfer_trace_t::file_manager, true},
        {0x29, false, transfer_trace_t::none, true},
        {0x19, true, transfer_trace_t::clipboard_start, true},
        {0x16, true, transfer_trace_t::clipboard_finish, true},
        {0x16, false, transfer_trace_t::none, true},
        {0x42, true, transfer_trace_t::none, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(int(c.type) * 10 + c.log);
        const forward_verdict_t verdict = gate_forward(features, c.type, c.log);
        EXPECT_EQ(verdict.trace, c.trace);
        EXPECT_EQ(verdict.pass, c.pass);
    }
}

TEST(session_gating, wire_indices_map_to_features) {
    const uint32_t expected[] = {17, 4, 1, 2,  0,  17, 17, 3,  13, 5, 6,
                                 7,  8, 9, 11, 10, 12, 14, 15, 16, 17};
    for (uint32_t index = 0; index < 21; ++index)
        EXPECT_EQ(feature_of_wire_index(index), expected[index]) << index;
    EXPECT_EQ(feature_of_wire_index(0xffffffff), feature_none);

    session_features_t features = running();
    for (uint32_t index : {5u, 6u, 20u})
        EXPECT_EQ(apply_feature_update(features, index, state_of(11)), feature_none);
    EXPECT_EQ(features.running_state(feature_none).bits(), 11u);
    EXPECT_FALSE(gate_forward(features, 0x11, true).pass) << "nothing else changed";
}

TEST(session_gating, vpn_only_sessions_need_peer_feature_and_device) {
    ::test::temp_dir_t dir;
    ::test::write_file(dir.file("tun"), "");
    const base::string_t tun(dir.file("tun").c_str()), missing(dir.file("none").c_str());
    const uint64_t vpn_cap = uint64_t(1) << 26;
    EXPECT_TRUE(vpn_gate_passes(0xc8, vpn_cap, true, tun));
    EXPECT_FALSE(vpn_gate_passes(0xc8, vpn_cap, true, missing));
    EXPECT_FALSE(vpn_gate_passes(0xc8, 0, true, tun));
    EXPECT_FALSE(vpn_gate_passes(0xc8, vpn_cap, false, tun));
    EXPECT_TRUE(vpn_gate_passes(0xc9, 0, false, missing));
}

}  // namespace
}  // namespace service
