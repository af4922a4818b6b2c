// A session that ends before it reached the local process it started for
// itself (the peer leaves, the backend wait runs out) ends that process:
// a backend left running would hold its desktop session's backend row, so
// the next session's backend could not register until the stray one gave
// up by itself. Against an in-process service whose backends (and front
// ends) are the stand-in; its lines tell which wait the session is in.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/launcher.h"
#include "base/system/process.h"
#include "ipc/ipc_packets.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "service/hub/packet_msg.h"
#include "service/sessions/service_session.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/service/standin_lines.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::password;
using viewing::prove;
using viewing::request;
using viewing::viewer_t;

// The stand-ins' lines; the mode the next stand-ins start in.
class standins_t : public standin_lines_t {
public:
    explicit standins_t(const char* mode = "") { set_mode(mode); }
    ~standins_t() { unsetenv("QX_STANDIN_MODE"); }
    void set_mode(const char* mode) { setenv("QX_STANDIN_MODE", mode, 1); }
};

// Every number logged after `marker`, in order.
std::vector<int32_t> logged_pids(served_t& served, const std::string& marker) {
    const std::string text = served.trace.contents();
    std::vector<int32_t> pids;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        pids.push_back(int32_t(std::atoi(text.c_str() + at + marker.size())));
    return pids;
}

// The number after the last `marker`, once one is logged; 0 when none is.
int32_t logged_pid(served_t& served, const std::string& marker) {
    for (int i = 0; i < 1000 && !served.trace.contains(marker); ++i)
        pause_here(10);
    const std::vector<int32_t> pids = logged_pids(served, marker);
    return pids.empty() ? 0 : pids.back();
}

bool ended_within(int32_t pid, int ms) {
    for (int i = 0; i < ms / 10 && !base::process_has_ended(pid); ++i)
        pause_here(10);
    return base::process_has_ended(pid);
}

// Opens a session of `client` that its password admits.
void open_admitted(served_t& served, viewer_t& v, uint32_t client) {
    ASSERT_TRUE(v.open(request(client)));
    bool accepted = false;
    ASSERT_TRUE(prove(v, password, &accepted));
    ASSERT_TRUE(accepted) << served.trace.contents();
}

void wait_no_session(served_t& served) {
    for (int i = 0; i < 1000 && served.hub().session_count() != 0; ++i)
        pause_here(10);
}

// The next session finds the backend row free: its own backend is
// attached and sends its capability words well before a stray backend's
// 30 s idle limit.
void next_session_gets_a_backend(served_t& served, uint32_t client) {
    as_viewer([&] {
        viewer_t v(served.port());
        open_admitted(served, v, client);
        EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>(10000)) << served.trace.contents();
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        v.flush();
    });
    wait_no_session(served);
}

// The admitted peer leaves, or the 55 s backend wait runs out, while the
// session waits for the backend it started: to listen (the stand-in
// registered, but listens only 20 s later) or to answer the session's
// description. Either way the backend goes with the session (killed when
// it ignores SIGTERM), and the next session gets a backend at once.
TEST(unattached_backend, a_session_ending_in_a_backend_wait_ends_its_backend) {
    struct row_t {
        const char* name;
        const char* mode;     // of the first backend
        const char* reached;  // its line once the session waits for it
        bool peer_leaves;     // else the backend wait runs out
    } rows[] = {
        {"peer leaves, listen wait", "slow_listen", "registered, not listening yet", true},
        {"time-out, listen wait", "slow_listen", "registered, not listening yet", false},
        {"peer leaves, attach wait", "silent", "session described", true},
        {"time-out, attach wait", "silent", "session described", false},
        {"peer leaves, SIGTERM ignored", "deaf_slow_listen", "registered, not listening yet", true},
    };
    fast_backend_waits_t fast;
    uint32_t client = 81;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        standins_t standins(row.mode);
        served_t served(with_password);
        int32_t pid = 0;
        as_viewer([&] {
            viewer_t v(served.port());
            ASSERT_TRUE(v.open(request(client)));
            bool accepted = false;
            ASSERT_TRUE(prove(v, password, &accepted));
            ASSERT_TRUE(accepted) << served.trace.contents();
            ASSERT_TRUE(standins.heard(row.reached, 10000)) << standins.text();
            pid = logged_pid(served, "started as pid ");
            ASSERT_GT(pid, 0) << served.trace.contents();
            if (row.peer_leaves) {
                v.close();
                return;
            }
            // The wait's timer is started before the line; a moment for the
            // session's fiber to reach its wait.
            pause_here(100);
            served.hub().scheduler()->skip_ahead(service_session_t::admission_timer_ms + 500);
            EXPECT_EQ(v.end_code(), 2) << served.trace.contents();
        });
        wait_no_session(served);
        EXPECT_EQ(served.hub().session_count(), 0u);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ended_within(pid, 10000)) << "backend " << pid << " still runs\n"
                                              << served.trace.contents();
        standins.set_mode("");
        next_session_gets_a_backend(served, client + 100);
        ++client;
    }
}

