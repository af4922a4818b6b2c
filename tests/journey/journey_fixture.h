// tests/journey/journey_fixture.h: two installations of quenlix on this
// machine, every role the real program, driven as a person drives them.
// A and B each run `quenlix --local-service` and `quenlix --tray` with a
// prefix, HOME and data folder of their own, discovery off, both online at
// a quenlix-relay on loopback. B's desktop is a private Xvfb with openbox,
// a painted background and an xterm; A's front end runs on another Xvfb
// with openbox. Every process of both installations runs as `person`.
// A test only presses keys and buttons through XTest and looks at what a
// person sees: screenshots, text read off them, B's terminal, files.
// Include after GoogleTest (Xlib's macros break its headers).
//
// Threading: the test's main thread only. The installations outlive a
// test: journey_t::up() starts what is down and returns what runs.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/service/two_services.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/e2e/x_screen.h"

namespace test::journey {

using rect_t = ::test::e2e::rect_t;
using shot_t = ::test::e2e::shot_t;

// The user every GUI role accepts; Xvfb without -auth lets it in.
constexpr uid_t person = 65534;
// B's desktop background, 0xRRGGBB: no widget of the program uses it.
constexpr uint32_t b_background = 0x3878b8;
// How long a step waits for what a person waits for on a loaded 2-core
// machine with sanitised processes (a session, a dialog).
constexpr uint32_t slow_ms = 120000;

// One private X display with a window manager, seen and touched from a
// connection of the test's own.
class screen_t {
public:
    // Starts Xvfb `width`x`height`, openbox and a panel with a
    // notification area (trayer, at the top right) on it; ok() says
    // whether they run.
    screen_t(int width, int height, const std::string& name);
    screen_t(const screen_t&) = delete;
    screen_t& operator=(const screen_t&) = delete;
    ~screen_t();

    bool ok() const { return x_ != nullptr; }
    const std::string& display() const { return server_.display(); }
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    Display* x() const { return x_; }

    // XTest: the pointer to (x, y) in root coordinates, a click there.
    void move_to(int x, int y);
    void click_at(int x, int y, unsigned button = 1);
    // One key pressed and released; `modifier` (a keysym such as
    // XK_Alt_L, 0 for none) held around it.
    void key(KeySym sym, KeySym modifier = 0);
    // The key `code`, with Shift held when `shifted`.
    void press(KeyCode code, bool shifted);
    // Printable ASCII as a person types it, Shift held for the characters
    // the keyboard map has on its shifted level; '\n' is Return.
    void type(const std::string& text);

    // What the screen shows in `region` (the whole screen when empty).
    shot_t screenshot(const rect_t& region = {}) const;
    // The text a person reads in `region`, lower case with single blanks
    // (tesseract's reading of a doubled screenshot).
    std::string read_text(const rect_t& region = {}) const;
    // Waits until read_text(region) holds any of `texts` (lower case):
    // the one found, "" after `ceiling_ms`.
    std::string wait_for_text(const rect_t& region, const std::vector<std::string>& texts,
                              uint32_t ceiling_ms = slow_ms) const;
    // The viewable window titled `title` that the window manager manages
    // (a client below its frame; not a tray's icon of that name) once it
    // is mapped; empty after `ceiling_ms`.
    rect_t wait_for_window(const std::string& title, uint32_t ceiling_ms = slow_ms) const;
    // Whether a viewable window titled `title` is there now.
    bool has_window(const std::string& title) const;
    // Whether the panel shows an icon titled `title` (a tray's).
    bool has_tray_icon(const std::string& title) const;
    // Into the build's journey screenshot folder as <screen name>-<step>.png.
    void save(const std::string& step, const rect_t& region = {}) const;

private:
    // `code` pressed and released with `held` (0: none) down around it.
    void press_with(KeyCode code, KeyCode held);

