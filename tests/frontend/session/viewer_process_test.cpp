// The viewer's controller in a real front-end process (the viewer host)
// against the real programs: quenlix-relay, A's and B's
// "quenlix --local-service", B's service starting the real
// "quenlix --backend" on the test's Xvfb. The host reaches B by client ID
// through the relay and by IP, authenticates with B's password (given with
// the connect call, typed, or remembered as a logon token in A's
// user.conf), and its click and text arrive in windows on B's display.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/process.h"
#include "tests/frontend/session/viewer_child.h"
#include "tests/service/two_services.h"
#include "tests/session/support/backend_traces.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"
#include "tests/session/support/screen_steps.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace session {
namespace {

using service::two::b_password;
using service::two::line_child_t;
using service::two::two_services_t;

// A's user.conf, wherever the prefix puts it under A's HOME.
std::string user_conf(two_services_t& s) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(s.a().home(), error))
        if (entry.path().filename() == "user.conf")
            return entry.path().string();
    return "";
}

// Sessions B's backend `pid` reports ended in B's trace.
size_t sessions_ended(two_services_t& s, int32_t pid) {
    std::istringstream trace(s.b().trace());
    const std::string who = " " + std::to_string(pid) + " ";
    const std::string end = " ended";
    size_t n = 0;
    for (std::string line; std::getline(trace, line);)
        n += line.find(who) != std::string::npos &&
             line.find("backend_session - session ") != std::string::npos &&
             line.size() >= end.size() &&
             line.compare(line.size() - end.size(), end.size(), end) == 0;
    return n;
}

TEST(viewer_process, the_host_reaches_b_clicks_types_and_closes) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    ::test::click_window_t clicks;
    ASSERT_TRUE(clicks.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());

    const std::vector<std::string> roads = {std::to_string(s.b().id()),
                                            "127.0.0.1:" + std::to_string(s.b().port())};
    for (const std::string& road : roads) {
        SCOPED_TRACE(road);
        keys.clear();
        auto host = viewer(s, road, b_password);
        ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
        EXPECT_EQ(host->lines().find("window password"), std::string::npos) << host->lines();
        EXPECT_NE(host->lines().find("recent "), std::string::npos) << host->lines();
        // The peer's input state arrives: input allowed (bit 0) for kind 0.
        ASSERT_TRUE(::test::wait_until([&] {
            host->write_line("text abc");
            return host->wait_for("text ", 2000) == "text sent";
        })) << host->lines();
        EXPECT_TRUE(::test::wait_until([&] { return keys.text() == "abc"; }))
            << keys.text() << s.traces();

        const std::string x = std::to_string(::test::click_window_t::left + 50);
        const std::string y = std::to_string(::test::click_window_t::top + 60);
        host->write_line("pointer " + x + " " + y + " 0");
        host->write_line("pointer " + x + " " + y + " 1");
        host->write_line("pointer " + x + " " + y + " 2");
        EXPECT_EQ(clicks.wait_press(), std::make_pair(50, 60)) << s.traces();

        const int32_t viewer_pid = host->child().pid();
        const int32_t backend = ::test::last_backend(s.b());
        ASSERT_GT(backend, 0) << s.traces();
        const size_t ended = sessions_ended(s, backend);
        host->write_line("close");
        EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
        EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
        // Nothing of the session is left: the viewer and its shared memory
        // are gone, and B's backend (which stays for the next session) has
        // ended this one.
        EXPECT_TRUE(base::process_has_ended(viewer_pid));
        EXPECT_TRUE(::test::wait_until([&] {
            return ::test::shm_objects(s.a().prefix(), viewer_pid).empty();
        })) << ::test::shm_objects(s.a().prefix(), viewer_pid).front();
        EXPECT_TRUE(::test::wait_until([&] { return sessions_ended(s, backend) == ended + 1; }))
            << s.traces();
    }
}

