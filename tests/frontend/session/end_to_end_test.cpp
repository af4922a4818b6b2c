// Both prefixes end to end: the relay, A's and B's services, B's real
// backend on the test's Xvfb and A's viewer host with its own keyboard
// display V. Keys held on V when the view loses the keyboard go up on B
// after the page's grace time, Break arrives as Break, and a backend killed
// in the middle of typing leaves no key down on B, and once the services
// stop no process of either prefix and none of their shared-memory objects
// remain.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/process.h"
#include "tests/frontend/session/viewer_child.h"
#include "tests/service/two_services.h"
#include "tests/session/recording/file_bytes.h"
#include "tests/session/support/backend_traces.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xclip.h"
#include "tests/support/xvfb_server.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace session {
namespace {

using service::two::b_password;
using service::two::line_child_t;
using service::two::two_services_t;

// XTest on the viewer's display V.
class v_keys_t {
public:
    explicit v_keys_t(Display* d) : d_(d) {}
    void press(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    void type(KeySym sym) {
        press(sym, true);
        press(sym, false);
    }

private:
    Display* d_;
};

TEST(end_to_end, keys_held_when_the_view_loses_the_keyboard_go_up_on_b_and_break_arrives) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::xvfb_server_t v;
    ASSERT_TRUE(v.running()) << v.error();
    Display* vd = XOpenDisplay(v.display().c_str());
    ASSERT_NE(vd, nullptr);
    v_keys_t on_v(vd);
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    ::test::probe_t probe;
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    auto host =
        viewer(s, std::to_string(s.b().id()), b_password, {"--keyboard-display=" + v.display()});
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    ASSERT_TRUE(::test::wait_until([&] {
        return host->lines().find("keyboard ready") != std::string::npos;
    })) << host->lines();
    // Input is allowed once the peer says so: until then keys are refused.
    ASSERT_TRUE(::test::wait_until([&] {
        on_v.type(XK_x);
        return keys.text().find('x') != std::string::npos;
    })) << keys.text()
        << host->lines() << s.traces();
    ASSERT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }));

    // Control+Pause is Break on V's keyboard; B gets the Pause key with
    // Control held, which is Break there too.
    on_v.press(XK_Control_L, true);
    on_v.type(XK_Pause);
    on_v.press(XK_Control_L, false);
    const KeyCode pause = XKeysymToKeycode(probe.native(), XK_Pause);
    const auto break_seen = [&] {
        for (const ::test::key_record_t& r : keys.records())
            if (r.press && r.keycode == pause && (r.state & ControlMask))
                return true;
        return false;
    };
    EXPECT_TRUE(::test::wait_until(break_seen)) << host->lines() << s.traces();
    EXPECT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }));

    // Held while the focus goes elsewhere: its release on V reaches no one,
    // so the page's timer lets it go on B.
    on_v.press(XK_a, true);
    const int a = XKeysymToKeycode(probe.native(), XK_a);
    ASSERT_TRUE(::test::wait_until([&] { return probe.keys_down() == std::vector<int>{a}; }))
        << host->lines() << s.traces();
    host->write_line("focus-out");
    ASSERT_EQ(host->wait_for("focus ", 10000), "focus given away") << host->lines();
    on_v.press(XK_a, false);
    EXPECT_FALSE(host->wait_for("keys released after focus loss", 30000).empty()) << host->lines();
    EXPECT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }))
        << host->lines() << s.traces();

    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
    XCloseDisplay(vd);
}

