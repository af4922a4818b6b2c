// A running session follows the local user into another desktop session:
// the backend reports the switch, the old backend stops, the session waits
// for the provider's active desktop session to change, starts a backend
// there, attaches it and goes on once the peer agrees.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/system/session_provider.h"
#include "desktop/fixed_session_provider.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/fiber_wait.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::same_record;
using viewing::viewer_t;

// A fixed desktop session whose active user the test changes.
class switching_provider_t : public desktop::fixed_session_provider_t {
public:
    explicit switching_provider_t(int64_t user)
        : fixed_session_provider_t(user, ":7"),
          active_(user),
          previous_(base::session_provider_get()) {
        base::session_provider_set(this);
    }
    ~switching_provider_t() override { base::session_provider_set(previous_); }
    int64_t active_user() const override { return active_.load(); }
    uint32_t current_session() const override { return uint32_t(active_.load()); }
    int display_server() const override { return x11_.load() ? 1 : 2; }
    // The new desktop session runs on an X server unless `x11` is false.
    void switch_to(int64_t user, bool x11 = true) {
        x11_ = x11;
        active_ = user;
    }

private:
    std::atomic<int64_t> active_;
    std::atomic<bool> x11_{true};
    base::session_provider_t* previous_;
};

// A running session by password whose backends follow a switching
// provider, with the restart's pauses shortened.
struct switching_t {
    const int64_t me = int64_t(getuid());
    fast_backend_waits_t fast;
    served_t served{with_password};
    switching_provider_t provider{me};
};

// The backend reports a user switch; the peer hears 0x18 kind 2.
void report_user_switch(served_t& served, viewer_t& v) {
    const std::vector<uint8_t> switched{0x45};
    v.send_raw(switched.data(), 1, 5);
    auto notice = v.next<prot::sess_pkt_18_t>();
    ASSERT_TRUE(notice) << served.trace.contents();
    EXPECT_EQ(notice->kind, 2);
}

// The user switches to desktop session uid + 1: the peer hears 0x18 kind
// 2, then the new backend's capability words and 0x18 kind 3; its kind 4
// makes the session go on through the backend of the new desktop session.
TEST(session_restart, follows_the_user_into_another_desktop_session) {
    switching_t s;
    served_t& served = s.served;
    const std::string other = std::to_string(s.me + 1);
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 81);
        // Backends started from now on register in the new desktop session.
        setenv("QX_FIXED_DESKTOP_SESSION", other.c_str(), 1);
        report_user_switch(served, v);
        // A few polls find nothing new (real time passes between polls);
        // then the user's session comes up.
        ::test::fiber_pause_ms(100);
        s.provider.switch_to(s.me + 1);
        ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
        auto ask = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(ask) << served.trace.contents();
        EXPECT_EQ(ask->kind, 3);
        v.send(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_back));
        const std::vector<uint8_t> record{0x42, 9, 9};
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        EXPECT_TRUE(same_record(v.next_record(), record, 5)) << served.trace.contents();
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    setenv("QX_FIXED_DESKTOP_SESSION", std::to_string(s.me).c_str(), 1);
    EXPECT_EQ(served.hub().session_count(), 0u) << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("the backend has stopped")) << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("a new backend in desktop session " + other))
        << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("the session goes on with backend"));
    EXPECT_FALSE(served.trace.contains("no other desktop session came up"));
}

// The user's new desktop session runs on another display server: the
// session ends with (5, 18) and no backend is started there.
TEST(session_restart, ends_when_the_new_desktop_session_has_no_x_server) {
    switching_t s;
    served_t& served = s.served;
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 82);
        s.provider.switch_to(s.me + 1, false);
        report_user_switch(served, v);
        EXPECT_EQ(v.end_code(), 18) << served.trace.contents();
    });
    EXPECT_TRUE(served.trace.contains("does not run on an X server")) << served.trace.contents();
    EXPECT_FALSE(
        served.trace.contains("a new backend in desktop session " + std::to_string(s.me + 1)));
}

}  // namespace
}  // namespace service