TEST(viewer_process, the_view_shows_display_a_losslessly_after_every_drawing_step) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    Display* display = XOpenDisplay(::test::shared_xvfb().display().c_str());
    ASSERT_NE(display, nullptr);
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    ::test::temp_dir_t dir;
    const std::string png = dir.file("screen.png");
    // Fixed quality with lossless wanted, from A's user.conf: the start
    // options end at level 9 with full colour.
    auto host =
        viewer(s, std::to_string(s.b().id()), b_password,
               {"--set=qx.image.quality_adaptive=false", "--set=qx.image.quality_lossless=true"});
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    host->write_line("quality");
    EXPECT_EQ(host->wait_for("quality ", 30000), "quality 0 0 1") << host->lines();
    ASSERT_FALSE(host->wait_for("frame ", 60000).empty()) << host->lines() << s.traces();

    const auto shown_exactly = [&](const char* step) {
        long differing = -1;
        // The host writes its picture on request; a picture not written
        // yet counts as different.
        const bool equal = ::test::framebuffer_shown(
            display, png,
            [&] {
                host->write_line("png " + png);
                (void)host->wait_for("png ", 5000);
            },
            differing);
        EXPECT_TRUE(equal) << step << ": " << differing << " pixels differ\n"
                           << host->lines().substr(0, 4000) << s.traces();
    };
    shown_exactly("the display as it was");
    ASSERT_TRUE(::test::run_drawing_steps(display, QX_SCREEN_PICTURE, shown_exactly))
        << QX_SCREEN_PICTURE;

    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
    XCloseDisplay(display);
}

// Keys of the view travel through the page's forwarder and the controller
// to B's backend: typed text with Shift, a Ctrl+Alt+Shift shortcut as that
// shortcut (B is a desktop), and keys held when the view lets go of the
// keyboard or the session closes are released on B.
TEST(viewer_process, keys_of_the_view_arrive_on_b_and_none_stays_down) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    ::test::probe_t probe;
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    auto host = viewer(s, "127.0.0.1:" + std::to_string(s.b().port()), b_password);
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    // X keycode, keysym, modifier state, as GDK reports a key of the view.
    const auto key = [&](const char* code_sym_state, bool down) {
        host->write_line(std::string("key ") + code_sym_state + (down ? " down" : " up"));
        ASSERT_FALSE(host->wait_for("key ", 10000).empty()) << host->lines();
    };
    // Input is allowed once the peer says so: until then keys are refused.
    ASSERT_TRUE(::test::wait_until([&] {
        key("53 0x78 0", true);
        key("53 0x78 0", false);
        return keys.text().find('x') != std::string::npos;
    })) << host->lines()
        << s.traces();
    ASSERT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }));
    keys.clear();

    key("50 0xffe1 0", true);  // Shift
    key("43 0x68 1", true);    // h
    key("43 0x68 1", false);
    key("50 0xffe1 1", false);
    key("31 0x69 0", true);  // i
    key("31 0x69 0", false);
    // Probing presses may still arrive after the clear.
    const auto typed = [&] {
        std::string t = keys.text();
        t.erase(0, t.find_first_not_of('x'));
        return t;
    };
    EXPECT_TRUE(::test::wait_until([&] { return typed() == "Hi"; })) << keys.text() << s.traces();

    // Ctrl+Alt+Shift+T.
    key("37 0xffe3 0", true);
    key("64 0xffe9 4", true);
    key("50 0xffe1 12", true);
    key("28 0x54 13", true);
    key("28 0x54 13", false);
    key("50 0xffe1 13", false);
    key("64 0xffe9 12", false);
    key("37 0xffe3 4", false);
    const auto shortcut_seen = [&] {
        for (const ::test::key_record_t& r : keys.records())
            if (r.press && r.keycode == 28 && (r.state & 0x0d) == 0x0d)
                return true;
        return false;
    };
    EXPECT_TRUE(::test::wait_until(shortcut_seen)) << s.traces();
    EXPECT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }));

    // Held when the view loses the keyboard, then when the session closes.
    key("38 0x61 0", true);
    ASSERT_TRUE(::test::wait_until([&] { return probe.keys_down() == std::vector<int>{38}; }));
    host->write_line("release-all");
    ASSERT_FALSE(host->wait_for("keys released", 10000).empty()) << host->lines();
    EXPECT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }));
    key("39 0x73 0", true);
    ASSERT_TRUE(::test::wait_until([&] { return probe.keys_down() == std::vector<int>{39}; }));
    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
    EXPECT_TRUE(::test::wait_until([&] { return probe.keys_down().empty(); }));
}