// B's backend dies while A holds a key: B's service gives the keys back
// (nothing stays down), the session goes on with a new backend or ends,
// the viewer closes in order, and after both services stop none of the
// session's processes and none of their shared-memory objects remain.
TEST(end_to_end, a_backend_killed_in_the_middle_of_typing_leaves_nothing_down_or_behind) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    ::test::probe_t probe;
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    auto host = viewer(s, "127.0.0.1:" + std::to_string(s.b().port()), b_password);
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    // X keycode, keysym, modifier state, as the page reports a key.
    const auto key = [&](const char* code_sym_state, bool down) {
        host->write_line(std::string("key ") + code_sym_state + (down ? " down" : " up"));
        ASSERT_FALSE(host->wait_for("key ", 10000).empty()) << host->lines();
    };
    ASSERT_TRUE(::test::wait_until([&] {
        key("53 0x78 0", true);
        key("53 0x78 0", false);
        return keys.text().find('x') != std::string::npos;
    })) << host->lines()
        << s.traces();
    ASSERT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }));

    key("38 0x61 0", true);
    key("39 0x73 0", true);
    ASSERT_TRUE(::test::wait_until([&] {
        return probe.keys_down() == std::vector<int>{38, 39};
    })) << host->lines()
        << s.traces();
    const int32_t killed = ::test::last_backend(s.b());
    ASSERT_GT(killed, 0) << s.traces();
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    EXPECT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); })) << s.traces();
    key("39 0x73 0", false);
    key("38 0x61 0", false);

    // A new backend takes the session or the session ends; either way the
    // viewer is not left hanging and nothing went down meanwhile.
    EXPECT_TRUE(::test::wait_until([&] {
        const int32_t now = ::test::last_backend(s.b());
        return (now > 0 && now != killed) ||
               host->lines().find("window state 6") != std::string::npos;
    })) << host->lines()
        << s.traces();
    EXPECT_TRUE(probe.keys_down().empty()) << s.traces();
    // When the new backend carries the session on, keys typed right away
    // arrive and none stays down.
    if (host->lines().find("window state 6") == std::string::npos) {
        const auto typed = [&] {
            const std::string text = keys.text();
            return std::count(text.begin(), text.end(), 'x') >= 2;
        };
        EXPECT_TRUE(::test::wait_until([&] {
            key("53 0x78 0", true);
            key("53 0x78 0", false);
            return typed();
        })) << host->lines()
            << s.traces();
        EXPECT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }))
            << host->lines() << s.traces();
    }
    const int32_t viewer_pid = host->child().pid();
    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();

    // Every process of either prefix in this session: the viewer, both
    // services and each backend B ran.
    const int32_t last = ::test::last_backend(s.b());
    const std::vector<std::pair<std::string, int32_t>> processes = {{s.a().prefix(), viewer_pid},
                                                                    {s.a().prefix(), s.a().pid()},
                                                                    {s.b().prefix(), s.b().pid()},
                                                                    {s.b().prefix(), killed},
                                                                    {s.b().prefix(), last}};
    EXPECT_EQ(s.b().stop(), 0) << s.traces();
    EXPECT_EQ(s.a().stop(), 0) << s.traces();
    for (const auto& process : processes) {
        // Named copies: a lambda cannot capture a structured binding here.
        const std::string& prefix = process.first;
        const int32_t pid = process.second;
        EXPECT_TRUE(::test::wait_until([&] { return base::process_has_ended(pid); })) << pid;
        EXPECT_TRUE(::test::wait_until([&] { return ::test::shm_objects(prefix, pid).empty(); }))
            << pid << ": " << ::test::shm_objects(prefix, pid).front();
    }
    EXPECT_TRUE(probe.keys_down().empty());
}

// Copies `text` on `from` until it can be read on `to`: an owner change
// within the clipboard monitor's gap after the one before is passed over
// by design, so a user would copy again.
bool copy_arrives(const std::string& from, const std::string& to, const std::string& text) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!::test::xclip_copy(from, text))
            return false;
        if (::test::wait_until([&] { return ::test::xclip_read(to) == text; }, 10000))
            return true;
    }
    return false;
}

