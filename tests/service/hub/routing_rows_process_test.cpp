// The routing rows against a sender the kernel vouches for: a stand-in
// tray dropped to nobody reaches only the sessions of its own desktop
// session, whatever session or origin it names, and cannot set another
// desktop session's script process. Needs root; skips otherwise.
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/roles/roles.h"
#include "base/prot/data_writer.h"
#include "ipc/service_packets.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"
#include "quiver/scope.h"
#include "service/admission/admission_msgs.h"
#include "service/hub/routing_rows.h"
#include "service/hub/service_packets.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/service/real_service.h"
#include "tests/service/routing_sessions.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using test::send_option;

std::string item_for(uint32_t session) {
    return send_option(*test::session_item(session, prot::sess_clipboard_pkt_t()));
}

TEST(routing_rows_process, a_tray_dropped_to_nobody_reaches_only_its_own_sessions) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the child is dropped to the user nobody";
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr) << "no user nobody";
    const uint32_t nobody = uint32_t(pw->pw_uid);
    (void)app::record_program_version();
    test::uid_session_t provider;
    ::test::name_scope_t names{"qxrt"};
    ::test::trace_capture_t trace;
    {
        test::local_hub_t hub(names, [](service_options_t& o) { o.is_system = true; });
        test::recorded_sessions_t fakes(hub);
        const uint32_t gates = clipboard_gate_text | clipboard_gate_files;
        const uint32_t roots = fakes.add_session(0, gates);
        const uint32_t own = fakes.add_session(nobody, gates);
        const std::vector<std::string> argv = {
            ::test::helper_path("gui_standin"),
            names.text(),
            "1",
            "4",
            "1",
            "nobody",
            item_for(roots),
            item_for(every_own_session),
            send_option(
                ipc::svc_session_notice_pkt_t(ipc::svc_session_notice_pkt_t::kind_clipboard, 0, 0)),
            send_option(ipc::svc_session_notice_pkt_t(ipc::svc_session_notice_pkt_t::kind_clipboard,
                                                      nobody, roots)),
            send_option(ipc_pkt_55_t(roots, base::process_handle_from_pid(getpid()))),
            "program"};
        ::test::child_options_t options;
        options.capture_output = true;
        options.feed_input = true;
        ::test::child_process_t child(argv, options);
        EXPECT_TRUE(test::wait_until([&] { return trace.contains("may not name the script"); }))
            << trace.contents();
        using forward_t = admission::forward_msg_t;
        EXPECT_TRUE(fakes.got(roots).empty()) << "nothing reaches root's session";
        EXPECT_EQ(fakes.packets<forward_t>(own).size(), 1u)
            << "the broadcast reaches the verified desktop session's session";
        EXPECT_EQ(trace.count("may not reach session"), 1u);
        EXPECT_EQ(trace.count("not the sender's"), 2u);
        int32_t script = -1;
        hub.on_scheduler([&] { script = fakes.record(roots)->reported_script().pid(); });
        EXPECT_EQ(script, 0) << "no script handle set";
        child.close_input();
        EXPECT_EQ(child.wait_exit_for(::test::wait_ceiling_ms), 0);
        fakes.clear();
        EXPECT_EQ(hub.stop(), 1);
    }
    quiver::set_scope(quiver::scope_local);
}

// The real local service: a stand-in tray dropped to nobody, with orders
// for a session, a desktop session and a script process not its own,
// cannot even open the namespace of the service's user (its objects are
// the owner's alone), and the service keeps serving. What such a sender
// reaches through the machine's namespace is the test above.
TEST(routing_rows_process, the_real_service_routes_nothing_for_a_sender_that_may_not) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the child is dropped to the user nobody";
    test::real_service_t real;
    ASSERT_TRUE(real.serving);
    std::unique_ptr<::test::child_process_t> intruder = test::standin(
        {real.names.text(), "0", "4", "1", "nobody", item_for(1234), item_for(every_own_session),
         send_option(
             ipc::svc_session_notice_pkt_t(ipc::svc_session_notice_pkt_t::kind_clipboard, 0, 0)),
         send_option(ipc_pkt_55_t(1234, base::process_handle_from_pid(1)))});
    const std::vector<std::string> lines = test::lines_until(*intruder, "no namespace");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "no namespace");
    EXPECT_NE(intruder->wait_exit_for(::test::wait_ceiling_ms), 0);
    EXPECT_EQ(real.service->wait_exit_for(300), ::test::child_process_t::timed_out)
        << "the service keeps running";
}

}  // namespace
}  // namespace service
