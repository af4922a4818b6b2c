// What an incoming session's start and run tell the tray and the backend
// beside the admission itself, against an in-process service.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "service/admission/session_auth.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/hub/service_packets.h"
#include "service/sessions/service_session.h"
#include "service/sessions/session_components.h"
#include "service/sessions/session_record.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/wait.h"
#include "vexnet/send_queue.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::prove;
using viewing::request;
using viewing::viewer_t;

// Waits up to two seconds for `needle` in the service's trace.
bool logged(served_t& served, const std::string& needle) {
    return ::test::wait_until([&] { return served.trace.contains(needle); });
}

// A peer that comes back with its volatile token gets its stored feature
// record back: the backend receives it (IPC 0x2c kind 1) once attached.
TEST(session_start, a_restored_feature_record_reaches_the_backend) {
    served_t served([](app::config_store_t& store) {
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.security.interactive_access", "2"));
    });
    ipc::ipc_permissions_pkt_t record;
    record.entries = {{0, 11}, {13, 11}, {0, 3}};
    record.profile = base::string_t("_default");
    const base::shared_buffer_t token = base::from_hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    as_viewer([&] {
        viewer_t v(served.port());
        store_volatile_token(served, v.manager()->fingerprint_text().c_str(), token, record);
        ASSERT_TRUE(v.open(request(61)));
        ASSERT_TRUE(v.next<prot::sess_pkt_18_t>()) << served.trace.contents();
        v.send(prot::sess_pkt_1a_t(token, token_volatile));
        EXPECT_TRUE(v.next<sess_raw_05_t>()) << served.trace.contents();
        EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
    });
    // Each index once, in record order.
    EXPECT_TRUE(logged(served,
                       "the restored feature record goes to the backend: 2 entries, "
                       "profile _default"))
        << served.trace.contents();
}

// A password admission restores nothing; the tray of the current desktop
// session is told a session is coming (none runs here, which is logged).
TEST(session_start, a_password_session_restores_nothing_and_tells_the_tray) {
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(62)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, viewing::password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
    });
    EXPECT_TRUE(logged(served, "for IPC 0x18")) << served.trace.contents();
    EXPECT_FALSE(served.trace.contains("restored feature record"));
}

// Admits `hello` by password and runs `body` once the session runs (with
// `until_run`; messages posted earlier would wait among the deferred).
void run_admitted(served_t& served, const prot::sess_hello_pkt_t& hello,
                  const std::function<void(viewer_t&)>& body, bool until_run = true) {
    // By IP the ID the request claims is not taken: every session runs as
    // the unverified ID 0, so this one is the next such line.
    const std::string runs = "(0) runs";
    const size_t earlier = served.trace.count(runs);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(hello));
        bool accepted = false;
        ASSERT_TRUE(prove(v, viewing::password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        if (until_run) {
            ASSERT_TRUE(::test::wait_here([&] { return served.trace.count(runs) > earlier; }))
                << served.trace.contents();
        }
        body(v);
    });
}

