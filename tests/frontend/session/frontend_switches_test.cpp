// tests/frontend/session/frontend_switches_test.cpp: the feature
// switches and the peer's reports they meet (frontend_switches_t) through
// the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_switches_test = frontend_session_test;

// Each switch sends its option, and the features it names follow the wish;
// an option that is not a feature (kind 4) sends nothing. Request_refresh
// closes every case, so the options of one case are exactly those before
// its "18=0".
TEST_F(frontend_switches_test, switches_send_their_option_and_record_the_feature) {
    running(uint64_t(1) << 43);
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    struct case_t {
        const char* name;
        std::function<void(frontend_session_t&)> act;
        std::vector<std::string> sent;
        int32_t kind;  // -1: no feature changes
        bool enabled;
    };
    const case_t cases[] = {
        {"input on", [](auto& c) { c.switches().set_feature(0, true); }, {"5=1"}, 0, true},
        {"input off", [](auto& c) { c.switches().set_remote_input(false); }, {"5=0"}, 0, false},
        {"block input", [](auto& c) { c.switches().set_feature(3, true); }, {"12=1"}, 3, true},
        {"audio on", [](auto& c) { c.switches().set_feature(1, true); }, {"2=1"}, 1, true},
        {"privacy on", [](auto& c) { c.switches().set_feature(11, true); }, {"17=1"}, 11, true},
        {"privacy off", [](auto& c) { c.switches().set_feature(11, false); }, {"17=0"}, 11, false},
        {"kind 4 is no switch", [](auto& c) { c.switches().set_feature(4, true); }, {}, 4, false},
        {"release keys", [](auto& c) { c.release_remote_keys(); }, {"14=0"}, -1, false},
        {"retransmit",
         [](auto& c) { EXPECT_TRUE(c.switches().request_retransmit()); },
         {"25=0"},
         -1,
         false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(options_of([&] { c.act(*controller); }, c.sent.size()), c.sent);
        if (c.kind >= 0) {
            EXPECT_EQ(controller->features().feature_state(uint32_t(c.kind)).is_enabled(),
                      c.enabled);
        }
    }
    // The per-peer switches are stored for the peer.
    EXPECT_EQ(user_text("qx.session.audio.playback"), "7:1");
    EXPECT_EQ(user_text("qx.session.privacy_feature"), "7:false");
}

TEST_F(frontend_switches_test, a_peer_without_the_abilities_gets_no_option) {
    make(request(1));
    start();
    run_session(0);  // no retransmit, no lossless, no adaptive quality
    ASSERT_TRUE(journal.wait_for("option 10=1"));
    const size_t before = options().size();
    EXPECT_FALSE(controller->switches().request_retransmit());
    EXPECT_FALSE(controller->request_viewport_size(800, 600));
    controller->viewing().set_lossless(true);
    controller->switches().set_quality_adaptive(false);
    controller->request_refresh();
    ASSERT_TRUE(journal.wait_for("option 18=0"));
    const std::vector<std::string> all = options();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()),
              std::vector<std::string>{"18=0"});
    EXPECT_FALSE(controller->viewing().quality().lossless_wanted);
    EXPECT_EQ(user_text("qx.session.quality_lossless"), "<none>");
    EXPECT_EQ(user_text("qx.session.quality_adaptive"), "<none>");
}

// The account lock and privacy wishes kept for the peer are applied to its
// reports (privacy to the first one only); the lock setting's watch sends
// the new choice and records its usage event once.
TEST_F(frontend_switches_test, lock_and_privacy_wishes_meet_the_peers_reports) {
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.lock_remote_account", "7:true"));
    ASSERT_TRUE(
        app.store_.set_text(app::config_layer_user, "qx.session.privacy_feature", "7:true"));
    running();
    service->send_to_session(prot::sess_feature_state_pkt_t(10, 0x09));
    ASSERT_TRUE(journal.wait_for("option 16=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(14, 0x09));
    ASSERT_TRUE(journal.wait_for("option 17=1"));
    service->send_to_session(prot::sess_feature_state_pkt_t(14, 0x09));
    ASSERT_TRUE(journal.wait_for("permission 11 9", 2));
    EXPECT_EQ(journal.count("option 17="), 1u);
    EXPECT_FALSE(controller->features().feature_state(feature_privacy).is_enabled());

    controller->switches().set_lock_remote_account(false);
    ASSERT_TRUE(journal.wait_for("option 16=0"));
    EXPECT_EQ(user_text("qx.session.lock_remote_account"), "7:false");

    for (const char* value : {"1", "0"})
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user,
                                        "qx.security.sess.lock_remote_account", value));
    ASSERT_TRUE(journal.wait_for("option 16=0", 2));
    EXPECT_EQ(journal.count("usage 259 lock "), 1u);
    EXPECT_EQ(journal.count("usage 259 lock lock=1"), 1u);
}

}  // namespace
}  // namespace session