    std::string name_;
    int width_, height_;
    ::test::xvfb_server_t server_;
    std::unique_ptr<::test::child_process_t> window_manager_, panel_;
    Display* x_ = nullptr;
    // The window manager's HOME and the pictures tesseract reads.
    ::test::temp_dir_t scratch_;

public:
    // The file manager's steps aim at what they read.
    // The centre, in root coordinates, of the first run of words in
    // `region` that reads `phrase` (lower case, words as tesseract splits
    // them); {-1, -1} when none does.
    std::pair<int, int> place_of_words(const rect_t& region, const std::string& phrase) const;
};

// One installation: its configuration (a side of two_services.h), its
// service and its tray, the real programs.
class installation_t {
public:
    // `settings`: lines of its system.conf; its GUI roles go to `screen`.
    installation_t(const std::string& name, const std::string& settings, screen_t& screen);
    installation_t(const installation_t&) = delete;
    installation_t& operator=(const installation_t&) = delete;
    ~installation_t();

    // quenlix-keepalive, the service, then the tray: a service with no
    // other process of its installation ends at once, a tray alone does
    // not keep it, and a tray started before it never finds it. True once
    // the service is online at the relay (it then has its client ID) and
    // the tray's icon shows.
    [[nodiscard]] bool start();
    // SIGTERM to the service, the tray and the keep-alive, as a desktop
    // session's end does: what did not end cleanly (its exit code), ""
    // when all did.
    std::string stop();
    bool running() const { return service_ != nullptr; }

    service::two::side_t& side() { return side_; }
    screen_t& screen() { return screen_; }
    uint32_t id() const { return side_.id(); }
    std::string prefix() const { return side_.prefix(); }
    // `argv` of quenlix as a GUI role of this installation on its screen,
    // standard output and error in its logs as <log>.out and <log>.err.
    std::unique_ptr<::test::child_process_t> start_gui(const std::vector<std::string>& args,
                                                       const std::string& log);
    // The service's trace and what every role of it wrote to standard error.
    std::string report() const;

private:
    service::two::side_t side_;
    screen_t& screen_;
    ::test::temp_dir_t logs_;
    std::unique_ptr<::test::child_process_t> keepalive_, service_, tray_;

public:
    // The file manager's steps.
    // Where the GUI role started as `log` last drew its widget `name` (its
    // widget map); empty when it has none of that name.
    rect_t widget_place(const std::string& log, const std::string& name) const;
    // SIGKILL to the tray alone, as a crash ends it; the next start()
    // starts the whole installation again.
    void kill_tray();
};

// B's terminal: an xterm on B's screen whose shell writes every line it
// receives (mouse reports included: the terminal reports clicks) to a file.
class terminal_t {
public:
    static constexpr const char* title = "journey-terminal";
    // Columns x rows at B's left edge, clear of the windows B's service
    // puts up in the middle of the screen.
    static constexpr const char* geometry = "30x10+10+300";
    static constexpr int columns = 30, rows = 10;
    explicit terminal_t(const screen_t& screen);
    ~terminal_t();
    // What it received so far; a line counts once Return ended it.
    std::string received() const;
    // Waits until received() holds `text`.
    bool wait_for(const std::string& text, uint32_t ceiling_ms = slow_ms) const;
    // Where it is on its screen.
    rect_t place() const { return place_; }

private:
    ::test::temp_dir_t folder_;
    std::unique_ptr<::test::child_process_t> xterm_;
    rect_t place_;
};

// Both installations, the relay between them and the two screens.
class journey_t {
public:
    // Starts whatever is down (the relay, the screens, B's terminal, each
    // installation); null after a failure, which it reports.
    static journey_t* up();
    // Ends every process of the journey (closing_step checks what is left).
    static void down();

    screen_t& a_screen() { return *a_screen_; }
    screen_t& b_screen() { return *b_screen_; }
    installation_t& a() { return *a_; }
    installation_t& b() { return *b_; }
    terminal_t& terminal() { return *terminal_; }
    // Everything the processes of both installations and the relay said.
    std::string report() const;

    // A's `quenlix --frontend` (its main window "Quenlix" on A's screen);
    // null when it did not start or show its window.
    ::test::child_process_t* start_frontend();
    // The front end's process, ended by SIGTERM if still running.
    void stop_frontend();
    // The main window of the running front end.
    rect_t main_window() const { return main_window_; }
    // B's ID typed into the main window's address entry, then Return.
    void ask_for_b();
    // Waits for the password prompt in the main window; false after the
    // ceiling.
    bool wait_for_password_prompt();
    // The part of the main window that shows B's desktop (the region of
    // B's background and what lies within it); empty after `ceiling_ms`.
    rect_t wait_for_view(uint32_t ceiling_ms = slow_ms);
    // The point of A's screen where the view shows B's point (x, y).
    std::pair<int, int> a_point_of(const rect_t& view, int x, int y) const;