// The session signals only what it started itself: with a backend of the
// desktop session already running (started by someone else), the
// session's own backend cannot register and the session ends with 2, but
// the backend it never started keeps running.
TEST(unattached_backend, a_backend_the_session_did_not_start_is_left_alone) {
    fast_backend_waits_t fast;
    standins_t standins;
    served_t served(with_password);
    const std::string program = standin_program();
    ASSERT_FALSE(program.empty());
    ::test::child_process_t other(
        {program, "--backend", std::string("--namespace=") + served.prefix().c_str()});
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(standins.heard("listening"));
    as_viewer([&] {
        viewer_t v(served.port());
        open_admitted(served, v, 91);
        EXPECT_EQ(v.end_code(), 2) << served.trace.contents();
    });
    wait_no_session(served);
    pause_ms(200);  // a quiet period: the other backend must not be ended
    EXPECT_FALSE(base::process_has_ended(other.pid())) << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("ended before it could be reached"))
        << served.trace.contents();
}

// A second session finds the desktop session's backend started by the
// first one, which has heard it already, and not serving sessions yet: a
// backend answers its first session as soon as it listens, and its
// general channel may reach the service later. The second waits for it
// (the stand-in never opens one: here until its peer leaves) instead of
// starting a backend beside it that could not register.
TEST(unattached_backend, a_second_session_waits_for_a_backend_another_one_started_and_heard) {
    fast_backend_waits_t fast;
    standins_t standins;
    served_t served(with_password);
    const std::string awaited = "started for another session, is awaited";
    as_viewer([&] {
        viewer_t first(served.port());
        open_admitted(served, first, 71);
        ASSERT_TRUE(first.next<ipc::session_peer_features_pkt_t>(10000)) << served.trace.contents();
        viewer_t second(served.port());
        open_admitted(served, second, 72);
        // Either the wait, or a second start (whose backend ends the
        // session with 2 as it cannot register).
        for (int i = 0; i < 1000 && !served.trace.contains(awaited) &&
                        logged_pids(served, "started as pid ").size() < 2;
             ++i)
            pause_here(10);
        EXPECT_TRUE(served.trace.contains(awaited)) << served.trace.contents();
        EXPECT_EQ(logged_pids(served, "started as pid ").size(), 1u) << served.trace.contents();
        second.close();
        first.send(prot::sess_end_pkt_t(desk_rt_user_close));
        first.flush();
    });
    wait_no_session(served);
    EXPECT_EQ(served.hub().session_count(), 0u);
}

// The peer asks to switch sides and leaves while the front end started in
// accept mode has not begun to listen: that front end goes as well.
TEST(unattached_backend, a_front_end_started_for_a_switch_goes_with_the_session) {
    const std::string program = standin_program();
    ASSERT_FALSE(program.empty());
    fast_backend_waits_t fast;
    standins_t standins;
    served_t served(with_password, "", [&](service_options_t& o) {
        o.make_launcher = [program](ipc::ipc_namespace_t& space) {
            auto launcher = std::make_unique<app::process_launcher_t>(&space, program.c_str());
            launcher->set_backend_program(program);
            return std::unique_ptr<launcher_t>(std::move(launcher));
        };
    });
    setenv("QX_STANDIN_NAMESPACE", served.prefix().c_str(), 1);
    int32_t pid = 0;
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 95);
        // The front end the switch starts listens late.
        standins.set_mode("slow_listen");
        v.send(prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_switch_sides));
        v.flush();
        ASSERT_TRUE(standins.heard("registered, not listening yet", 10000))
            << served.trace.contents();
        pid = logged_pid(served, "started --accept as ");
        ASSERT_GT(pid, 0) << served.trace.contents();
        v.close();
    });
    unsetenv("QX_STANDIN_NAMESPACE");
    wait_no_session(served);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ended_within(pid, 10000)) << "front end " << pid << " still runs\n"
                                          << standins.text() << served.trace.contents();
}

// The local process asks for elevation and the elevated backend never
// announces itself: after 10 s it is ended before the plain one starts (it
// would hold the row the plain one needs to register), and the plain one,
// which does not announce itself either, goes with the session.
TEST(unattached_backend, backends_that_never_announce_an_elevation_are_ended) {
    fast_backend_waits_t fast;
    standins_t standins;
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        admit(served, v, 97);
        for (int i = 0; i < 500 && !served.trace.contains("(97) runs"); ++i)
            pause_here(10);
        ASSERT_EQ(served.hub().sessions.size(), 1u);
        auto* session = dynamic_cast<service_session_t*>(served.hub().sessions[0].get());
        ASSERT_TRUE(session);
        standins.set_mode("slow_listen");
        fiber::post(session->session_fiber(),
                    fiber::msg_ref_t(new packet_msg_t<ipc::ipc_pkt_17_t>(
                        session->backend_socket(),
                        new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_elevate), 0, 0)));
        EXPECT_EQ(v.end_code(40000), 2) << served.trace.contents();
    });
    wait_no_session(served);
    const std::vector<int32_t> pids = logged_pids(served, "backend started as pid ");
    ASSERT_EQ(pids.size(), 3u) << served.trace.contents();
    EXPECT_TRUE(served.trace.contains("the elevated backend did not come up"));
    EXPECT_EQ(count_of(standins.text(), "standin: registered, not listening yet"), 2u)
        << "the plain backend could not register\n"
        << standins.text();
    for (size_t i = 1; i < pids.size(); ++i)
        EXPECT_TRUE(ended_within(pids[i], 10000)) << "backend " << pids[i] << " still runs\n"
                                                  << served.trace.contents();
}

}  // namespace
}  // namespace service