// The view types on a German layout while B's display is American: the
// keys travel as characters, so the accent key and the letter after it
// arrive on B as one composed "é", and "z" stays "z" although B's key in
// that place is "y".
TEST(viewer_process, keys_of_a_different_layout_arrive_as_their_characters) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    auto host = viewer(s, "127.0.0.1:" + std::to_string(s.b().port()), b_password, {"--layout=de"});
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    const auto key = [&](const char* code_sym_state, bool down) {
        host->write_line(std::string("key ") + code_sym_state + (down ? " down" : " up"));
        ASSERT_FALSE(host->wait_for("key ", 10000).empty()) << host->lines();
    };
    const auto type = [&](const char* code_sym_state) {
        key(code_sym_state, true);
        key(code_sym_state, false);
    };
    // Until input is allowed and both layouts are known, the German "z"
    // arrives as B's "y" or not at all.
    ASSERT_TRUE(::test::wait_until([&] {
        type("29 0x7a 0");
        return keys.text().find('z') != std::string::npos;
    })) << keys.text()
        << host->lines() << s.traces();
    const size_t from = keys.text().size();
    type("21 0xfe51 0");  // the acute accent, a dead key on this layout
    type("26 0x65 0");    // e
    type("53 0x78 0");    // x
    // A probing "z" may still arrive after the count.
    const auto typed = [&] {
        std::string t = keys.text().substr(from);
        t.erase(0, t.find_first_not_of('z'));
        return t;
    };
    EXPECT_TRUE(::test::wait_until([&] { return typed().find('x') != std::string::npos; }))
        << keys.text() << host->lines() << s.traces();
    EXPECT_EQ(typed(), "\u00e9x") << host->lines() << s.traces();
    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
}