// The viewer's own clipboard: the front end's clipboard service on A's
// desktop and the session's clipboard channel over the controller's
// session channel. B's stand-in backend keeps a clipboard of its own on
// B's desktop. Texts copied on either desktop are read on the other, and
// once the viewer closes B's clipboard channel ends.
TEST(end_to_end, texts_copied_on_either_desktop_arrive_on_the_other) {
    if (std::system("command -v xclip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xclip is not installed";
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::xvfb_server_t a_desk;
    ::test::xvfb_server_t b_desk;
    ASSERT_TRUE(a_desk.running() && b_desk.running()) << a_desk.error() << b_desk.error();
    ::test::temp_dir_t b_clip;
    two_services_t s(false, false, false, "", "", 0, [&](service::two::side_t& side) {
        if (side.name() == "B") {
            side.set_display(b_desk.display());
            side.add_env("QX_STANDIN_CLIPBOARD=" + b_clip.path());
        } else {
            side.set_display(a_desk.display());
        }
    });
    ASSERT_TRUE(s.ready());
    const auto b_lines = [&] { return ::test::read_file(b_clip.path() + "/lines"); };
    auto host = viewer(s, std::to_string(s.b().id()), b_password, {"--clipboard"});
    ASSERT_EQ(host->wait_for("clipboard ", 60000), "clipboard ready") << host->lines();
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    ASSERT_TRUE(::test::wait_until([&] {
        return b_lines().find("clipboard started") != std::string::npos;
    })) << b_lines();

    const std::string from_a = "copied on A \xc3\xa9\xe6\x97\xa5";
    EXPECT_TRUE(copy_arrives(a_desk.display(), b_desk.display(), from_a))
        << host->lines() << b_lines() << s.traces();
    const std::string from_b = "and back from B";
    EXPECT_TRUE(copy_arrives(b_desk.display(), a_desk.display(), from_b))
        << host->lines() << b_lines() << s.traces();
    // Nothing of B's came back to B as a new text.
    EXPECT_EQ(::test::xclip_read(b_desk.display()), from_b);

    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
    EXPECT_TRUE(::test::wait_until([&] {
        return b_lines().find("clipboard stopped") != std::string::npos;
    })) << b_lines();
}

// B's local user ends a running session: B's stand-in backend answers
// the viewer's motion input with IPC 0x0b (5, 4), as a local user's close.
// The viewer shows the end with that result, closes by itself and exits
// cleanly, and B's backend is told the session is over.
TEST(end_to_end, a_session_closed_on_bs_side_ends_the_viewer) {
    ::test::temp_dir_t logs;
    const std::string b_log = logs.file("backend.log");
    two_services_t s(false, false, false, "", "", 0, [&](service::two::side_t& side) {
        if (side.name() == "B")
            side.add_env("QX_STANDIN_LOG=" + b_log);
    });
    ASSERT_TRUE(s.ready());
    const auto b_said = [&](const std::string& text) {
        return ::test::read_file(b_log).find(text) != std::string::npos;
    };
    auto host = viewer(s, std::to_string(s.b().id()), b_password);
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    host->write_line("motion 10 10");
    ASSERT_EQ(host->wait_for("motion ", 10000), "motion sent") << host->lines();
    ASSERT_TRUE(::test::wait_until([&] { return b_said("ends the session as the local user"); }))
        << ::test::read_file(b_log) << s.traces();
    EXPECT_EQ(host->wait_for("window state 6 ", 30000), "window state 6 5 4")
        << host->lines() << s.traces();
    // Nobody tells the viewer to close: the session's end does.
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines() << s.traces();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
    EXPECT_TRUE(::test::wait_until([&] {
        return b_said("asked to stop") || b_said("the service's channel ended");
    })) << ::test::read_file(b_log)
        << s.traces();
}

// A recording in the service's format of `records` pictures 10 ms apart.
std::string recording_of(uint32_t records) {
    using namespace recording::test_files;
    bytes_t out = file_head(header_body(1, 0, (records - 1) * 10));
    for (uint32_t n = 0; n < records; ++n)
        add_record(out, 0, n * 10, {0x0b, 0, 0, 0, uint8_t(n)});
    return std::string(out.begin(), out.end());
}

// A recording played in the viewer's controller by A's own service: the
// page gets its player controls, the length and the playing state; paused,
// then sought to the middle, the player reports the new position; the
// viewer closes in order.
TEST(end_to_end, a_recording_plays_in_the_viewers_controller_through_a_s_service) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::temp_dir_t folder;
    const std::string path = folder.file("session.quenlix");
    ::test::write_file(path, recording_of(1000));
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    auto host = viewer(s, "", "", {"--recording=" + path});
    ASSERT_FALSE(host->wait_for("playback controls", 60000).empty()) << host->lines();
    EXPECT_EQ(host->wait_for("playback 1 ", 60000), "playback 1 9990")
        << host->lines() << s.traces();
    EXPECT_EQ(host->wait_for("playback 3 ", 10000), "playback 3 1") << host->lines();
    host->write_line("play-pause 1");
    host->write_line("play-seek 0.5");
    EXPECT_FALSE(host->wait_for("playback 0 4995", 60000).empty()) << host->lines() << s.traces();
    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
}

// The session's own screen records, saved by the viewer in the service's
// recording format, play in a new controller through A's service and end
// on the very picture the session showed last; the saved file is the
// user's alone.
TEST(end_to_end, a_sessions_saved_records_play_back_to_its_last_picture) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::temp_dir_t folder;
    const std::string path = folder.file("own.quenlix");
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    auto live = viewer(s, std::to_string(s.b().id()), b_password, {"--records"});
    ASSERT_FALSE(live->wait_for("frame ", 90000).empty()) << live->lines() << s.traces();
    live->write_line("save-records " + path);
    const std::string saved = live->wait_for("records ", 30000);
    ASSERT_EQ(saved.rfind("records saved ", 0), 0u) << live->lines();
    const std::string last_hash = saved.substr(saved.rfind(' ') + 1);
    // Saving twice never overwrites the first file.
    live->write_line("save-records " + path);
    EXPECT_EQ(live->wait_for("records ", 30000), "records not saved");
    live->write_line("close");
    EXPECT_FALSE(live->wait_for("closed", 30000).empty()) << live->lines();
    EXPECT_EQ(live->child().wait_exit_for(20000), 0) << live->lines();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto player = viewer(s, "", "", {"--recording=" + path});
    ASSERT_FALSE(player->wait_for("playback controls", 60000).empty()) << player->lines();
    bool shown = false;
    for (std::string frame; !shown && !(frame = player->wait_for("frame ", 60000)).empty();)
        shown = frame.substr(frame.rfind(' ') + 1) == last_hash;
    EXPECT_TRUE(shown) << "last live picture " << last_hash << "\n"
                       << player->lines() << s.traces();
    player->write_line("close");
    EXPECT_FALSE(player->wait_for("closed", 30000).empty()) << player->lines();
    EXPECT_EQ(player->child().wait_exit_for(20000), 0) << player->lines();
}

}  // namespace
}  // namespace session
