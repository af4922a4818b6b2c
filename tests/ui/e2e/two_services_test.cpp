// The real front end between two services, driven as a user drives it:
// A's `quenlix --frontend` on the viewer's display V, B's real backend on
// the controlled display C, the relay between them and every process of
// both sides as an unprivileged user. Keys and clicks go in through XTest
// on V; what arrives is read on C by a recording window covering C's
// screen with a colour no widget uses, so the view on V shows it too.
// Every step saves e2e-<step>.png of V's main window (B's accept window
// and page are saved from C).
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/time_format.h"
#include "prot/controller_packets.h"
#include "service/platform/sys_info.h"
#include "tests/app/cli_fixture.h"
#include "tests/discovery/wol_fixture.h"
#include "tests/service/two_services.h"
#include "tests/session/tunnel/loopback_sockets.h"
#include "tests/support/child_process.h"
#include "tests/support/screen_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/e2e/gui_role.h"

// After gtest: Xlib's macros would break its headers.
#include "tests/ui/e2e/x_screen.h"

#include "tests/session/support/accept_buttons.h"

namespace {

using service::two::b_password;
using service::two::side_t;
using service::two::two_services_t;

// The user every GUI role accepts; Xvfb without -auth lets it in.
constexpr uid_t nobody = 65534;
// The recording window's colour on C, 0xRRGGBB.
constexpr uint32_t pattern = 0xd02090;

using ::test::windows_named;
using ::test::e2e::find_named;
using ::test::e2e::grab;
using ::test::e2e::hands_t;
using ::test::e2e::mapped_t;
using ::test::e2e::read_map;
using ::test::e2e::rect_t;
using ::test::e2e::shot_t;
using ::test::e2e::texts_of;

void save_png(const shot_t& shot, const std::string& name) {
    ::test::e2e::save_png(shot, QX_UI_SCREENSHOT_DIR, name);
}

// A client on C, a window over the whole screen in the pattern colour
// holding the keyboard, that records the text typed and the clicks.
class recording_client_t {
public:
    explicit recording_client_t(const std::string& display) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_)
            return;
        const int screen = DefaultScreen(d_);
        window_ = XCreateSimpleWindow(d_, RootWindow(d_, screen), 0, 0,
                                      unsigned(DisplayWidth(d_, screen)),
                                      unsigned(DisplayHeight(d_, screen)), 0, 0, pattern);
        XSelectInput(d_, window_, KeyPressMask | ButtonPressMask | StructureNotifyMask);
        XMapWindow(d_, window_);
        XSync(d_, False);
        if (pipe(stop_pipe_) != 0)
            stop_pipe_[0] = stop_pipe_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~recording_client_t() {
        if (!d_)
            return;
        stop_ = true;
        if (stop_pipe_[1] >= 0)
            (void)!write(stop_pipe_[1], "x", 1);
        thread_.join();
        for (int fd : stop_pipe_)
            if (fd >= 0)
                close(fd);
        XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    std::string text() const {
        std::lock_guard hold(lock_);
        return text_;
    }
    std::vector<std::pair<int, int>> clicks() const {
        std::lock_guard hold(lock_);
        return clicks_;
    }
    std::string said() const {
        std::lock_guard hold(lock_);
        return lines_;
    }

private:
    void run() {
        bool focused = false;
        while (!stop_) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                std::lock_guard hold(lock_);
                if (e.type == MapNotify && !focused) {
                    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
                    focused = true;
                } else if (e.type == KeyPress) {
                    char buffer[8] = {};
                    KeySym sym = 0;
                    const int n = XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
                    text_.append(buffer, size_t(std::max(n, 0)));
                    lines_ += "key " + std::string(buffer, size_t(std::max(n, 0))) + "\n";
                } else if (e.type == ButtonPress) {
                    clicks_.emplace_back(e.xbutton.x, e.xbutton.y);
                    lines_ += "click " + std::to_string(e.xbutton.x) + " " +
                              std::to_string(e.xbutton.y) + "\n";
                }
            }
            XFlush(d_);
            // Until the X server sends something or the test ends.
            pollfd wait[2] = {{ConnectionNumber(d_), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            (void)poll(wait, stop_pipe_[0] >= 0 ? 2 : 1, -1);
        }
    }

    Display* d_ = nullptr;
    Window window_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int stop_pipe_[2] = {-1, -1};
    mutable std::mutex lock_;
    std::string text_, lines_;
    std::vector<std::pair<int, int>> clicks_;
};

// Both sides' processes as `nobody`, the controlled side's backend on C.
void hand_to_nobody(side_t& side) { ASSERT_TRUE(side.run_as(nobody)); }

class two_services_frontend_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the sides run as another user, which needs root";
        QX_REQUIRE_XVFB(c_);
        QX_REQUIRE_XVFB(v_);
        vd_ = XOpenDisplay(v_.display().c_str());
        ASSERT_NE(vd_, nullptr);
        chmod(logs_.path().c_str(), 0755);
    }
    void TearDown() override {
        if (vd_)
            XCloseDisplay(vd_);
    }

    // A's front end on V, as A's user.
    std::unique_ptr<::test::child_process_t> start_frontend(two_services_t& s,
                                                            const std::string& name) {
        ::test::child_options_t o =
            ::test::e2e::gui_role_options(s.a().options(), v_.display(), logs_, name);
        // In A's home: the front end runs as A's user.
        o.env.push_back("QX_UI_WIDGET_MAP=" + map_of(s, name));
        return std::make_unique<::test::child_process_t>(
            s.a().command({app::test::quenlix_path(), "--frontend"}), o);
    }
    // Where the front end `name` writes its widget map.
    static std::string map_of(two_services_t& s, const std::string& name) {
        return s.a().home() + "/" + name + ".map";
    }
    std::string front_errors(const std::string& name) const {
        return "--- " + name + " standard error:\n" + ::test::read_file(logs_.file(name + ".err"));
    }
    // B's ID typed into the bar of the main window `w`, then B's password
    // into its prompt: the view of C's desktop, empty when it never came.
    rect_t open_session_to_b(two_services_t& s, hands_t& hands, const rect_t& w) {
        hands.click(w.x + w.width / 2, w.y + 20);
        hands.type(std::to_string(s.b().id()));
        hands.key(XK_Return);
        if (!s.a().wait_for_trace("session.auth - authentication")) {
            ADD_FAILURE() << "no password prompt\n" << s.traces() << front_errors("front");
            return {};
        }
        // The prompt takes keys once it is drawn.
        if (!settled(w))
            ADD_FAILURE() << "the prompt kept changing";
        hands.move(w.x + w.width / 2, w.y + w.height / 2);
        hands.type(b_password);
        hands.key(XK_Return);
        rect_t view;
        if (!::test::wait_until(
                [&] {
                    view = grab(vd_, w).box_of(pattern);
                    return view.width > w.width / 2 && view.height > w.height / 2;
                },
                90000)) {
            ADD_FAILURE() << "C's desktop never showed\n" << s.traces() << front_errors("front");
            return {};
        }
        return view;
    }
    // The place of the widget `name` in the front end's map once it is
    // shown (wider than the 1 pixel of a hidden one); empty when it never
    // was.
    mapped_t named(two_services_t& s, const std::string& name) {
        mapped_t found;
        if (!::test::wait_until([&] {
                found = find_named(read_map(map_of(s, "front")), name);
                return found.width > 1 && found.height > 0;
            }))
            ADD_FAILURE() << name << " never shown\n"
                          << ::test::read_file(map_of(s, "front")) << s.traces();
        return found;
    }
    rect_t main_window() { return ::test::e2e::wait_main_window(vd_); }
    // A's front end in a session with B and the bar's status icon
    // clicked: the front end, null after a failure; `icon` is where it
    // was. Hidden outside session mode, the icon keeps a width of 1.
    std::unique_ptr<::test::child_process_t> click_status_icon(two_services_t& s, hands_t& hands,
                                                               mapped_t& icon) {
        auto front = start_frontend(s, "front");
        const rect_t w = front->started() ? main_window() : rect_t();
        if (w.empty() || open_session_to_b(s, hands, w).empty()) {
            ADD_FAILURE() << "no session with B\n" << front_errors("front");
            return nullptr;
        }
        icon = named(s, "session_status_icon");
        if (icon.width <= 1) {
            ADD_FAILURE() << "no status icon";
            return nullptr;
        }
        save_png(grab(vd_, {0, 0, 0, DisplayWidth(vd_, DefaultScreen(vd_)),
                            DisplayHeight(vd_, DefaultScreen(vd_))}),
                 "e2e-status-icon");
        hands.click(icon.x + icon.width / 2, icon.y + icon.height / 2);
        return front;
    }
    // The status popover's window once `ready` holds for it.
    rect_t status_popup(const std::function<bool(const rect_t&)>& ready) {
        rect_t popup;
        EXPECT_TRUE(::test::wait_until([&] {
            const std::vector<rect_t> shown = windows_named(vd_, "Session status");
            if (shown.empty())
                return false;
            popup = shown.front();
            return ready(popup);
        })) << popup.width
            << "x" << popup.height;
        return popup;
    }
    // Drawn once two grabs a moment apart agree.
    bool settled(const rect_t& window) { return ::test::e2e::wait_settled(vd_, window); }
    void shot(const rect_t& window, const std::string& step) {
        save_png(grab(vd_, window), "e2e-" + step);
    }

    // Larger than the view on V: the view scales C down.
    static constexpr int c_width = 1280, c_height = 1024;
    ::test::xvfb_server_t c_{c_width, c_height};
    ::test::xvfb_server_t v_{1200, 900};
    ::test::temp_dir_t logs_;
    Display* vd_ = nullptr;
};