// The viewer's own display V has a German keyboard; keys typed there by
// XTest go through the host's window, its forwarder and the controller to
// B's American display: letters of the German layout, a composed accent,
// a circumflex alone (accent and space) and a broken sequence (accent and
// x: the accent is lost) all arrive as the characters typed; in keyboard
// mode 1 keys travel by their place instead.
TEST(viewer_process, keys_typed_on_the_viewers_german_display_arrive_as_typed) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::xvfb_server_t v;
    ASSERT_TRUE(v.running()) << v.error();
    {
        ::test::child_process_t layout({"/usr/bin/setxkbmap", "-display", v.display(), "de"});
        ASSERT_EQ(layout.wait_exit_for(30000), 0);
    }
    Display* vd = XOpenDisplay(v.display().c_str());
    ASSERT_NE(vd, nullptr);
    ::test::key_recorder_t keys;
    ASSERT_TRUE(keys.ok());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    auto host = viewer(s, "127.0.0.1:" + std::to_string(s.b().port()), b_password,
                       {"--layout=de", "--keyboard-display=" + v.display()});
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    // The window may have the focus before the session runs.
    ASSERT_TRUE(::test::wait_until([&] {
        return host->lines().find("keyboard ready") != std::string::npos;
    })) << host->lines();
    // One key of V's layout, with Shift when asked.
    const auto type = [&](KeySym sym, bool shift = false) {
        const KeyCode shift_code = XKeysymToKeycode(vd, XK_Shift_L);
        const KeyCode code = XKeysymToKeycode(vd, sym);
        ASSERT_NE(code, 0) << sym;
        if (shift)
            XTestFakeKeyEvent(vd, shift_code, True, CurrentTime);
        XTestFakeKeyEvent(vd, code, True, CurrentTime);
        XTestFakeKeyEvent(vd, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(vd, shift_code, False, CurrentTime);
        XSync(vd, False);
    };
    // Until input is allowed and both layouts are known, V's "z" arrives
    // as B's "y" or not at all.
    ASSERT_TRUE(::test::wait_until([&] {
        type(XK_z);
        return keys.text().find('z') != std::string::npos;
    })) << keys.text()
        << host->lines() << s.traces();
    const size_t from = keys.text().size();
    type(XK_g, true);
    for (KeySym k : {XK_r, XK_udiaeresis, XK_ssharp, XK_e, XK_dead_acute, XK_e, XK_dead_circumflex,
                     XK_a, XK_dead_circumflex, XK_space, XK_dead_acute, XK_x})
        type(k);
    type(XK_period);
    const auto typed = [&] {
        std::string t = keys.text().substr(from);
        t.erase(0, t.find_first_not_of('z'));
        return t;
    };
    EXPECT_TRUE(::test::wait_until([&] { return typed().find('.') != std::string::npos; }))
        << keys.text() << host->lines() << s.traces();
    EXPECT_EQ(typed(), "Gr\u00fc\u00dfe\u00e9\u00e2^x.") << host->lines() << s.traces();

    // Keys as they are: V's z key is B's y.
    host->write_line("keyboard-mode 1");
    ASSERT_EQ(host->wait_for("keyboard mode", 10000), "keyboard mode 1") << host->lines();
    const size_t before = keys.text().size();
    type(XK_z);
    EXPECT_TRUE(::test::wait_until([&] { return keys.text().size() > before; })) << keys.text();
    EXPECT_EQ(keys.text().substr(before), "y") << host->lines();
    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
    XCloseDisplay(vd);
}

TEST(viewer_process, a_wrong_password_ends_with_5_3_on_the_window) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());

    // Given with the call, then typed: every attempt fails.
    {
        auto host = viewer(s, "127.0.0.1:" + std::to_string(s.b().port()), "Not-The-Password");
        std::string line;
        for (int i = 0; i < 10; ++i) {
            line = host->wait_for("window ", 90000);
            if (line.rfind("window password", 0) == 0)
                host->write_line("password Still-Not-It");
            else if (line.rfind("window state 6", 0) == 0 || line.empty())
                break;
        }
        EXPECT_EQ(line, "window state 6 5 3") << host->lines() << s.traces();
        host->write_line("close");
        EXPECT_EQ(host->child().wait_exit_for(30000), 0) << host->lines();
    }
}

TEST(viewer_process, a_typed_password_is_remembered_as_a_logon_token) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    two_services_t s(false, false, false, ::test::shared_xvfb().display());
    ASSERT_TRUE(s.ready());
    const std::string b = std::to_string(s.b().id());

    // Typed with "remember": the service's logon token lands in A's user.conf.
    {
        auto host = viewer(s, b, "");
        ASSERT_FALSE(host->wait_for("window password", 90000).empty())
            << host->lines() << s.traces();
        host->write_line(std::string("password ") + b_password + " remember");
        ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
        host->write_line("close");
        EXPECT_EQ(host->child().wait_exit_for(30000), 0) << host->lines();
    }
    const std::string conf = user_conf(s);
    ASSERT_FALSE(conf.empty());
    EXPECT_NE(::test::read_file(conf).find("qx.vexnet.auth_tokens="), std::string::npos)
        << ::test::read_file(conf);
    struct stat st {};
    ASSERT_EQ(stat(conf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next session logs in with the token: no prompt.
    {
        auto host = viewer(s, b, "");
        ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
        EXPECT_EQ(host->lines().find("window password"), std::string::npos) << host->lines();
        host->write_line("close");
        EXPECT_EQ(host->child().wait_exit_for(30000), 0) << host->lines();
    }
}

}  // namespace
}  // namespace session