// A VPN-only session (channels exactly 0xC8) runs only where the TUN
// device exists; any other set of channels is not gated by it.
TEST(session_run, a_vpn_only_session_needs_the_tun_device) {
    struct row_t {
        const char* what;
        uint64_t channels;
        bool device;
        int end_code;  // -1: runs
    } rows[] = {
        {"VPN only, no device", 0xC8, false, 20},
        {"VPN and desktop, no device", 0xC9, false, -1},
        {"VPN only, device present", 0xC8, true, -1},
    };
    served_t served(with_password);
    test::temp_dir_t folder;
    const std::string present = folder.file("tun");
    FILE* f = fopen(present.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        set_tun_device_path(
            base::string_t(row.device ? present.c_str() : folder.file("missing").c_str()));
        prot::sess_hello_pkt_t hello = request(70, 1, 4, row.channels);
        hello.caps.caps |= uint64_t(1) << peer_cap_vpn;
        run_admitted(
            served, hello,
            [&](viewer_t& v) {
                if (row.end_code >= 0) {
                    EXPECT_EQ(v.end_code(), row.end_code) << served.trace.contents();
                    return;
                }
                EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
                const std::vector<uint8_t> record{0x42, 7};
                v.send_raw(record.data(), uint32_t(record.size()), 5);
                EXPECT_TRUE(viewing::same_record(v.next_record(), record, 5))
                    << served.trace.contents();
                v.send(prot::sess_end_pkt_t(desk_rt_user_close));
                EXPECT_TRUE(
                    ::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
            },
            false);
    }
    set_tun_device_path(base::string_t("/dev/net/tun"));
    EXPECT_EQ(served.hub().session_count(), 0u);
}

// The running session tells the tray its counts when it starts and its
// fiber's id when it ends; a block limit of the send queue that changes a
// clamped value goes to the backend and the tray, the first tray post
// carrying 1.
TEST(session_run, the_tray_hears_of_the_run_and_its_block_limits) {
    served_t served(with_password);
    run_admitted(served, request(71), [&](viewer_t& v) {
        EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
        ASSERT_EQ(served.hub().sessions.size(), 1u);
        auto* session = dynamic_cast<service_session_t*>(served.hub().sessions[0].get());
        ASSERT_TRUE(session);
        for (uint32_t limit : {2u, 9u})
            fiber::post(session->session_fiber(), fiber::msg_ref_t(new vexnet::block_limit_msg_t(
                                                      session->send_queue(), limit)));
        // The queue may post limits of its own meanwhile: the numbers
        // count on from the run's first post, which carries 1.
        EXPECT_TRUE(logged(served, "block limit 9: notice ")) << served.trace.contents();
        EXPECT_TRUE(served.trace.contains("block limit 2: notice "));
        EXPECT_TRUE(served.trace.contains("notice 0 to the backend, post 1 to the tray"));
        EXPECT_TRUE(served.trace.contains("notice 1 to the backend, post 2 to the tray"));
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    EXPECT_TRUE(served.trace.contains("for IPC 0x1a")) << served.trace.contents();
    EXPECT_TRUE(logged(served, "for IPC 0x24")) << served.trace.contents();
}

// A limit whose clamped value equals the last one sent is not sent again:
// the backend's notice and the tray's post each go only on news, and a
// new backend or run hears the next limit whatever it is.
TEST(session_run, block_limit_notices_go_only_on_news) {
    struct row_t {
        const char* what;
        uint32_t limit;
        int backend;  // value sent, -1: none
        int tray;
    } rows[] = {
        {"first limit", 11, 3, 6},
        {"the same again", 11, -1, -1},
        {"another that clamps alike", 7, -1, -1},
        {"below the tray's clamp", 6, -1, -1},
        {"only the tray's value changes", 5, -1, 5},
        {"both change", 2, 2, 2},
        {"back up", 9, 3, 6},
        {"flip at the top", 10, -1, -1},
        {"to nothing", 0, 0, 0},
    };
    block_limit_notices_t notices;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        const block_limit_notices_t::due_t due = notices.on_limit(row.limit);
        EXPECT_EQ(due.backend ? int(due.backend_value) : -1, row.backend);
        EXPECT_EQ(due.tray ? int(due.tray_value) : -1, row.tray);
    }
    notices.forget_backend();
    block_limit_notices_t::due_t due = notices.on_limit(0);
    EXPECT_TRUE(due.backend) << "a new backend hears the limit";
    EXPECT_FALSE(due.tray);
    notices.forget_tray();
    due = notices.on_limit(0);
    EXPECT_FALSE(due.backend);
    EXPECT_TRUE(due.tray) << "a new run's tray hears the limit";
}

// A child that waits to be signalled, running as `uid` (pid 1 stands for
// root's process when the test cannot change users).
pid_t child_of(uid_t uid) {
    if (uid != getuid() && getuid() != 0)
        return 1;
    // The parent waits for the child's word that it changed users: the
    // service must never see the child while it still runs as the parent.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (uid != getuid() && setuid(uid) != 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        close(ready[1]);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool changed = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (pid > 0 && !changed) {
        (void)waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// The backend pins the send queue's bandwidth class (a negative one gives
// the choice back) and names the process of the session's script.
TEST(session_run, the_backend_sets_the_bandwidth_class_and_the_script_process) {
    served_t served(with_password);
    run_admitted(served, request(72), [&](viewer_t& v) {
        EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
        ASSERT_EQ(served.hub().sessions.size(), 1u);
        auto* session = dynamic_cast<service_session_t*>(served.hub().sessions[0].get());
        ASSERT_TRUE(session);
        auto from_backend = [&](prot::packet_t* packet, auto* typed) {
            using packet_t = std::remove_pointer_t<decltype(typed)>;
            fiber::post(session->session_fiber(),
                        fiber::msg_ref_t(new packet_msg_t<packet_t>(
                            session->backend_socket(), static_cast<packet_t*>(packet), 0, 0)));
        };
        from_backend(new ipc::ipc_pkt_0e_t(5), static_cast<ipc::ipc_pkt_0e_t*>(nullptr));
        EXPECT_TRUE(logged(served, "bandwidth class 5 (was")) << served.trace.contents();
        from_backend(new ipc::ipc_pkt_0e_t(-1), static_cast<ipc::ipc_pkt_0e_t*>(nullptr));
        EXPECT_TRUE(logged(served, "bandwidth class -1 (was 5)")) << served.trace.contents();
        // A process of another user is refused; one of the backend's user
        // is kept with its start time, so stopping it reaches that process.
        const pid_t foreign = child_of(getuid() == 0 ? 65534 : 0);
        const pid_t own = child_of(getuid());
        ASSERT_GT(foreign, 0);
        ASSERT_GT(own, 0);
        for (pid_t pid : {foreign, own}) {
            base::process_handle_t script;
            script.pid = pid;
            from_backend(new ipc_pkt_55_t(0, script), static_cast<ipc_pkt_55_t*>(nullptr));
        }
        EXPECT_TRUE(logged(served, "the session's script runs as pid " + std::to_string(own)))
            << served.trace.contents();
        EXPECT_TRUE(served.trace.contains("script process " + std::to_string(foreign) +
                                          " is not a process of the session's user"))
            << served.trace.contents();
        EXPECT_EQ(session->script_process().pid, own);
        EXPECT_EQ(session->reported_script().pid(), own);
        EXPECT_TRUE(session->reported_script().same_process());
        EXPECT_TRUE(session->stop_script());
        int status = 0;
        EXPECT_EQ(waitpid(own, &status, 0), own);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        if (foreign != 1) {
            kill(foreign, SIGKILL);
            (void)waitpid(foreign, &status, 0);
        }
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
}

}  // namespace
}  // namespace service