// How often `text` occurs in `trace`.
size_t occurrences(const std::string& trace, const std::string& text) {
    size_t n = 0;
    for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1))
        ++n;
    return n;
}

// The text keys of the last dialog A's session page put up ("<title>:
// <message>"), as its log names them; "" before any.
std::string last_dialog(const std::string& trace) {
    static const std::string tag = "session_window - dialog ";
    const size_t at = trace.rfind(tag);
    if (at == std::string::npos)
        return "";
    const size_t from = at + tag.size();
    const size_t end = trace.find('\n', from);
    std::string line =
        trace.substr(from, end == std::string::npos ? std::string::npos : end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Every side as `nobody`; B keeps no access password: its local user is
// the only way in. The stored password keys are emptied by later lines of
// B's service.conf (the last line of a key holds).
void b_without_password(side_t& side) {
    hand_to_nobody(side);
    if (side.name() != "B")
        return;
    std::istringstream lines(side.file("service.conf"));
    std::vector<std::string> keys;
    for (std::string line; std::getline(lines, line);) {
        const std::string key = line.substr(0, line.find('='));
        const bool profile_password = key.size() > 4 && key.compare(key.size() - 4, 4, ".pwd") == 0;
        if (profile_password || key == "qx.vexnet.pwd_hash")
            keys.push_back(key);
    }
    ASSERT_FALSE(keys.empty()) << side.file("service.conf");
    for (const std::string& key : keys)
        side.append_setting("service.conf", key + "=");
}

TEST_F(two_services_frontend_test_t, a_user_reaches_b_through_the_main_window_and_closes_the_tab) {
    recording_client_t recorder(c_.display());
    ASSERT_TRUE(recorder.ok());
    two_services_t s(false, false, false, c_.display(), "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    hands_t hands(vd_);
    const std::string b_id = std::to_string(s.b().id());

    // The main window with its bar and address entry.
    auto front = start_frontend(s, "front");
    ASSERT_TRUE(front->started());
    const rect_t w = main_window();
    ASSERT_FALSE(w.empty()) << front_errors("front");
    ASSERT_TRUE(settled(w));
    shot(w, "main");

    // B's ID into the bar's address entry, Return: B asks for its
    // password, in a dialog on the new session tab.
    hands.click(w.x + w.width / 2, w.y + 20);
    hands.type(b_id);
    hands.key(XK_Return);
    ASSERT_TRUE(s.a().wait_for_trace("session.auth - authentication"))
        << s.traces() << front_errors("front");
    ASSERT_TRUE(settled(w));
    shot(w, "password");

    // The password, Return: the tab shows C's desktop, the recording
    // window's colour over most of the view.
    hands.move(w.x + w.width / 2, w.y + w.height / 2);
    hands.type(b_password);
    hands.key(XK_Return);
    rect_t view;
    ASSERT_TRUE(::test::wait_until(
        [&] {
            view = grab(vd_, w).box_of(pattern);
            return view.width > w.width / 2 && view.height > w.height / 2;
        },
        90000))
        << s.traces() << front_errors("front");
    shot(w, "remote");

    // A click and "hello" typed into the view reach the recording window
    // on C. The click goes where the view shows the pattern near its
    // top-left corner, clear of B's own page in the middle of C.
    const int click_x = view.x + 60, click_y = view.y + 50;
    ASSERT_TRUE(shot_t::near(grab(vd_, w).at(click_x, click_y), pattern, 24));
    hands.click(w.x + click_x, w.y + click_y);
    ASSERT_TRUE(::test::wait_until([&] { return !recorder.clicks().empty(); }))
        << recorder.said() << s.traces() << front_errors("front");
    // C is larger than the view, which shows it scaled down whole: the
    // click lands on C at the point it showed, within a pixel's rounding.
    ASSERT_LT(view.width, c_width);
    const std::pair<int, int> expected{60 * c_width / view.width, 50 * c_height / view.height};
    const std::pair<int, int> landed = recorder.clicks().front();
    EXPECT_NEAR(landed.first, expected.first, 2) << recorder.said();
    EXPECT_NEAR(landed.second, expected.second, 2) << recorder.said();
    hands.type("hello");
    EXPECT_TRUE(::test::wait_until([&] { return recorder.text() == "hello"; }))
        << recorder.said() << s.traces() << front_errors("front");
    shot(w, "input");

    // A small window on V takes the keyboard, as the chat window or any
    // other program would: a window mapped on C meanwhile, and its going,
    // still show in the view.
    {
        Window focus_before = 0;
        int revert_before = 0;
        XGetInputFocus(vd_, &focus_before, &revert_before);
        const int vs = DefaultScreen(vd_);
        const Window elsewhere =
            XCreateSimpleWindow(vd_, RootWindow(vd_, vs), DisplayWidth(vd_, vs) - 40,
                                DisplayHeight(vd_, vs) - 30, 40, 30, 0, 0, 0);
        XMapRaised(vd_, elsewhere);
        XSync(vd_, False);
        ASSERT_TRUE(::test::wait_until([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(vd_, elsewhere, &a) && a.map_state == IsViewable;
        }));
        XSetInputFocus(vd_, elsewhere, RevertToPointerRoot, CurrentTime);
        XSync(vd_, False);
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(vd_, &focused, &revert);
        ASSERT_EQ(focused, elsewhere);

        Display* cd = XOpenDisplay(c_.display().c_str());
        ASSERT_NE(cd, nullptr);
        // On C's top-left, clear of B's page in the middle.
        constexpr uint32_t patch_colour = 0x10e040;
        constexpr int patch_w = 320, patch_h = 240;
        const Window patch = XCreateSimpleWindow(cd, RootWindow(cd, DefaultScreen(cd)), 40, 40,
                                                 patch_w, patch_h, 0, 0, patch_colour);
        XMapRaised(cd, patch);
        XSync(cd, False);
        rect_t shown;
        EXPECT_TRUE(::test::wait_until(
            [&] {
                shown = grab(vd_, w).box_of(patch_colour);
                return shown.width > patch_w * view.width / c_width / 2 &&
                       shown.height > patch_h * view.height / c_height / 2;
            },
            30000))
            << shown.width << "x" << shown.height << s.traces() << front_errors("front");
        shot(w, "focus-elsewhere");
        XDestroyWindow(cd, patch);
        XCloseDisplay(cd);
        EXPECT_TRUE(
            ::test::wait_until([&] { return grab(vd_, w).box_of(patch_colour).empty(); }, 30000))
            << s.traces();

        XDestroyWindow(vd_, elsewhere);
        XSetInputFocus(vd_, focus_before, revert_before, CurrentTime);
        XSync(vd_, False);
    }

    // The session tab closed: A back at New Session, the picture gone.
    hands.click(w.x + 105, w.y + 22);
    EXPECT_TRUE(s.a().wait_for_trace("main_window - session page released")) << s.traces();
    EXPECT_TRUE(::test::wait_until([&] { return grab(vd_, w).box_of(pattern).empty(); }));
    ASSERT_TRUE(settled(w));
    shot(w, "closed");

    // Again, with the remembered password: the picture comes back.
    hands.click(w.x + w.width / 2, w.y + 20);
    hands.key(XK_End);
    for (int i = 0; i < 20; ++i)
        hands.key(XK_BackSpace);
    hands.type(b_id);
    hands.key(XK_Return);
    ASSERT_TRUE(::test::wait_until(
        [&] {
            const rect_t shown = grab(vd_, w).box_of(pattern);
            return shown.width > w.width / 2 && shown.height > w.height / 2;
        },
        90000))
        << s.traces() << front_errors("front");
    shot(w, "again");

    // A second ID while the session runs: a second front-end process.
    const size_t fronts = occurrences(s.a().trace(), "starting as --frontend");
    hands.click(w.x + w.width / 2, w.y + 20);
    hands.key(XK_Return);
    EXPECT_TRUE(::test::wait_until([&] {
        return occurrences(s.a().trace(), "starting as --frontend") > fronts;
    })) << s.traces();
    EXPECT_TRUE(::test::wait_until([&] { return windows_named(vd_, "Quenlix").size() >= 2; }))
        << s.traces();
    shot(w, "second");
    // It connects in its own window; it goes now, so the first window is
    // the one on top again.
    const std::string trace = s.a().trace();
    const size_t at = trace.rfind("starting as --frontend (pid ");
    ASSERT_NE(at, std::string::npos);
    const pid_t second = pid_t(std::stol(trace.substr(at + 28)));
    ASSERT_GT(second, 0);
    ASSERT_EQ(kill(second, SIGTERM), 0);
    EXPECT_TRUE(::test::wait_until([&] { return windows_named(vd_, "Quenlix").size() == 1; }));

    // The first session kept its tab through the hand-off; closing it
    // still returns to New Session.
    // (Uncovered, the view draws the picture again.)
    ASSERT_TRUE(::test::wait_until([&] { return !grab(vd_, w).box_of(pattern).empty(); }));
    const size_t released = occurrences(s.a().trace(), "main_window - session page released");
    hands.click(w.x + 105, w.y + 22);
    EXPECT_TRUE(::test::wait_until([&] {
        return occurrences(s.a().trace(), "main_window - session page released") > released;
    })) << s.traces();
    EXPECT_TRUE(::test::wait_until([&] { return grab(vd_, w).box_of(pattern).empty(); }));
    ASSERT_TRUE(settled(w));
    shot(w, "closed-after-second");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// B's profile asks its local user and B has an access password: A's
// page asks for the password or the local user's confirmation, A's user
// types none, B's accept window on C shows the request, and the local
// user's Accept starts the session that A's tab then shows; a request
// made again after the tab was closed is asked again.
TEST_F(two_services_frontend_test_t, bs_local_user_accepts_each_request_in_the_window_on_c) {
    Display* cd = XOpenDisplay(c_.display().c_str());
    ASSERT_NE(cd, nullptr);
    struct closer_t {
        Display* d;
        ~closer_t() { XCloseDisplay(d); }
    } close_c{cd};
    recording_client_t recorder(c_.display());
    ASSERT_TRUE(recorder.ok());
    two_services_t s(false, false, false, c_.display(), "qx.security.interactive_access=0\n",
                     nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    hands_t hands(vd_);

    auto front = start_frontend(s, "front");
    ASSERT_TRUE(front->started());
    const rect_t w = main_window();
    ASSERT_FALSE(w.empty()) << front_errors("front");
    hands.click(w.x + w.width / 2, w.y + 20);
    hands.type(std::to_string(s.b().id()));
    hands.key(XK_Return);

    ::test::spot_t accept;
    const bool asked = ::test::wait_until(
        [&] {
            accept = ::test::colour_spot(cd, ::test::accept_button_colour);
            return accept.found();
        },
        90000);
    save_png(grab(cd, {0, 0, 0, c_width, c_height}), "e2e-accept-request");
    ASSERT_TRUE(asked) << s.traces() << front_errors("front");
    // Either way in is offered: B's password or its user's confirmation.
    ASSERT_TRUE(::test::wait_until([&] {
        return last_dialog(s.a().trace()) == "qx.dlg.passwd.title: qx.dlg.passwd.msg";
    })) << s.traces();
    shot(w, "password-or-confirmation");
    // Nothing of C is shown before the local user decides.
    EXPECT_TRUE(grab(vd_, w).box_of(pattern).empty());

    ::test::xtest_click_at(cd, accept);
    // The pointer leaves the button: resting there, it would paint the
    // next request's Accept in its hover colour.
    XTestFakeMotionEvent(cd, -1, 2, 2, CurrentTime);
    XFlush(cd);
    rect_t view;
    ASSERT_TRUE(::test::wait_until(
        [&] {
            view = grab(vd_, w).box_of(pattern);
            return view.width > w.width / 2 && view.height > w.height / 2;
        },
        90000))
        << s.traces() << front_errors("front");
    shot(w, "accepted");
    // B's page during the session: no Accept left to press.
    EXPECT_TRUE(::test::wait_until([&] {
        return !::test::colour_spot(cd, ::test::accept_button_colour).found();
    })) << s.traces();
    save_png(grab(cd, {0, 0, 0, c_width, c_height}), "e2e-b-page");

    // The tab closed, then the same request again: B's local user is
    // asked anew.
    hands.click(w.x + 105, w.y + 22);
    ASSERT_TRUE(s.a().wait_for_trace("main_window - session page released")) << s.traces();
    ASSERT_TRUE(::test::wait_until([&] { return grab(vd_, w).box_of(pattern).empty(); }));
    hands.click(w.x + w.width / 2, w.y + 20);
    hands.key(XK_End);
    for (int i = 0; i < 20; ++i)
        hands.key(XK_BackSpace);
    hands.type(std::to_string(s.b().id()));
    hands.key(XK_Return);
    const bool asked_again = ::test::wait_until(
        [&] {
            accept = ::test::colour_spot(cd, ::test::accept_button_colour);
            return accept.found();
        },
        90000);
    save_png(grab(cd, {0, 0, 0, c_width, c_height}), "e2e-accept-again");
    ASSERT_TRUE(asked_again) << s.traces() << front_errors("front");
    ::test::xtest_click_at(cd, accept);
    EXPECT_TRUE(::test::wait_until(
        [&] {
            view = grab(vd_, w).box_of(pattern);
            return view.width > w.width / 2 && view.height > w.height / 2;
        },
        90000))
        << s.traces() << front_errors("front");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// B's real tray on C, where trayer is the notification area: the icon is
// embedded at the right end of trayer's panel while B's service runs.
TEST_F(two_services_frontend_test_t, bs_tray_icon_is_embedded_on_c) {
    Display* cd = XOpenDisplay(c_.display().c_str());
    ASSERT_NE(cd, nullptr);
    struct closer_t {
        Display* d;
        ~closer_t() { XCloseDisplay(d); }
    } close_c{cd};
    ::test::child_options_t quiet;
    quiet.replace_env = true;
    quiet.env = {"DISPLAY=" + c_.display(), "PATH=/usr/bin:/bin", "HOME=" + logs_.path()};
    quiet.output_file = logs_.file("trayer.out");
    quiet.error_file = logs_.file("trayer.err");
    ::test::child_process_t trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right"}, quiet);
    ASSERT_TRUE(trayer.started());
    two_services_t s(false, false, false, c_.display(), "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    // One tray per user: B's stand-in, which let B's service start, makes
    // room for the real one.
    s.b().tray().child().close_input();
    ASSERT_EQ(s.b().tray().child().wait_exit_for(::test::wait_ceiling_ms), 0);

    const ::test::child_options_t o =
        ::test::e2e::gui_role_options(s.b().options(), "", logs_, "tray");
    ::test::child_process_t tray(s.b().command({app::test::quenlix_path(), "--tray"}), o);
    ::test::x_window_t icon;
    const bool embedded = ::test::wait_until(
        [&] { return ::test::find_embedded_icon(cd, DefaultRootWindow(cd), "Quenlix", icon); });
    // Embedded, then drawn: the icon's square is more than the panel's grey.
    const bool drawn = embedded && ::test::wait_until([&] {
                           const shot_t square = grab(cd, icon);
                           const uint32_t panel = grab(cd, {0, icon.x - 4, icon.y, 1, 1}).at(0, 0);
                           for (uint32_t p : square.pixels)
                               if (!shot_t::near(p, panel, 24))
                                   return true;
                           return false;
                       });
    save_png(grab(cd, {0, c_width - 300, 0, 300, 60}), "e2e-tray");
    EXPECT_TRUE(drawn);
    ASSERT_TRUE(embedded) << s.traces() << ::test::read_file(logs_.file("tray.err"))
                          << "--- trayer:\n"
                          << ::test::read_file(logs_.file("trayer.err"));
    EXPECT_GT(icon.x, c_width - 100);
    EXPECT_LT(icon.y, 30);
    // The real tray took the stand-in's place at the service too: its
    // channel serves the sessions.
    EXPECT_TRUE(s.b().wait_for_trace("tray services - serving the sessions")) << s.traces();
    tray.kill(SIGTERM);
    (void)tray.wait_exit_for(::test::wait_ceiling_ms);
    trayer.kill(SIGTERM);
}

// B asks its local user and keeps no password, so nothing can be typed on
// A: A's page shows the waiting notice, never a password prompt, until
// B's user answers. A refusal shows A that the request was rejected; the
// request made again waits again, and an Accept then starts the session.
TEST_F(two_services_frontend_test_t, without_bs_password_a_waits_until_bs_user_answers) {
    Display* cd = XOpenDisplay(c_.display().c_str());
    ASSERT_NE(cd, nullptr);
    struct closer_t {
        Display* d;
        ~closer_t() { XCloseDisplay(d); }
    } close_c{cd};
    recording_client_t recorder(c_.display());
    ASSERT_TRUE(recorder.ok());
    two_services_t s(false, false, false, c_.display(), "qx.security.interactive_access=0\n",
                     nobody, b_without_password);
    ASSERT_TRUE(s.ready());
    hands_t hands(vd_);
    const std::string b_id = std::to_string(s.b().id());
    const std::string waiting = "qx.dlg.wait_for_accept.title: qx.dlg.wait_for_accept.msg";
    auto front = start_frontend(s, "front");
    ASSERT_TRUE(front->started());
    const rect_t w = main_window();
    ASSERT_FALSE(w.empty()) << front_errors("front");

    // A request typed into the bar; true once B's accept window shows it.
    ::test::spot_t button;
    const auto request = [&](uint32_t colour, const std::string& shot_name) {
        hands.click(w.x + w.width / 2, w.y + 20);
        hands.key(XK_End);
        for (int i = 0; i < 20; ++i)
            hands.key(XK_BackSpace);
        hands.type(b_id);
        hands.key(XK_Return);
        const bool shown = ::test::wait_until(
            [&] {
                button = ::test::colour_spot(cd, colour);
                return button.found();
            },
            90000);
        save_png(grab(cd, {0, 0, 0, c_width, c_height}), "e2e-" + shot_name);
        return shown;
    };

    // Refused: A learns it from its page; nothing of C was shown.
    ASSERT_TRUE(request(::test::dismiss_button_colour, "refuse-request"))
        << s.traces() << front_errors("front");
    ASSERT_TRUE(::test::wait_until([&] { return last_dialog(s.a().trace()) == waiting; }))
        << s.traces();
    ASSERT_TRUE(settled(w));
    shot(w, "waiting-notice");
    const shot_t waiting_shot = grab(vd_, w);
    EXPECT_TRUE(waiting_shot.box_of(pattern).empty());
    ::test::xtest_click_at(cd, button);
    XTestFakeMotionEvent(cd, -1, 2, 2, CurrentTime);
    XFlush(cd);
    ASSERT_TRUE(::test::wait_until([&] {
        return last_dialog(s.a().trace()) ==
               "qx.dlg.closed.rejected.title: qx.dlg.closed.rejected.message";
    })) << s.traces();
    // The notice gives way to the refusal on the screen too.
    ASSERT_TRUE(::test::wait_until([&] { return grab(vd_, w).pixels != waiting_shot.pixels; }));
    ASSERT_TRUE(settled(w));
    shot(w, "rejected");
    EXPECT_TRUE(grab(vd_, w).box_of(pattern).empty());

    // The tab closed, the same request again: it waits again, and the
    // local user's Accept starts the session A's tab then shows.
    hands.click(w.x + 105, w.y + 22);
    ASSERT_TRUE(s.a().wait_for_trace("main_window - session page released")) << s.traces();
    ASSERT_TRUE(request(::test::accept_button_colour, "accept-after-refusal"))
        << s.traces() << front_errors("front");
    ASSERT_TRUE(::test::wait_until([&] { return last_dialog(s.a().trace()) == waiting; }))
        << s.traces();
    ::test::xtest_click_at(cd, button);
    XTestFakeMotionEvent(cd, -1, 2, 2, CurrentTime);
    XFlush(cd);
    EXPECT_TRUE(::test::wait_until(
        [&] {
            const rect_t view = grab(vd_, w).box_of(pattern);
            return view.width > w.width / 2 && view.height > w.height / 2;
        },
        90000))
        << s.traces() << front_errors("front");
    shot(w, "accepted-without-password");
    // No password was ever asked of A's user.
    EXPECT_EQ(s.a().trace().find("dialog qx.dlg.passwd.title"), std::string::npos) << s.traces();

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// A click on the session's status icon opens the popover, which asks B
// for its system information: B's backend answers with what its collector
// read of this machine, and the popover's first row names the same
// operating system the collector finds when run here. The bar shows the
// icon only in session mode, which the page enters when it hears of its
// session's state.
TEST_F(two_services_frontend_test_t, the_status_popover_lists_what_bs_collector_read) {
    recording_client_t recorder(c_.display());
    ASSERT_TRUE(recorder.ok());
    two_services_t s(false, false, false, c_.display(), "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    hands_t hands(vd_);
    mapped_t icon;
    auto front = click_status_icon(s, hands, icon);
    ASSERT_TRUE(front);
    const int screen_w = DisplayWidth(vd_, DefaultScreen(vd_));
    const int screen_h = DisplayHeight(vd_, DefaultScreen(vd_));
    static const std::string tag = "the peer's system information shown: ";
    ASSERT_TRUE(s.a().wait_for_trace(tag))
        << s.traces() << front_errors("front") << ::test::read_file(map_of(s, "front"));
    // The answer makes the popup tall enough for the section, below the
    // icon; photographed once it is.
    const rect_t popup = status_popup([](const rect_t& r) { return r.height == 540; });
    // At least as wide as its columns ask, and on the screen whole.
    EXPECT_GE(popup.width, 850);
    EXPECT_GE(popup.y, icon.y + icon.height);
    ASSERT_LE(popup.x + popup.width, screen_w);
    ASSERT_TRUE(settled(popup));
    save_png(grab(vd_, {0, 0, 0, screen_w, screen_h}), "e2e-status-popover");

    // "<rows> rows, <operating system row>"
    const std::string trace = s.a().trace();
    const size_t at = trace.find(tag) + tag.size();
    const std::string line = trace.substr(at, trace.find('\n', at) - at);
    const size_t rows = std::stoul(line);
    const std::string os = line.substr(line.find(", ") + 2);
    prot::sysinfo_record_t here;
    service::sys_info_t collector;
    collector.collect();
    collector.fill(here);
    std::string expected = here.texts[prot::sysinfo_record_t::os_name].c_str();
    expected.erase(0, expected.find_first_not_of(" \t\r\n"));
    expected.erase(expected.find_last_not_of(" \t\r\n") + 1);
    expected += " (" + std::to_string(unsigned(here.bit_width)) + "-bit)";
    EXPECT_EQ(os, expected) << line;
    // The six fixed rows, at least one row per list.
    EXPECT_GE(rows, 6u + 3u + 1u + 1u) << line;
    EXPECT_EQ(s.a().trace().find("the peer's system information is not available"),
              std::string::npos);

    // Every row's value, in order.
    std::vector<std::string> values;
    for (size_t i = 0; i < rows; ++i) {
        const std::string row_tag = "the peer's system information row " + std::to_string(i) + ": ";
        const size_t from = trace.find(row_tag);
        ASSERT_NE(from, std::string::npos) << row_tag << "\n" << trace;
        const size_t start = from + row_tag.size();
        values.push_back(trace.substr(start, trace.find('\n', start) - start));
    }
    const auto trim = [](std::string text) {
        text.erase(0, text.find_first_not_of(" \t\r\n"));
        text.erase(text.find_last_not_of(" \t\r\n") + 1);
        return text;
    };
    // Memory is the fifth row; the processors follow the mainboard.
    EXPECT_EQ(values.at(4), base::format_byte_size(here.memory, false, false).c_str());
    ASSERT_GE(values.size(), 6 + here.processors.size());
    for (size_t i = 0; i < here.processors.size(); ++i)
        EXPECT_EQ(values[6 + i], trim(here.processors[i].text.c_str()) + " (x" +
                                     std::to_string(here.processors[i].value) + ")");
    // B's one monitor is its session's display: its width and height rows
    // follow its name.
    bool monitor = false;
    for (size_t i = 0; i + 1 < values.size() && !monitor; ++i)
        monitor = values[i] == std::to_string(c_width) && values[i + 1] == std::to_string(c_height);
    EXPECT_TRUE(monitor) << line;

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// B's profiles take system information away (the legacy flags, moved
// into the profiles at B's start): the popover shows the unavailable form and
// no row of B's machine.
TEST_F(two_services_frontend_test_t, without_bs_permission_the_popover_shows_it_unavailable) {
    recording_client_t recorder(c_.display());
    ASSERT_TRUE(recorder.ok());
    two_services_t s(false, false, false, c_.display(),
                     "qx.security.sysinfo=false\nqx.security.uaccess.sysinfo=false\n", nobody,
                     hand_to_nobody);
    ASSERT_TRUE(s.ready());
    hands_t hands(vd_);
    mapped_t icon;
    auto front = click_status_icon(s, hands, icon);
    ASSERT_TRUE(front);
    ASSERT_TRUE(s.a().wait_for_trace("the peer's system information is not available"))
        << s.traces() << front_errors("front");
    const rect_t popup = status_popup([](const rect_t&) { return true; });
    ASSERT_TRUE(settled(popup));
    const int screen_w = DisplayWidth(vd_, DefaultScreen(vd_));
    const int screen_h = DisplayHeight(vd_, DefaultScreen(vd_));
    save_png(grab(vd_, {0, 0, 0, screen_w, screen_h}), "e2e-status-unavailable");
    EXPECT_EQ(s.a().trace().find("the peer's system information shown"), std::string::npos);

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// Replaces the text of the entry at `m` with `text`: a click into it,
// End, then the old text erased key by key.
void retype(hands_t& hands, const mapped_t& m, const std::string& text) {
    hands.click(m.x + m.width / 2, m.y + m.height / 2);
    hands.key(XK_End);
    for (int i = 0; i < 24; ++i)
        hands.key(XK_BackSpace);
    hands.type(text);
}

// The tunnel dialog as A's user reaches it: the bar's actions menu, its
// TCP tunnel entry (the first one a session with B can use), a forward
// rule typed into the dialog and Save. The rule lands in A's user.conf
// under B's ID and the running session opens it: 1 MiB written to A's
// listening port comes back equal from an echo server on B's side.
TEST_F(two_services_frontend_test_t, a_forward_rule_typed_into_the_dialog_carries_tcp_to_b) {
    recording_client_t recorder(c_.display());
    ASSERT_TRUE(recorder.ok());
    // B's system offers tunnels (the usual controlled side does not).
    two_services_t s(false, false, false, c_.display(), "qx.features.tcp_tun=true\n", nobody,
                     hand_to_nobody);
    ASSERT_TRUE(s.ready());
    tunnel::test::echo_server_t echo;  // on B's machine: the tunnel's target
    const uint16_t listen = tunnel::test::free_port();
    hands_t hands(vd_);
    auto front = start_frontend(s, "front");
    ASSERT_TRUE(front->started());
    const rect_t w = main_window();
    ASSERT_FALSE(w.empty()) << front_errors("front");
    ASSERT_FALSE(open_session_to_b(s, hands, w).empty());

    // The actions menu; Down goes through its usable entries, which in a
    // session with B (no elevation, no secure attention, no restart) are
    // switching sides, the screenshot and the tunnel.
    const mapped_t actions = named(s, "bar_actions");
    hands.click(actions.x + actions.width / 2, actions.y + actions.height / 2);
    const int screen_w = DisplayWidth(vd_, DefaultScreen(vd_));
    const int screen_h = DisplayHeight(vd_, DefaultScreen(vd_));
    // The menu is drawn once the screen stops changing.
    ASSERT_TRUE(settled({0, 0, 0, screen_w, screen_h}));
    save_png(grab(vd_, {0, 0, 0, screen_w, screen_h}), "e2e-tunnel-menu");
    for (int entry = 0; entry < 3; ++entry)
        hands.key(XK_Down);
    hands.key(XK_Return);

    // The dialog over the view, with no rules yet: add a forward one.
    const mapped_t add = named(s, "tunnel_fwd_add");
    ASSERT_GT(add.width, 1) << s.traces() << front_errors("front");
    ASSERT_TRUE(settled(w));
    shot(w, "tunnel-dialog");
    const size_t rows_before = texts_of(read_map(map_of(s, "front")), "tunnel_fwd_host").size();
    hands.click(add.x + add.width / 2, add.y + add.height / 2);
    // The added row is the lowest of the forward rows.
    auto added = [&](const std::string& name) {
        mapped_t lowest;
        (void)::test::wait_until([&] {
            const std::vector<mapped_t> map = read_map(map_of(s, "front"));
            if (texts_of(map, name).size() <= rows_before)
                return false;
            for (const mapped_t& m : map)
                if (m.name == name && (lowest.name.empty() || m.y > lowest.y))
                    lowest = m;
            return true;
        });
        EXPECT_FALSE(lowest.name.empty()) << name << " of the added row never shown\n"
                                          << ::test::read_file(map_of(s, "front"));
        return lowest;
    };
    const mapped_t port = added("tunnel_fwd_listen_port"), host = added("tunnel_fwd_host"),
                   target = added("tunnel_fwd_target_port");
    retype(hands, port, std::to_string(listen));
    retype(hands, host, "127.0.0.1");
    retype(hands, target, std::to_string(echo.port()));
    // The entries show what was typed, and Save follows the rules'
    // validity: sensitive once the row is whole.
    mapped_t save;
    EXPECT_TRUE(::test::wait_until([&] {
        const std::vector<mapped_t> map = read_map(map_of(s, "front"));
        auto shown = [&](const std::string& name, const std::string& text) {
            const std::vector<std::string> texts = texts_of(map, name);
            return std::find(texts.begin(), texts.end(), text) != texts.end();
        };
        save = find_named(map, "tunnel_save");
        return shown("tunnel_fwd_listen_port", std::to_string(listen)) &&
               shown("tunnel_fwd_host", "127.0.0.1") &&
               shown("tunnel_fwd_target_port", std::to_string(echo.port())) && save.sensitive &&
               save.width > 1;
    })) << ::test::read_file(map_of(s, "front"));
    ASSERT_TRUE(settled(w));
    shot(w, "tunnel-rule");
    hands.click(save.x + save.width / 2, save.y + save.height / 2);

    // Stored under B's ID in A's user.conf, and sent by A's session.
    const std::string key = "qx.session.tcp_tunneling.fwd.local." + std::to_string(s.b().id());
    EXPECT_TRUE(::test::wait_until([&] {
        const std::string conf = s.a().file("user.conf");
        const size_t at = conf.find(key + "=");
        return at != std::string::npos &&
               conf.find(std::to_string(listen), at) != std::string::npos &&
               conf.find(std::to_string(echo.port()), at) != std::string::npos;
    })) << s.a().file("user.conf");
    EXPECT_TRUE(s.a().wait_for_trace("sending the TCP tunnels")) << s.traces();
    // The dialog is gone from the page.
    EXPECT_TRUE(::test::wait_until([&] {
        return find_named(read_map(map_of(s, "front")), "tunnel_save").width <= 1;
    })) << ::test::read_file(map_of(s, "front"));
    shot(w, "tunnel-saved");

    // 1 MiB through A's port, echoed by B's side.
    tunnel::test::fd_t fd(-1);
    ASSERT_TRUE(::test::wait_until(
        [&] { return (fd.fd = tunnel::test::connect_loopback(listen)) >= 0; }, 60000))
        << s.traces() << front_errors("front");
    const timeval limit{60, 0};
    ::setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const size_t bytes = size_t(1) << 20;
    const std::vector<uint8_t> out = tunnel::test::pattern(bytes, 7);
    std::thread writer([&] { (void)tunnel::test::write_all(fd.fd, out.data(), out.size()); });
    const std::vector<uint8_t> back = tunnel::test::read_n(fd.fd, bytes);
    writer.join();
    EXPECT_EQ(back.size(), bytes);
    EXPECT_TRUE(back == out) << "the echo differs" << s.traces();
    EXPECT_GE(echo.accepted(), 1);

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// The Wake-on-LAN page of A's settings tab as A's user reaches it: the
// main menu's Settings, the page's entry in the list, the "manual" mode,
// its "+" and B's ID typed into the new row. The mode lands in A's
// system.conf; the list goes through A's account manager to A's service,
// which has the relay register B as allowed to wake A: the relay's
// registry row of A (mode 2) and A's system.conf both list B.
TEST_F(two_services_frontend_test_t, bs_id_added_on_as_wake_page_reaches_the_relays_registry) {
    // A starts with every client of its account allowed (mode 1).
    auto settings = [](side_t& side) {
        hand_to_nobody(side);
        if (side.name() == "A")
            side.append_setting("system.conf", "qx.wol.mode=1");
    };
    two_services_t s(false, false, false, c_.display(), "", nobody, settings);
    ASSERT_TRUE(s.ready());
    const uint32_t a = s.a().wait_online(), b = s.b().wait_online();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    const std::string registry = s.messages_folder() + "/../wol";
    hands_t hands(vd_);
    auto front = start_frontend(s, "front");
    ASSERT_TRUE(front->started());
    const rect_t w = main_window();
    ASSERT_FALSE(w.empty()) << front_errors("front");
    ASSERT_TRUE(settled(w));

    // The main menu's first entry is Settings.
    const mapped_t menu = named(s, "bar_main_menu");
    hands.click(menu.x + menu.width / 2, menu.y + menu.height / 2);
    const int screen_w = DisplayWidth(vd_, DefaultScreen(vd_));
    const int screen_h = DisplayHeight(vd_, DefaultScreen(vd_));
    ASSERT_TRUE(settled({0, 0, 0, screen_w, screen_h}));
    hands.key(XK_Down);
    hands.key(XK_Return);
    const mapped_t page = named(s, "settings_nav_15");
    hands.click(page.x + page.width / 2, page.y + page.height / 2);
    const mapped_t manual = named(s, "wol_mode_on_manual");
    hands.click(manual.x + 8, manual.y + manual.height / 2);
    // The last line of a key holds.
    EXPECT_TRUE(::test::wait_until([&] {
        const std::string conf = s.a().file("system.conf");
        const size_t at = conf.rfind("qx.wol.mode=");
        return at != std::string::npos && conf.compare(at, 14, "qx.wol.mode=2\n") == 0;
    })) << s.a().file("system.conf");

    // The list takes edits only with the account manager behind it.
    mapped_t add;
    EXPECT_TRUE(::test::wait_until([&] {
        add = find_named(read_map(map_of(s, "front")), "wol_add");
        return add.width > 1 && add.sensitive;
    })) << ::test::read_file(map_of(s, "front"))
        << s.traces() << front_errors("front");
    ASSERT_TRUE(settled(w));
    shot(w, "wol-page");
    ASSERT_TRUE(add.sensitive);
    hands.click(add.x + add.width / 2, add.y + add.height / 2);
    // The new row is edited at once.
    ASSERT_TRUE(settled(w));
    hands.type(std::to_string(b));
    hands.key(XK_Return);

    std::vector<std::string> row;
    EXPECT_TRUE(::test::wait_until([&] {
        row = discovery::test::registry_row(::test::read_file(registry), a);
        return row.size() == 4 && row[0] == "2" && row[3] == std::to_string(b);
    })) << ::test::read_file(registry)
        << s.traces() << front_errors("front");
    EXPECT_TRUE(::test::wait_until([&] {
        return s.a().file("system.conf").find("qx.wol.group_sync=" + std::to_string(b)) !=
               std::string::npos;
    })) << s.a().file("system.conf");
    ASSERT_TRUE(settled(w));
    shot(w, "wol-added");
    EXPECT_EQ(find_named(read_map(map_of(s, "front")), "wol_error").text, "");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// The whiteboard and the chat as A's user reaches them: the bar's
// whiteboard button opens the page's drawing strip, a drag over the view
// draws red on C (a compositing manager runs there) blended at alpha 119
// over what C shows, and the strip's close button clears it again; the
// bar's chat button opens the chat, and a line typed there reaches B's
// log of A's chat.
TEST_F(two_services_frontend_test_t, a_users_stroke_shows_on_c_and_a_chat_line_reaches_b) {
    if (::access("/usr/bin/xcompmgr", X_OK) != 0 && !::test::running_under_ci())
        GTEST_SKIP() << "xcompmgr not installed (scripts/bootstrap.sh installs it)";
    Display* cd = XOpenDisplay(c_.display().c_str());
    ASSERT_NE(cd, nullptr);
    struct closer_t {
        Display* d;
        ~closer_t() { XCloseDisplay(d); }
    } close_c{cd};
    ::test::child_options_t cm;
    // Only C's display: this process names V's.
    cm.env = {"DISPLAY=" + c_.display()};
    cm.replace_env = true;
    cm.error_file = logs_.file("xcompmgr.err");
    ::test::child_process_t compositor({"/usr/bin/xcompmgr"}, cm);
    ASSERT_TRUE(compositor.started());
    struct stopper_t {
        ::test::child_process_t& c;
        ~stopper_t() {
            c.kill(SIGTERM);
            (void)c.wait_exit();
        }
    } stop_compositor{compositor};
    const Atom cm_selection = XInternAtom(cd, "_NET_WM_CM_S0", False);
    ASSERT_TRUE(::test::wait_until([&] { return XGetSelectionOwner(cd, cm_selection) != 0; }))
        << "xcompmgr never took C: " << ::test::read_file(logs_.file("xcompmgr.err"));
    recording_client_t recorder(c_.display());
    ASSERT_TRUE(recorder.ok());
    // B keeps the chat with A in a folder of the test's. The setting is
    // one the backend reads (the service's own file is not).
    ::test::temp_dir_t chats;
    chmod(chats.path().c_str(), 0777);
    auto settings = [&](side_t& side) {
        hand_to_nobody(side);
        if (side.name() == "B") {
            side.append_setting("system.conf", "qx.privacy.chat.path_cfg=2");
            side.append_setting("system.conf", "qx.privacy.chat.path=" + chats.path());
        }
    };
    two_services_t s(false, false, false, c_.display(), "", nobody, settings);
    ASSERT_TRUE(s.ready());
    hands_t hands(vd_);

    auto front = start_frontend(s, "front");
    ASSERT_TRUE(front->started());
    const rect_t w = main_window();
    ASSERT_FALSE(w.empty()) << front_errors("front");
    ASSERT_TRUE(settled(w));
    rect_t view = open_session_to_b(s, hands, w);
    ASSERT_FALSE(view.empty());
    ASSERT_TRUE(settled(w));
    shot(w, "board-session");

    // The bar's whiteboard button, once the bar is in session mode.
    const mapped_t board = named(s, "bar_whiteboard");
    hands.click(board.x + board.width / 2, board.y + board.height / 2);
    // The strip stands at the page's right edge; the view keeps its height.
    const mapped_t close = named(s, "whiteboard_close");
    ASSERT_GT(close.width, 1);
    ASSERT_TRUE(settled(w));
    view = grab(vd_, w).box_of(pattern);
    shot(w, "board-strip");

    // A drag across the view, in steps, with the pen (the strip's first
    // tool, red).
    // Above B's own page in the middle of C.
    const int y = view.y + view.height / 8;
    const int x0 = view.x + view.width / 4, x1 = view.x + view.width * 3 / 4;
    hands.move(w.x + x0, w.y + y);
    hands.button(1, true);
    for (int x = x0; x <= x1; x += 10)
        hands.move(w.x + x, w.y + y);
    hands.button(1, false);
    // On C: the middle of the line, scaled as the view shows C.
    const int cx = (x0 + x1) / 2 - view.x;
    const int c_x = cx * c_width / view.width;
    const int c_y = (y - view.y) * c_height / view.height;
    // Red at alpha 119 over the pattern, premultiplied.
    const uint32_t blended = 0xE6114D;
    auto red_near = [&] {
        for (int dy = -3; dy <= 3; ++dy)
            if (::test::near_rgb(::test::root_pixel(cd, c_x, c_y + dy), blended))
                return true;
        return false;
    };
    const bool drawn = ::test::wait_until(red_near);
    save_png(grab(cd, {0, 0, 0, c_width, c_height}), "e2e-board-c");
    shot(w, "board-drawn");
    EXPECT_TRUE(drawn) << std::hex << ::test::root_pixel(cd, c_x, c_y) << std::dec << "\n"
                       << s.traces() << front_errors("front");
    EXPECT_TRUE(recorder.clicks().empty()) << "the stroke never reached C's desktop";

    // The strip's close button: the board is cleared.
    hands.click(close.x + close.width / 2, close.y + close.height / 2);
    EXPECT_TRUE(::test::wait_until([&] { return ::test::root_pixel(cd, c_x, c_y) == pattern; }))
        << std::hex << ::test::root_pixel(cd, c_x, c_y);
    shot(w, "board-closed");

    // The chat button opens the chat; a line typed there and Return.
    const mapped_t chat_button = named(s, "bar_chat");
    hands.click(chat_button.x + chat_button.width / 2, chat_button.y + chat_button.height / 2);
    ASSERT_TRUE(::test::wait_until([&] { return !windows_named(vd_, "Quenlix Chat").empty(); }))
        << s.traces();
    const rect_t chat = windows_named(vd_, "Quenlix Chat").front();
    hands.click(chat.x + chat.width / 2, chat.y + chat.height - 30);
    hands.type("hello B");
    hands.key(XK_Return);
    const std::string log = chats.path() + "/" + std::to_string(s.a().id()) + ".txt";
    EXPECT_TRUE(::test::wait_until([&] {
        return ::test::read_file(log).find("hello B") != std::string::npos;
    })) << s.traces();
    save_png(grab(vd_, chat), "e2e-chat");
    save_png(grab(cd, {0, 0, 0, c_width, c_height}), "e2e-chat-c");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

}  // namespace
