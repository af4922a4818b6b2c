#include "frontend/session/session_features.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/session/session_window.h"
#include "tests/support/trace_capture.h"

namespace session {
namespace {

using fs = service::feature_state_t;

class observer_t : public i_permission_listener_t {
public:
    void permission_changed(uint32_t index, uint32_t state) override {
        seen.emplace_back(index, state);
    }
    std::vector<std::pair<uint32_t, uint32_t>> seen;
};

uint64_t bits(std::initializer_list<uint32_t> list) {
    uint64_t out = 0;
    for (uint32_t b : list)
        out |= uint64_t(1) << b;
    return out;
}

TEST(session_features_t, roads_start_with_their_words_and_kinds_read_by_kind) {
    struct case_t {
        const char* name;
        session_road_t road;
        bool audio_off;
        uint32_t audio, sysinfo;
    };
    const case_t cases[] = {
        {"connect", road_connect, false, fs::supported_bit, fs::allowed_bit},
        {"connect, playback mode 0", road_connect, true, fs::disabled_bit, fs::allowed_bit},
        {"accept ignores the audio switch", road_accept, true, fs::supported_bit,
         fs::supported_bit},
        {"playback", road_playback, false, fs::supported_bit, fs::allowed_bit},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        session_features_t features(c.road, c.audio_off);
        const std::vector<fs> all = features.feature_states();
        ASSERT_EQ(all.size(), 17u);
        for (uint32_t kind = 0; kind < 17; ++kind) {
            uint32_t want = fs::supported_bit;
            if (kind == feature_clipboard || kind == feature_clipboard_files)
                want = fs::enabled_bit;
            else if (kind == feature_restart)
                want = fs::allowed_bit;
            else if (kind == feature_sysinfo)
                want = c.sysinfo;
            else if (kind == feature_audio)
                want = c.audio;
            EXPECT_EQ(all[kind].bits(), want) << "kind " << kind;
            EXPECT_EQ(features.feature_state(kind).bits(), want) << "kind " << kind;
        }
        EXPECT_EQ(features.feature_state(17).bits(), fs::supported_bit);
        EXPECT_EQ(features.feature_state(1000).bits(), fs::supported_bit);
    }
}

TEST(session_features_t, peer_reports_land_in_the_kind_of_their_wire_id) {
    const std::pair<uint32_t, int32_t> ids[] = {
        {0, -1},  {1, 4},   {2, 1},   {3, 2},   {4, 0},   {5, -1},  {6, -1},
        {7, 3},   {8, 13},  {9, 5},   {10, 6},  {11, 7},  {12, 8},  {13, 9},
        {14, 11}, {15, 10}, {16, 12}, {17, 14}, {18, 15}, {19, 16}, {20, -1}};
    for (const auto& [id, kind] : ids) {
        SCOPED_TRACE(id);
        session_features_t features(road_connect, false);
        observer_t observer;
        features.add_observer(&observer);
        observer.seen.clear();
        const std::vector<fs> before = features.feature_states();
        ::test::trace_capture_t trace;
        EXPECT_EQ(features.on_peer_state(id, 0x0b, true), kind);
        if (kind < 0) {
            EXPECT_TRUE(trace.contains("unknown id " + std::to_string(id)));
            EXPECT_TRUE(observer.seen.empty());
            for (uint32_t k = 0; k < 17; ++k)
                EXPECT_EQ(features.feature_state(k).bits(), before[k].bits());
        } else {
            EXPECT_EQ(features.feature_state(uint32_t(kind)).bits(), 0x0bu);
            EXPECT_EQ(observer.seen,
                      (std::vector<std::pair<uint32_t, uint32_t>>{{uint32_t(kind), 0x0bu}}));
        }
    }

    // Audio only while playback is on.
    session_features_t features(road_connect, false);
    EXPECT_EQ(features.on_peer_state(2, 0x0b, false), -1);
    EXPECT_EQ(features.feature_state(feature_audio).bits(), fs::supported_bit);
}

TEST(session_features_t, an_observer_is_kept_once_and_hears_the_five_first_states_each_time) {
    session_features_t features(road_connect, false);
    features.set_feature_state(feature_file_manager, [] {
        fs s;
        s.assign_bits(9);
        return s;
    }());
    observer_t observer;
    features.add_observer(&observer);
    features.add_observer(&observer);
    EXPECT_EQ(features.observer_count(), 1u);
    const std::vector<std::pair<uint32_t, uint32_t>> five = {
        {5, 9}, {7, 8}, {0, 8}, {10, 8}, {8, 8}};
    std::vector<std::pair<uint32_t, uint32_t>> twice = five;
    twice.insert(twice.end(), five.begin(), five.end());
    EXPECT_EQ(observer.seen, twice);

    features.remove_observer(&observer);
    features.remove_observer(&observer);
    EXPECT_EQ(features.observer_count(), 0u);
    observer.seen.clear();
    features.on_peer_state(4, 1, true);
    EXPECT_TRUE(observer.seen.empty());
}

// Each test under the facts that make it true; then each condition taken
// away alone must make it false.
TEST(session_features_t, availability_needs_a_running_session_an_open_window_and_the_bits) {
    session_features_t features(road_connect, false);
    features.on_peer_state(17, fs::allowed_bit | fs::supported_bit, true);  // sysinfo
    features.on_peer_state(9, fs::allowed_bit | fs::supported_bit, true);   // file manager
    features.on_peer_state(11, fs::allowed_bit | fs::supported_bit, true);  // recording

    using test_t = std::function<bool(const session_facts_t&)>;
    struct case_t {
        const char* name;
        test_t test;
        uint64_t caps;
        bool needs_window;
    };
    const case_t cases[] = {
        {"elevation", &session_features_t::can_request_elevation, bits({5}), true},
        {"elevation pw", &session_features_t::can_request_elevation_pw, bits({6}), true},
        {"viewport", &session_features_t::can_request_viewport, bits({11}), true},
        {"motion", &session_features_t::can_motion_input, bits({27}), true},
        {"text", &session_features_t::can_send_text, bits({36}), true},
        {"relative", &session_features_t::can_relative_pointer, bits({41}), true},
        {"restart", &session_features_t::can_remote_restart, bits({14, 15}), true},
        {"restart pw", &session_features_t::can_remote_restart_pw, bits({15, 44}), true},
        {"switch sides", &session_features_t::can_switch_sides, bits({4}), true},
        {"window state", &session_features_t::can_use_window_state, 0, true},
        {"sysinfo", [&](const session_facts_t& f) { return features.can_show_sysinfo(f); },
         bits({13}), true},
        {"vpn", [&](const session_facts_t& f) { return features.can_vpn(f); }, bits({26}), true},
        {"tunnel", [&](const session_facts_t& f) { return features.can_tcp_tunnel(f); }, bits({24}),
         true},
        {"files", [&](const session_facts_t& f) { return features.can_transfer_files(f); },
         bits({18}), true},
        {"video mode switch", &session_features_t::can_switch_video_mode, bits({41, 42}), true},
        {"record", [&](const session_facts_t& f) { return features.can_record_session(f); },
         bits({28}), false},
        {"video mode", &session_features_t::peer_has_video_mode, bits({42}), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        session_facts_t facts;
        facts.session_state = 2;
        facts.caps = c.caps;
        facts.window_allows = true;
        EXPECT_TRUE(c.test(facts));
        for (uint32_t state : {1u, 3u, 5u, 6u}) {
            session_facts_t other = facts;
            other.session_state = state;
            EXPECT_FALSE(c.test(other)) << "state " << state;
        }
        session_facts_t covered = facts;
        covered.window_allows = false;
        EXPECT_EQ(c.test(covered), !c.needs_window) << "panel";
        for (uint32_t bit = 0; bit < 64; ++bit) {
            if (!(c.caps >> bit & 1))
                continue;
            session_facts_t other = facts;
            other.caps &= ~(uint64_t(1) << bit);
            EXPECT_FALSE(c.test(other)) << "without bit " << bit;
        }
    }
}

TEST(session_features_t, special_cases_of_the_availability_tests) {
    session_features_t features(road_connect, false);
    session_facts_t f;
    f.session_state = 2;
    f.window_allows = true;

    // The portable peer and the accept road never restart.
    f.caps = bits({14, 15, 44});
    EXPECT_TRUE(session_features_t::can_remote_restart(f));
    f.caps |= bits({39});
    EXPECT_FALSE(session_features_t::can_remote_restart(f));
    EXPECT_FALSE(session_features_t::can_remote_restart_pw(f));
    f.caps = bits({14, 15, 44});
    f.handed_over = true;
    EXPECT_FALSE(session_features_t::can_remote_restart(f));
    EXPECT_FALSE(session_features_t::can_remote_restart_pw(f));
    f.handed_over = false;

    // A special view hides the window-state and switch-sides entries.
    f.caps = bits({4});
    f.display_selection = 4294967291u;
    EXPECT_FALSE(session_features_t::can_switch_sides(f));
    EXPECT_FALSE(session_features_t::can_use_window_state(f));
    f.display_selection = 2;
    EXPECT_TRUE(session_features_t::can_use_window_state(f));
    f.session_state = 4;  // active though not running
    EXPECT_TRUE(session_features_t::can_use_window_state(f));
    EXPECT_TRUE(session_features_t::is_running(f));
    EXPECT_FALSE(session_features_t::can_switch_sides(f));
    f.session_state = 2;

    // Tests that no window or state condition touches.
    f.window_allows = false;
    f.session_state = 6;
    f.caps = bits({3, 12, 34});
    EXPECT_TRUE(session_features_t::peer_reports_kbd_focus(f));
    EXPECT_TRUE(session_features_t::peer_takes_unicode_keys(f));
    EXPECT_TRUE(session_features_t::peer_has_keyboard2(f));
    EXPECT_TRUE(features.feature_4_supported());
    f.caps = bits({12});
    EXPECT_FALSE(session_features_t::peer_takes_unicode_keys(f));

    // Recording: granted is not enough against block_session_record.
    features.on_peer_state(11, fs::allowed_bit | fs::supported_bit, true);
    f.session_state = 2;
    f.caps = bits({28, 40});
    EXPECT_FALSE(features.can_record_session(f));
    f.caps = bits({28});
    f.sess_record_feature = false;
    EXPECT_FALSE(features.can_record_session(f));

    // Adaptive quality needs the peer's bit and the feature switch.
    f.caps = bits({37});
    f.quality_adaptive = true;
    EXPECT_TRUE(session_features_t::adaptive_quality_on(f));
    f.quality_adaptive_feature = false;
    EXPECT_FALSE(session_features_t::adaptive_quality_available(f));

    f.caps = bits({35});
    EXPECT_FALSE(session_features_t::can_reset_viewport(f));
    f.view_can_reset_resolution = true;
    EXPECT_TRUE(session_features_t::can_reset_viewport(f));

    f.relative_mouse = true;
    f.encoding_mode = 1;
    EXPECT_TRUE(session_features_t::relative_video_mode(f));
    f.encoding_mode = 0;
    EXPECT_FALSE(session_features_t::relative_video_mode(f));
}

}  // namespace
}  // namespace session