    // The ids of the processes still running quenlix as a role of either
    // installation or on either screen, with their arguments.
    std::vector<std::string> quenlix_processes(const std::string& role = "") const;
    // The objects of both installations' namespaces left in /dev/shm.
    std::vector<std::string> shared_memory_left() const;

private:
    journey_t();
    bool start();

    ::test::temp_dir_t relay_state_;
    std::unique_ptr<relay::relay_process_t> relay_;
    std::unique_ptr<screen_t> a_screen_, b_screen_;
    std::unique_ptr<installation_t> a_, b_;
    std::unique_ptr<terminal_t> terminal_;
    std::unique_ptr<::test::child_process_t> frontend_;
    rect_t main_window_;

public:
    // Clipboard steps.
    // The front end started, B asked for and B's password typed into the
    // prompt: the view of B's desktop, empty (a failure added) when it
    // never showed.
    rect_t connect_with_password();
    // Waits until `display`'s CLIPBOARD holds `text` (xclip); false after
    // `ceiling_ms`.
    static bool wait_for_clipboard(const std::string& display, const std::string& text,
                                   uint32_t ceiling_ms = slow_ms);
    // Where `screen` shows the first word of `region` that starts with
    // `word` (lower case), in root coordinates; empty when tesseract reads
    // none.
    static rect_t find_word(const screen_t& screen, const rect_t& region, const std::string& word);
    // The middle of the main bar's icon whose tooltip reads `tooltip`
    // (lower case), found by pointing at each icon as a person does;
    // {-1, -1} when none does.
    std::pair<int, int> bar_button(const std::string& tooltip);
};

// PSNR in dB of `seen` against `source` scaled to seen's size by area
// averaging (R, G and B); 99 when equal, -1 when either is empty.
double psnr_scaled(const shot_t& seen, const shot_t& source);

// What the main bar's steps use: a bar button found by its picture, a
// menu entry found by its text, a picture's brightness.
using point_t = std::pair<int, int>;
// The centre of the line of text in `region` of `screen` that reads
// `phrase` (lower case, as read_text reads it); {-1, -1} when none does.
// `light_on_dark`: the text is lighter than its ground (a tooltip).
point_t text_place(const screen_t& screen, const rect_t& region, const std::string& phrase,
                   bool light_on_dark = false);
// The centres of the icons on the right half of `main_window`'s bar,
// right to left.
std::vector<point_t> bar_icons(const screen_t& screen, const rect_t& main_window);
// The actions menu's button ("•••", three dots), {-1, -1} when none
// shows: its tooltip is not read reliably.
point_t actions_button(const screen_t& screen, const rect_t& main_window);
// How long a menu may take to show.
constexpr uint32_t menu_ms = 20000;
// Clicks `button` and waits for its menu to show `entry` (lower case),
// then clicks the entry: false (the menu closed by Escape, the screen
// saved as menu-without-<entry>) when it never showed.
bool choose_from_menu(screen_t& screen, point_t button, const std::string& entry,
                      uint32_t ceiling_ms = menu_ms);
// The mean of R, G and B over every pixel of `shot`, 0 to 255.
double mean_brightness(const shot_t& shot);
// A's front end asks for B and B's password is typed into the prompt:
// the view of B's desktop on A's screen, empty (a failure added) when it
// never showed.
rect_t connect_with_password(journey_t& j);

// The file manager's steps: the SHA-256 of the file at `path` in hex, ""
// when it cannot be read.
std::string sha256_of_file(const std::string& path);

// The base of every step's fixture: the journey's installations up for
// the step (started once and shared by the steps of the process), both
// screens saved at its end and A's front end stopped.
class journey_step_t : public ::testing::Test {
protected:
    static void TearDownTestSuite() { journey_t::down(); }

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the installations run as another user, which needs root";
        j_ = journey_t::up();
        ASSERT_NE(j_, nullptr);
    }
    void TearDown() override {
        if (!j_)
            return;
        const std::string step = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        j_->a_screen().save(step);
        j_->b_screen().save(step);
        j_->stop_frontend();
    }

    journey_t* j_ = nullptr;
};

}  // namespace test::journey
