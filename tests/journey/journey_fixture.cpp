// tests/journey/journey_fixture.cpp: the two installations, their screens
// and what the journey's steps do on them.
#include <gtest/gtest.h>

#include "tests/journey/journey_fixture.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>

#include <X11/XKBlib.h>
#include <openssl/evp.h>

#include "tests/support/screen_probe.h"
#include "tests/support/wait.h"
#include "tests/support/xclip.h"
#include "tests/ui/e2e/gui_role.h"

namespace test::journey {
namespace {

using service::two::b_password;

// How much larger tesseract reads the screen: GTK's 9-point text is
// below the size its models were trained on.
constexpr int ocr_scale = 2;
// The wait's ceiling for a window manager or a terminal to come up.
constexpr uint32_t start_ms = 30000;
// A view smaller than this share of the main window (in each direction)
// is no view of B's desktop: a patch of the same colour elsewhere.
constexpr int view_share = 3;
// Characters the address entry may hold before B's ID is typed.
constexpr int entry_clear_keys = 24;
// Where a person clicks into the main window's address entry: below its
// top edge by this much, in the middle.
constexpr int address_entry_y = 20;
// The main window's top strip that holds the address entry.
constexpr int address_bar_height = 40;
// How often B's ID is typed before the step goes on without it, and how
// long each try waits for the entry to show it.
constexpr int typing_attempts = 5;
constexpr uint32_t entry_shown_ms = 10000;

std::string lower_words(const std::string& text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// `seen` at ocr_scale times its size, each pixel repeated.
shot_t doubled(const shot_t& seen) {
    shot_t big;
    big.width = seen.width * ocr_scale;
    big.height = seen.height * ocr_scale;
    big.pixels.resize(size_t(big.width) * size_t(big.height));
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x)
            big.pixels[size_t(y) * size_t(big.width) + size_t(x)] =
                seen.at(x / ocr_scale, y / ocr_scale);
    return big;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Whether the window manager manages `w` (a top-level client; a tray's
// icon in the panel is not one).
bool managed(Display* d, Window w) {
    const Atom state = XInternAtom(d, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(d, w, state, 0, 1, False, AnyPropertyType, &type, &format,
                                        &items, &left, &data) == Success &&
                     type != None;
    if (data)
        XFree(data);
    return has;
}

// The viewable managed window titled `title` below `parent` (clients sit
// inside openbox's frames), 0 when none is.
Window find_titled(Display* d, Window parent, const std::string& title) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = count; i-- > 0 && !found;) {
        char* name = nullptr;
        XWindowAttributes a{};
        const bool named = XFetchName(d, children[i], &name) && name && title == name;
        if (name)
            XFree(name);
        if (named && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            managed(d, children[i]))
            found = children[i];
        else
            found = find_titled(d, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

rect_t whole(const screen_t& s, const rect_t& region) {
    return region.empty() ? rect_t{0, 0, 0, s.width(), s.height()} : region;
}

std::string journey_quenlix() { return service::two::built(app::test::quenlix_path()); }

}  // namespace

screen_t::screen_t(int width, int height, const std::string& name)
    : name_(name), width_(width), height_(height), server_(width, height) {
    if (!server_.running()) {
        ADD_FAILURE() << "Xvfb for " << name << ": " << server_.error();
        return;
    }
    ::test::child_options_t o;
    o.replace_env = true;
    o.env = {"DISPLAY=" + display(), "HOME=" + scratch_.path(), "PATH=/usr/bin:/bin"};
    o.output_file = scratch_.file("openbox.out");
    o.error_file = scratch_.file("openbox.err");
    window_manager_ = std::make_unique<::test::child_process_t>(
        std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, o);
    Display* d = XOpenDisplay(display().c_str());
    if (!d)
        return;
    // openbox names itself on the root once it manages the screen.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const bool managed = ::test::wait_until(
        [&] {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            const bool has =
                XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType,
                                   &type, &format, &items, &left, &data) == Success &&
                items > 0;
            if (data)
                XFree(data);
            return has;
        },
        start_ms);
    if (!managed) {
        ADD_FAILURE() << "openbox never managed " << name << ":\n"
                      << ::test::read_file(scratch_.file("openbox.err"));
        XCloseDisplay(d);
        return;
    }
    o.output_file = scratch_.file("trayer.out");
    o.error_file = scratch_.file("trayer.err");
    panel_ = std::make_unique<::test::child_process_t>(
        std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right"}, o);
    x_ = d;
}

screen_t::~screen_t() {
    if (x_)
        XCloseDisplay(x_);
    panel_.reset();
    window_manager_.reset();
}

void screen_t::move_to(int x, int y) {
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
    XSync(x_, False);
}

void screen_t::click_at(int x, int y, unsigned button) {
    move_to(x, y);
    XTestFakeButtonEvent(x_, button, True, CurrentTime);
    XTestFakeButtonEvent(x_, button, False, CurrentTime);
    XSync(x_, False);
}

void screen_t::key(KeySym sym, KeySym modifier) {
    const KeyCode held = modifier ? XKeysymToKeycode(x_, modifier) : 0;
    press_with(XKeysymToKeycode(x_, sym), held);
}

void screen_t::press(KeyCode code, bool shifted) {
    press_with(code, shifted ? XKeysymToKeycode(x_, XK_Shift_L) : 0);
}

void screen_t::press_with(KeyCode code, KeyCode held) {
    if (held)
        XTestFakeKeyEvent(x_, held, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, False, CurrentTime);
    if (held)
        XTestFakeKeyEvent(x_, held, False, CurrentTime);
    XSync(x_, False);
}

void screen_t::type(const std::string& text) {
    for (const char c : text) {
        if (c == '\n') {
            key(XK_Return);
            continue;
        }
        // Latin-1 keysyms are the characters' own codes. A person presses
        // the main block's key, with Shift for its second level ("(" is
        // Shift and 9), not a rare key that carries the symbol alone
        // (XKeysymToKeycode would pick the keypad's parenthesis key).
        const KeySym sym = KeySym(static_cast<unsigned char>(c));
        KeyCode code = 0;
        bool shifted = false;
        int low = 0, high = 0;
        XDisplayKeycodes(x_, &low, &high);
        for (int k = low; k <= high && code == 0; ++k)
            for (int level = 0; level < 2 && code == 0; ++level)
                if (XkbKeycodeToKeysym(x_, KeyCode(k), 0, level) == sym) {
                    code = KeyCode(k);
                    shifted = level == 1;
                }
        if (code == 0) {
            ADD_FAILURE() << "no key for '" << c << "' on " << name_;
            continue;
        }
        press(code, shifted);
    }
}

shot_t screen_t::screenshot(const rect_t& region) const {
    return ::test::e2e::grab(x_, whole(*this, region));
}

std::string screen_t::read_text(const rect_t& region) const {
    const shot_t seen = screenshot(region);
    if (seen.pixels.empty())
        return "";
    const shot_t big = doubled(seen);
    ::test::e2e::save_png(big, scratch_.path(), "read");
    // What it says of its own guesses (the resolution) stays out of the
    // test's output.
    ::test::child_options_t o;
    o.capture_output = true;
    o.error_file = "/dev/null";
    ::test::child_process_t reader({"/usr/bin/tesseract", scratch_.file("read.png"), "stdout"}, o);
    const std::string text = reader.read_all();
    return reader.wait_exit() == 0 ? lower_words(text) : "";
}

std::string screen_t::wait_for_text(const rect_t& region, const std::vector<std::string>& texts,
                                    uint32_t ceiling_ms) const {
    std::string found;
    (void)::test::wait_until(
        [&] {
            const std::string seen = read_text(region);
            for (const std::string& text : texts)
                if (seen.find(text) != std::string::npos) {
                    found = text;
                    return true;
                }
            return false;
        },
        ceiling_ms);
    return found;
}

rect_t screen_t::wait_for_window(const std::string& title, uint32_t ceiling_ms) const {
    rect_t found;
    (void)::test::wait_until(
        [&] {
            XSync(x_, False);
            const auto previous = XSetErrorHandler(ignore_x_errors);
            const Window w = find_titled(x_, DefaultRootWindow(x_), title);
            XWindowAttributes a{};
            Window child = 0;
            if (w && XGetWindowAttributes(x_, w, &a) &&
                XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &found.x, &found.y,
                                      &child)) {
                found.window = w;
                found.width = a.width;
                found.height = a.height;
            }
            XSync(x_, False);
            XSetErrorHandler(previous);
            return !found.empty();
        },
        ceiling_ms);
    return found;
}

bool screen_t::has_window(const std::string& title) const {
    XSync(x_, False);
    const auto previous = XSetErrorHandler(ignore_x_errors);
    const bool has = find_titled(x_, DefaultRootWindow(x_), title) != 0;
    XSync(x_, False);
    XSetErrorHandler(previous);
    return has;
}

bool screen_t::has_tray_icon(const std::string& title) const {
    ::test::x_window_t icon;
    return ::test::find_embedded_icon(x_, DefaultRootWindow(x_), title, icon);
}

void screen_t::save(const std::string& step, const rect_t& region) const {
    ::test::e2e::save_png(screenshot(region), QX_JOURNEY_SCREENSHOT_DIR, name_ + "-" + step);
}

installation_t::installation_t(const std::string& name, const std::string& settings,
                               screen_t& screen)
    : side_(name, settings), screen_(screen) {
    ::chmod(logs_.path().c_str(), 0755);
    side_.set_display(screen.display());
    if (!side_.run_as(person))
        ADD_FAILURE() << name << " cannot run as user " << person << " (needs root)";
}

installation_t::~installation_t() { (void)stop(); }

bool installation_t::start() {
    if (service_ && tray_)
        return true;
    (void)stop();
    ::test::child_options_t held = side_.options();
    held.capture_output = true;
    keepalive_ = std::make_unique<::test::child_process_t>(
        side_.command({service::two::built(::test::helper_path("../app/quenlix-keepalive"))}),
        held);
    if (keepalive_->read_line(slow_ms) != "registered")
        return false;
    const size_t started_before = occurrences(side_.trace(), "connection manager started");
    ::test::child_options_t o = side_.options();
    o.output_file = logs_.file("service.out");
    o.error_file = logs_.file("service.err");
    service_ = std::make_unique<::test::child_process_t>(
        side_.command({journey_quenlix(), "--local-service"}), o);
    if (!::test::wait_until(
            [&] {
                return occurrences(side_.trace(), "connection manager started") > started_before;
            },
            slow_ms))
        return false;
    tray_ = start_gui({"--tray"}, "tray");
    return side_.wait_online() != 0 &&
           ::test::wait_until([&] { return screen_.has_tray_icon("Quenlix"); }, slow_ms);
}

std::string installation_t::stop() {
    std::string unclean;
    const std::pair<std::unique_ptr<::test::child_process_t>*, const char*> roles[] = {
        {&service_, "service"}, {&tray_, "tray"}, {&keepalive_, "keep-alive"}};
    for (const auto& [role, name] : roles) {
        if (!*role)
            continue;
        (*role)->kill(SIGTERM);
        const int code = (*role)->wait_exit_for(slow_ms);
        // The signal's own end is the end asked for.
        if (code != 0 && code != -SIGTERM)
            unclean += std::string(name) + " ended with " + std::to_string(code) + "; ";
        role->reset();
    }
    return unclean;
}

std::unique_ptr<::test::child_process_t> installation_t::start_gui(
    const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv{journey_quenlix()};
    argv.insert(argv.end(), args.begin(), args.end());
    ::test::child_options_t o =
        ::test::e2e::gui_role_options(side_.options(), screen_.display(), logs_, log);
    // The role's user writes it: in its HOME, not in the logs' folder.
    o.env.push_back("QX_UI_WIDGET_MAP=" + side_.home() + "/" + log + ".map");
    return std::make_unique<::test::child_process_t>(side_.command(argv), o);
}

std::string installation_t::report() const {
    std::string out = side_.trace();
    for (const char* log : {"service", "tray", "front"})
        out += std::string("\n--- ") + log + "'s standard error:\n" +
               ::test::read_file(logs_.file(std::string(log) + ".err"));
    return out;
}

terminal_t::terminal_t(const screen_t& screen) {
    ::test::child_options_t o;
    o.replace_env = true;
    o.env = {"DISPLAY=" + screen.display(), "HOME=" + folder_.path(), "PATH=/usr/bin:/bin"};
    o.error_file = folder_.file("xterm.err");
    // The shell turns the terminal's click reports on, then keeps every
    // line it is given.
    xterm_ = std::make_unique<::test::child_process_t>(
        std::vector<std::string>{"/usr/bin/xterm", "-T", title, "-geometry", terminal_t::geometry,
                                 "-e", "/bin/sh", "-c", "printf '\\033[?1000h'; exec cat > \"$0\"",
                                 folder_.file("received")},
        o);
    place_ = screen.wait_for_window(title, start_ms);
    if (place_.empty())
        ADD_FAILURE() << "B's terminal never showed:\n"
                      << ::test::read_file(folder_.file("xterm.err"));
}

terminal_t::~terminal_t() { xterm_.reset(); }

std::string terminal_t::received() const { return ::test::read_file(folder_.file("received")); }

bool terminal_t::wait_for(const std::string& text, uint32_t ceiling_ms) const {
    return ::test::wait_until([&] { return received().find(text) != std::string::npos; },
                              ceiling_ms);
}

namespace {
std::unique_ptr<journey_t>& the_journey() {
    static std::unique_ptr<journey_t> journey;
    return journey;
}
}  // namespace

journey_t::journey_t()
    : relay_(std::make_unique<relay::relay_process_t>(
          relay_state_.path(), 0, std::vector<std::string>{}, "127.0.0.1",
          std::vector<std::string>{}, relay_state_.file("relay.log"))) {}

journey_t* journey_t::up() {
    std::unique_ptr<journey_t>& journey = the_journey();
    if (!journey)
        journey.reset(new journey_t());
    if (!journey->start()) {
        ADD_FAILURE() << "the journey did not start\n" << journey->report();
        journey.reset();
        return nullptr;
    }
    return journey.get();
}

void journey_t::down() { the_journey().reset(); }

bool journey_t::start() {
    if (relay_->port == 0)
        return false;
    if (!b_screen_) {
        // B's desktop is smaller than A's screen: the view shows it whole.
        b_screen_ = std::make_unique<screen_t>(1024, 768, "b");
        a_screen_ = std::make_unique<screen_t>(1600, 1200, "a");
        if (!b_screen_->ok() || !a_screen_->ok())
            return false;
        ::test::paint_root(b_screen_->x(), b_background);
        terminal_ = std::make_unique<terminal_t>(*b_screen_);
        const std::string net = "qx.vexnet.boot_addrs=" + relay_->boot +
                                "\nqx.vexnet.conn_methods=" + relay_->methods +
                                "\nqx.vexnet.ca_certs=" + relay_->ca + "\n";
        // B's local user may accept, its password admits too, and it never
        // hands out a remembered login: every step is asked anew.
        b_ = std::make_unique<installation_t>(
            "B",
            net + service::two::controlled_settings() +
                "qx.security.interactive_access=0\nqx.security.allow_logon_token=false\n",
            *b_screen_);
        a_ = std::make_unique<installation_t>("A", net + "qx.vexnet.direct=false\n", *a_screen_);
        if (b_->side().set_password(b_password) != 0)
            return false;
    }
    return !terminal_->place().empty() && b_->start() && a_->start();
}

std::string journey_t::report() const {
    std::string out;
    if (a_)
        out += a_->report() + "\n";
    if (b_)
        out += b_->report() + "\n";
    return out + "=== relay log:\n" + ::test::read_file(relay_state_.file("relay.log"));
}

::test::child_process_t* journey_t::start_frontend() {
    stop_frontend();
    frontend_ = a_->start_gui({"--frontend"}, "front");
    main_window_ = a_screen_->wait_for_window("Quenlix");
    if (main_window_.empty()) {
        ADD_FAILURE() << "no main window\n" << report();
        return nullptr;
    }
    return frontend_.get();
}

void journey_t::stop_frontend() {
    if (!frontend_)
        return;
    frontend_->kill(SIGTERM);
    (void)frontend_->wait_exit_for(slow_ms);
    frontend_.reset();
    main_window_ = {};
}

void journey_t::ask_for_b() {
    // A window just mapped may not take keys yet: typed again until the
    // entry shows the ID.
    (void)::test::e2e::wait_settled(a_screen_->x(), main_window_);
    const std::string id = std::to_string(b_->id());
    const rect_t bar{0, main_window_.x, main_window_.y, main_window_.width, address_bar_height};
    for (int attempt = 0; attempt < typing_attempts; ++attempt) {
        a_screen_->click_at(main_window_.x + main_window_.width / 2,
                            main_window_.y + address_entry_y);
        a_screen_->key(XK_End);
        for (int i = 0; i < entry_clear_keys; ++i)
            a_screen_->key(XK_BackSpace);
        a_screen_->type(id);
        if (::test::wait_until(
                [&] {
                    std::string digits;
                    for (const char c : a_screen_->read_text(bar))
                        if (std::isdigit(static_cast<unsigned char>(c)))
                            digits += c;
                    return digits.find(id) != std::string::npos;
                },
                entry_shown_ms))
            break;
    }
    a_screen_->key(XK_Return);
}

bool journey_t::wait_for_password_prompt() {
    return !a_screen_->wait_for_text(main_window_, {"authorization", "valid password"}).empty();
}

rect_t journey_t::wait_for_view(uint32_t ceiling_ms) {
    rect_t seen;
    (void)::test::wait_until(
        [&] {
            seen = a_screen_->screenshot(main_window_).box_of(b_background, 8);
            return seen.width > main_window_.width / view_share &&
                   seen.height > main_window_.height / view_share;
        },
        ceiling_ms);
    if (seen.width <= main_window_.width / view_share)
        return {};
    // B's background reaches its screen's left, right and bottom edges;
    // the panel covers the top. The view keeps B's shape.
    rect_t view = seen;
    view.height = seen.width * b_screen_->height() / b_screen_->width();
    view.x += main_window_.x;
    view.y += main_window_.y + seen.height - view.height;
    return view;
}

std::pair<int, int> journey_t::a_point_of(const rect_t& view, int x, int y) const {
    return {view.x + x * view.width / b_screen_->width(),
            view.y + y * view.height / b_screen_->height()};
}

std::vector<std::string> journey_t::quenlix_processes(const std::string& role) const {
    std::vector<std::string> marks;
    for (const installation_t* i : {a_.get(), b_.get()})
        if (i)
            marks.push_back("QX_PREFIX=" + i->prefix());
    for (const screen_t* s : {a_screen_.get(), b_screen_.get()})
        if (s)
            marks.push_back("DISPLAY=" + s->display());
    const std::string program = journey_quenlix();
    std::vector<std::string> out;
    DIR* proc = opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        char exe[4096];
        const ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0 || std::string(exe, size_t(n)) != program)
            continue;
        std::string environ = ::test::read_file(dir + "/environ");
        std::replace(environ.begin(), environ.end(), '\0', '\n');
        environ.insert(0, "\n");
        const bool ours = std::any_of(marks.begin(), marks.end(), [&](const std::string& m) {
            return environ.find("\n" + m + "\n") != std::string::npos;
        });
        std::string args = ::test::read_file(dir + "/cmdline");
        std::replace(args.begin(), args.end(), '\0', ' ');
        if (ours && (role.empty() || args.find(role) != std::string::npos))
            out.push_back(std::string(e->d_name) + " " + args);
    }
    closedir(proc);
    return out;
}

std::vector<std::string> journey_t::shared_memory_left() const {
    std::vector<std::string> out;
    DIR* shm = opendir("/dev/shm");
    if (!shm)
        return out;
    while (dirent* e = readdir(shm)) {
        const std::string name = e->d_name;
        for (const installation_t* i : {a_.get(), b_.get()})
            if (i && name.rfind(i->prefix() + "_", 0) == 0)
                out.push_back(name);
    }
    closedir(shm);
    return out;
}

double psnr_scaled(const shot_t& seen, const shot_t& source) {
    if (seen.pixels.empty() || source.pixels.empty())
        return -1;
    double squared = 0;
    for (int y = 0; y < seen.height; ++y) {
        const int y0 = y * source.height / seen.height;
        const int y1 = std::max(y0 + 1, (y + 1) * source.height / seen.height);
        for (int x = 0; x < seen.width; ++x) {
            const int x0 = x * source.width / seen.width;
            const int x1 = std::max(x0 + 1, (x + 1) * source.width / seen.width);
            for (const int shift : {0, 8, 16}) {
                double sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        sum += double((source.at(sx, sy) >> shift) & 255);
                const double mean = sum / double((y1 - y0) * (x1 - x0));
                const double d = mean - double((seen.at(x, y) >> shift) & 255);
                squared += d * d;
            }
        }
    }
    if (squared == 0)
        return 99.0;
    const double mse = squared / (double(seen.width) * seen.height * 3);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

namespace {

// A bar's icon is darker than this (mean of R, G and B); its background
// is lighter.
constexpr int icon_luma = 150;
// Columns of one icon lie closer together than this.
constexpr int icon_gap = 8;
// The bar's icons lie within this many rows of the window's top; their
// row is searched in the right part of the window (this share of it).
constexpr int bar_rows = 130;
constexpr int bar_share = 2;
// The actions button's picture: three dots in a row, each at most this
// wide, within this far of its centre.
constexpr int dots = 3, dot_width = 6, dots_half_width = 14;
// Where a menu shows, relative to the pointer.
constexpr int menu_half_width = 420, menu_height = 560;
// tesseract's "tsv" columns: level, line ids, box, confidence, text.
constexpr int tsv_word_level = 5, tsv_columns = 12;

int luma(uint32_t p) { return int(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3; }

// `r` cut to what lies on `screen`.
rect_t on_screen(const screen_t& screen, rect_t r) {
    const int right = std::min(screen.width(), r.x + r.width);
    const int bottom = std::min(screen.height(), r.y + r.height);
    r.x = std::max(0, r.x);
    r.y = std::max(0, r.y);
    r.width = std::max(0, right - r.x);
    r.height = std::max(0, bottom - r.y);
    return r;
}

}  // namespace

point_t text_place(const screen_t& screen, const rect_t& region, const std::string& phrase,
                   bool light_on_dark) {
    shot_t seen = screen.screenshot(region);
    if (seen.pixels.empty())
        return {-1, -1};
    // tesseract reads dark text on light ground.
    if (light_on_dark)
        for (uint32_t& p : seen.pixels)
            p = ~p & 0xffffffu;
    ::test::temp_dir_t folder;
    ::test::e2e::save_png(doubled(seen), folder.path(), "find");
    ::test::child_options_t o;
    o.capture_output = true;
    o.error_file = "/dev/null";
    ::test::child_process_t reader({"/usr/bin/tesseract", folder.file("find.png"), "stdout", "tsv"},
                                   o);
    std::istringstream rows(reader.read_all());
    if (reader.wait_exit() != 0)
        return {-1, -1};
    // Words grouped by their line: its text and its box.
    struct line_t {
        std::string text;
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    };
    std::map<std::string, line_t> lines;
    std::string row;
    while (std::getline(rows, row)) {
        std::vector<std::string> cells;
        std::istringstream split(row);
        for (std::string cell; std::getline(split, cell, '\t');)
            cells.push_back(cell);
        if (cells.size() != size_t(tsv_columns) || cells[0] != std::to_string(tsv_word_level) ||
            lower_words(cells[11]).empty())
            continue;
        line_t& l = lines[cells[2] + "." + cells[3] + "." + cells[4]];
        l.text += (l.text.empty() ? "" : " ") + lower_words(cells[11]);
        const int left = std::stoi(cells[6]), top = std::stoi(cells[7]);
        l.left = std::min(l.left, left);
        l.top = std::min(l.top, top);
        l.right = std::max(l.right, left + std::stoi(cells[8]));
        l.bottom = std::max(l.bottom, top + std::stoi(cells[9]));
    }
    for (const auto& [id, l] : lines)
        if (l.text.find(phrase) != std::string::npos)
            return {region.x + (l.left + l.right) / 2 / ocr_scale,
                    region.y + (l.top + l.bottom) / 2 / ocr_scale};
    return {-1, -1};
}

std::vector<point_t> bar_icons(const screen_t& screen, const rect_t& main_window) {
    const int left = main_window.x + main_window.width - main_window.width / bar_share;
    const rect_t band{0, left, main_window.y, main_window.width / bar_share, bar_rows};
    const shot_t bar = screen.screenshot(band);
    if (bar.pixels.empty())
        return {};
    // The icons' row: the one that crosses the most runs of dark pixels
    // (the region below the bar is dark or light in wide stretches).
    int row = 0, most = -1;
    for (int y = 0; y < bar.height; ++y) {
        int runs = 0;
        for (int x = 1; x < bar.width; ++x)
            runs += luma(bar.at(x, y)) < icon_luma && luma(bar.at(x - 1, y)) >= icon_luma;
        if (runs > most) {
            most = runs;
            row = y;
        }
    }
    // Each run of dark columns on that row, right to left, is one icon.
    std::vector<point_t> centres;
    for (int x = bar.width - 1; x >= 0;) {
        if (luma(bar.at(x, row)) >= icon_luma) {
            --x;
            continue;
        }
        int end = x, last = x;
        while (x >= 0 && last - x < icon_gap) {
            if (luma(bar.at(x, row)) < icon_luma)
                last = x;
            --x;
        }
        centres.push_back({band.x + (end + last) / 2, band.y + row});
    }
    return centres;
}

point_t actions_button(const screen_t& screen, const rect_t& main_window) {
    const std::vector<point_t> icons = bar_icons(screen, main_window);
    for (auto it = icons.rbegin(); it != icons.rend(); ++it) {
        const shot_t row =
            screen.screenshot({0, it->first - dots_half_width, it->second, 2 * dots_half_width, 1});
        int runs = 0, widest = 0, run = 0;
        for (int x = 0; x < row.width; ++x) {
            if (luma(row.at(x, 0)) < icon_luma) {
                runs += run == 0;
                widest = std::max(widest, ++run);
            } else {
                run = 0;
            }
        }
        if (runs == dots && widest <= dot_width)
            return *it;
    }
    return {-1, -1};
}

bool choose_from_menu(screen_t& screen, point_t button, const std::string& entry,
                      uint32_t ceiling_ms) {
    screen.click_at(button.first, button.second);
    const rect_t menu = on_screen(screen, {0, button.first - menu_half_width, button.second,
                                           2 * menu_half_width, menu_height});
    point_t at{-1, -1};
    if (!::test::wait_until(
            [&] {
                at = text_place(screen, menu, entry);
                return at.first >= 0;
            },
            ceiling_ms)) {
        screen.save("menu-without-" + entry);
        screen.key(XK_Escape);
        return false;
    }
    screen.click_at(at.first, at.second);
    return true;
}

rect_t connect_with_password(journey_t& j) { return j.connect_with_password(); }

double mean_brightness(const shot_t& shot) {
    if (shot.pixels.empty())
        return 0;
    double sum = 0;
    for (const uint32_t p : shot.pixels)
        sum += luma(p);
    return sum / double(shot.pixels.size());
}

// Clipboard steps.

namespace {
// The main bar's icons: within this strip at the main window's top, their
// marks darker than this sum of R, G and B, one icon's marks no further
// apart than the gap; a tooltip within the reach below the pointer,
// shown within the time.
constexpr int bar_strip_height = 90;
constexpr uint32_t icon_dark_sum = 450;
constexpr int tooltip_reach = 120;
constexpr uint32_t tooltip_ms = 5000;
}  // namespace

rect_t journey_t::connect_with_password() {
    if (!start_frontend())
        return {};
    ask_for_b();
    if (!wait_for_password_prompt()) {
        ADD_FAILURE() << "no password prompt\n" << report();
        return {};
    }
    a_screen_->type(std::string(b_password) + "\n");
    const rect_t view = wait_for_view();
    if (view.empty())
        ADD_FAILURE() << "B's desktop never showed on A\n" << report();
    return view;
}

bool journey_t::wait_for_clipboard(const std::string& display, const std::string& text,
                                   uint32_t ceiling_ms) {
    return ::test::wait_until([&] { return ::test::xclip_read(display) == text; }, ceiling_ms);
}

rect_t journey_t::find_word(const screen_t& screen, const rect_t& region, const std::string& word) {
    const shot_t seen = screen.screenshot(region);
    if (seen.pixels.empty())
        return {};
    const ::test::temp_dir_t folder;
    ::test::e2e::save_png(doubled(seen), folder.path(), "words");
    ::test::child_options_t o;
    o.capture_output = true;
    o.error_file = "/dev/null";
    // One block of text: the page segmentation tesseract picks by itself
    // misses a tooltip's white on black.
    ::test::child_process_t reader(
        {"/usr/bin/tesseract", folder.file("words.png"), "stdout", "--psm", "6", "tsv"}, o);
    std::istringstream rows(reader.read_all());
    (void)reader.wait_exit();
    // level page block paragraph line word left top width height confidence text
    for (std::string row; std::getline(rows, row);) {
        std::istringstream fields(row);
        std::string skip, text;
        int left = 0, top = 0, width = 0, height = 0;
        for (int f = 0; f < 6; ++f)
            fields >> skip;
        if (!(fields >> left >> top >> width >> height >> skip >> text))
            continue;
        if (lower_words(text).rfind(word, 0) == 0)
            return {0, region.x + left / ocr_scale, region.y + top / ocr_scale,
                    std::max(1, width / ocr_scale), std::max(1, height / ocr_scale)};
    }
    return {};
}

std::pair<int, int> journey_t::bar_button(const std::string& tooltip) {
    // The bar's icons: the row of the main window's top strip with the
    // most dark marks in the strip's right part, where the session's
    // buttons sit.
    const rect_t strip{0, main_window_.x + main_window_.width / 2, main_window_.y,
                       main_window_.width / 2, bar_strip_height};
    const shot_t bar = a_screen_->screenshot(strip);
    auto dark = [&](int x, int y) {
        const uint32_t p = bar.at(x, y);
        return ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < icon_dark_sum;
    };
    int best_row = -1;
    std::vector<int> best_middles;
    for (int y = 0; y < bar.height; ++y) {
        std::vector<int> middles;
        int start = -1, last = -1;
        for (int x = 0; x <= bar.width; ++x) {
            const bool d = x < bar.width && dark(x, y);
            if (d && start < 0)
                start = x;
            if (d)
                last = x;
            if (start >= 0 && (x == bar.width || (!d && x - last > icon_gap))) {
                middles.push_back((start + last) / 2);
                start = -1;
            }
        }
        if (middles.size() > best_middles.size()) {
            best_row = y;
            best_middles = middles;
        }
    }
    for (auto it = best_middles.rbegin(); it != best_middles.rend(); ++it) {
        const int x = strip.x + *it, y = strip.y + best_row;
        a_screen_->move_to(x, y);
        // GTK's tooltip comes below the pointer after a moment.
        const rect_t below{0, std::max(0, x - tooltip_reach), y,
                           std::min(2 * tooltip_reach, a_screen_->width() - x + tooltip_reach),
                           tooltip_reach};
        if (::test::wait_until([&] { return !find_word(*a_screen_, below, tooltip).empty(); },
                               tooltip_ms))
            return {x, y};
    }
    return {-1, -1};
}

}  // namespace test::journey

// The file manager's steps.
namespace test::journey {

std::pair<int, int> screen_t::place_of_words(const rect_t& region,
                                             const std::string& phrase) const {
    const rect_t r = whole(*this, region);
    const shot_t seen = screenshot(r);
    if (seen.pixels.empty())
        return {-1, -1};
    const shot_t big = doubled(seen);
    ::test::e2e::save_png(big, scratch_.path(), "place");
    ::test::child_options_t o;
    o.capture_output = true;
    o.error_file = "/dev/null";
    ::test::child_process_t reader(
        {"/usr/bin/tesseract", scratch_.file("place.png"), "stdout", "tsv"}, o);
    const std::string table = reader.read_all();
    if (reader.wait_exit() != 0)
        return {-1, -1};
    // One word a row: level page block paragraph line word left top width
    // height confidence text.
    struct word_t {
        std::string line, text;
        int left, top, width, height;
    };
    std::vector<word_t> words;
    std::istringstream rows(table);
    for (std::string row; std::getline(rows, row);) {
        std::istringstream f(row);
        std::string level, page, block, paragraph, line, index, confidence;
        word_t w{};
        if (!(f >> level >> page >> block >> paragraph >> line >> index >> w.left >> w.top >>
              w.width >> w.height >> confidence >> w.text) ||
            level != "5")
            continue;
        w.line = block + "." + paragraph + "." + line;
        w.text = lower_words(w.text);
        words.push_back(w);
    }
    const std::string wanted = lower_words(phrase);
    for (size_t first = 0; first < words.size(); ++first) {
        std::string joined;
        for (size_t last = first; last < words.size() && words[last].line == words[first].line;
             ++last) {
            joined += (joined.empty() ? "" : " ") + words[last].text;
            if (joined.find(wanted) == std::string::npos)
                continue;
            const int left = words[first].left, right = words[last].left + words[last].width;
            const int middle = words[first].top + words[first].height / 2;
            return {r.x + (left + right) / 2 / ocr_scale, r.y + middle / ocr_scale};
        }
    }
    return {-1, -1};
}

rect_t installation_t::widget_place(const std::string& log, const std::string& name) const {
    const ::test::e2e::mapped_t m =
        ::test::e2e::find_named(::test::e2e::read_map(side_.home() + "/" + log + ".map"), name);
    if (m.name.empty())
        return {};
    return rect_t{0, m.x, m.y, m.width, m.height};
}

void installation_t::kill_tray() {
    if (!tray_)
        return;
    tray_->kill(SIGKILL);
    (void)tray_->wait_exit_for(slow_ms);
    tray_.reset();
}

std::string sha256_of_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<unsigned char> chunk(1 << 16);
    for (size_t n; (n = fread(chunk.data(), 1, chunk.size(), f)) > 0;)
        EVP_DigestUpdate(ctx, chunk.data(), n);
    const bool read_all = ferror(f) == 0;
    fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    if (!read_all)
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i)
        out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

}  // namespace test::journey
