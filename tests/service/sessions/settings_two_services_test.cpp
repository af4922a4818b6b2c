// The settings window end to end: B's `quenlix --settings:security` on an
// Xvfb of the test's own, driven through XTest aimed by its widget map,
// changes B's admission rules; without a restart of B's service, A's
// stand-in front end is admitted or refused accordingly. A password set in
// the dialog admits and the old one no longer does; the access list admits
// the IDs it holds only; a two-factor key enrolled from the QR code on the
// screen makes B ask for the code. Every process of B runs as the user
// nobody when the test may hand it over (root), as a desktop user's would.
#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/hub/hub_packets.h"
#include "tests/service/two_services.h"
#include "tests/support/xvfb_server.h"
#include "tests/vexnet/tinyproxy.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace service::two {
namespace {

struct place_t {
    int x = 0, y = 0, w = 0, h = 0;
    bool sensitive = false;
    std::string text;
};

std::map<std::string, place_t> read_map(const std::string& path) {
    std::map<std::string, place_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string name;
        place_t p;
        int sensitive = 0;
        if (row >> name >> p.x >> p.y >> p.w >> p.h >> sensitive) {
            p.sensitive = sensitive != 0;
            std::getline(row >> std::ws, p.text);
            out[name] = p;
        }
    }
    return out;
}

// XTest on a connection of the test's own, at the map's screen places.
class pointer_t {
public:
    explicit pointer_t(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~pointer_t() {
        if (d_)
            XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    void click(const place_t& p, int button = 1) {
        XTestFakeMotionEvent(d_, -1, p.x + p.w / 2, p.y + p.h / 2, CurrentTime);
        XTestFakeButtonEvent(d_, button, True, CurrentTime);
        XTestFakeButtonEvent(d_, button, False, CurrentTime);
        XSync(d_, False);
    }
    // One notch of the wheel at (x, y): button 4 up, 5 down.
    void wheel(int x, int y, int button) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d_, button, True, CurrentTime);
        XTestFakeButtonEvent(d_, button, False, CurrentTime);
        XSync(d_, False);
    }
    // Lower-case letters, digits, "." and "-" only: no modifier needed.
    void type(const std::string& text) {
        for (char c : text)
            key(c == '.'   ? XK_period
                : c == '-' ? XK_minus
                           : XStringToKeysym(std::string(1, c).c_str()));
    }
    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(d_, sym);
        XTestFakeKeyEvent(d_, code, True, CurrentTime);
        XTestFakeKeyEvent(d_, code, False, CurrentTime);
        XSync(d_, False);
    }
    // The screen's pixels in `p` as a binary PGM (grey = the green
    // channel), for zbarimg.
    bool save_grey(const place_t& p, const std::string& path) {
        XImage* image =
            XGetImage(d_, DefaultRootWindow(d_), p.x, p.y, p.w, p.h, AllPlanes, ZPixmap);
        if (!image)
            return false;
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << p.w << " " << p.h << "\n255\n";
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x)
                out.put(char((XGetPixel(image, x, y) >> 8) & 0xff));
        XDestroyImage(image);
        return bool(out);
    }

private:
    Display* d_;
};

// The user B runs as: nobody where the test may switch users.
uid_t b_user() { return geteuid() == 0 ? 65534 : 0; }

// The real user id of a running process; -1 when it cannot be read.
long uid_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Uid:", 0) == 0)
            return std::stol(line.substr(4));
    return -1;
}

// B's settings window (`quenlix <page_argument>`) as B's user on `xvfb`.
class window_t {
public:
    window_t(two_services_t& s, const ::test::xvfb_server_t& xvfb, const std::string& argument)
        : s_(s), map_(s.b().home() + "/widget.map"), pointer_(xvfb.display()) {
        ::test::child_options_t o = s.b().options();
        for (std::string& e : o.env)
            if (e.rfind("DISPLAY=", 0) == 0)
                e = "DISPLAY=" + xvfb.display();
        o.env.push_back("QX_UI_WIDGET_MAP=" + map_);
        o.output_file = s.b().home() + "/settings.out";
        o.error_file = s.b().home() + "/settings.err";
        child_ = std::make_unique<::test::child_process_t>(
            s.b().command({app::test::quenlix_path(), argument}), o);
    }
    ~window_t() {
        child_->kill(SIGTERM);
        (void)child_->wait_exit_for(::test::wait_ceiling_ms);
    }

    // True once the map holds `name` (with `sensitive`, also sensitive).
    [[nodiscard]] bool wait_for(const std::string& name, bool sensitive = false) {
        return ::test::wait_until([&] {
            places_ = read_map(map_);
            auto it = places_.find(name);
            return it != places_.end() && (!sensitive || it->second.sensitive);
        });
    }
    [[nodiscard]] bool wait_gone(const std::string& name) {
        return ::test::wait_until([&] { return read_map(map_).count(name) == 0; });
    }
    place_t at(const std::string& name) {
        places_ = read_map(map_);
        return places_[name];
    }
    // The page is taller than the window: wheels it (over the blank right
    // of the page) until `name` lies inside the window; its place then.
    place_t reveal(const std::string& name) {
        for (int notch = 0; notch < 80; ++notch) {
            const place_t window = at("settings_window");
            const place_t p = at(name);
            const bool above = p.y < window.y + 70;
            if (!above && p.y + p.h <= window.y + window.h - 10)
                return p;
            // The map follows each redraw of the scrolled page.
            const std::string before = ::test::read_file(map_);
            pointer_.wheel(window.x + window.w - 110, window.y + window.h / 2, above ? 4 : 5);
            (void)::test::wait_until([&] { return ::test::read_file(map_) != before; }, 5000);
        }
        return at(name);
    }
    void click(const std::string& name, int button = 1) { pointer_.click(reveal(name), button); }
    // The entry's text replaced by `text`, as typed after a click into it.
    void retype(const std::string& name, const std::string& text) {
        click(name);
        pointer_.key(XK_End);
        for (size_t i = at(name).text.size() + 16; i > 0; --i)
            pointer_.key(XK_BackSpace);
        pointer_.type(text);
    }
    pointer_t& pointer() { return pointer_; }
    pid_t pid() const { return child_->pid(); }
    std::string why() const {
        return ::test::read_file(map_) + "\n--- window's standard error:\n" +
               ::test::read_file(s_.b().home() + "/settings.err");
    }

private:
    two_services_t& s_;
    std::string map_;
    pointer_t pointer_;
    std::map<std::string, place_t> places_;
    std::unique_ptr<::test::child_process_t> child_;
};

// A's stand-in front end asking B for a session with `password` and
// `more` arguments.
// B's backend starts in its desktop session before 0x01: on a loaded
// two-core machine that alone has taken more than the usual ceiling.
constexpr uint32_t session_start_ms = 90000;

std::unique_ptr<line_child_t> frontend(two_services_t& s, const std::string& password,
                                       const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {::test::helper_path("frontend_standin"),
                                     "--namespace=" + s.a().prefix(),
                                     "--type=1",
                                     "--address=" + std::to_string(s.b().id()),
                                     "--channels=61",
                                     "--timeout=180000",
                                     "--password=" + password};
    argv.insert(argv.end(), more.begin(), more.end());
    return std::make_unique<line_child_t>(argv, s.a().options());
}

// Until B's `file` holds `text`, the window's layer write having reached
// the disk; false on the ceiling.
bool b_file_holds(two_services_t& s, const std::string& file, const std::string& text) {
    return ::test::wait_until([&] { return s.b().file(file).find(text) != std::string::npos; });
}

// How often B's service has read configuration layer `layer` again at
// another process's notice.
size_t b_reads_of(two_services_t& s, int layer) {
    const std::string line = "configuration layer " + std::to_string(layer) + " read again";
    const std::string trace = s.b().trace();
    size_t n = 0;
    for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1))
        ++n;
    return n;
}

// RFC 4648 base32 (no padding) to hex, as an authenticator app reads it.
std::string base32_to_hex(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos)
            return "";
        bits = (bits << 5) | uint32_t(v);
        count += 5;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(uint8_t(bits >> count));
        }
    }
    return to_hex(bytes.data(), bytes.size());
}

// The value of `name` in the query of `uri` ("" when absent).
std::string query_value(const std::string& uri, const std::string& name) {
    const size_t q = uri.find('?');
    if (q == std::string::npos)
        return "";
    std::istringstream rest(uri.substr(q + 1));
    std::string pair;
    while (std::getline(rest, pair, '&'))
        if (pair.rfind(name + "=", 0) == 0)
            return pair.substr(name.size() + 1);
    return "";
}

// B, besides the test relay's direct method, gets a CONNECT method to
// the relay's port, which needs a proxy and is skipped until one is set.
void b_may_go_through_a_proxy(side_t& side) {
    if (side.name() != "B")
        return;
    const std::string key = "qx.vexnet.conn_methods=";
    const std::string conf = side.file("system.conf");
    const size_t at = conf.find(key);
    ASSERT_NE(at, std::string::npos) << conf;
    const std::string direct = conf.substr(at + key.size(), conf.find('\n', at) - at - key.size());
    ASSERT_EQ(direct.rfind("direct:", 0), 0u) << direct;
    side.append_setting("system.conf", key + direct + ";connect:" + direct.substr(7));
}

// The milliseconds of the day of trace lines holding `what`, in order.
std::vector<long> trace_times(const std::string& trace, const std::string& what) {
    std::vector<long> out;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(what) == std::string::npos)
            continue;
        int h = 0, m = 0, sec = 0, ms = 0;
        const size_t at = line.find(':');
        if (at != std::string::npos && at >= 2 &&
            sscanf(line.c_str() + at - 2, "%d:%d:%d.%d", &h, &m, &sec, &ms) == 4)
            out.push_back(((h * 60L + m) * 60 + sec) * 1000 + ms);
    }
    return out;
}

TEST(settings_two_services, a_password_set_in_the_window_admits_without_a_restart) {
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    two_services_t s(false, false, false, "", "", b_user());
    ASSERT_TRUE(s.ready());
    window_t window(s, xvfb, "--settings:security:set-password");
    ASSERT_TRUE(window.wait_for("password_entry")) << window.why();
    ASSERT_TRUE(window.pointer().ok());
    if (b_user() != 0) {
        EXPECT_EQ(uid_of(window.pid()), long(b_user()));
    }

    // "Unattended Access" is fourth in the choice: scrolled down to one
    // step at a time, each seen in the map (a scroll may land while the
    // window still settles).
    const std::string old_hash_line = s.b().file("service.conf");
    for (int step = 0; step < 10 && window.at("profile_choice").text != "Unattended Access";
         ++step) {
        const std::string before = window.at("profile_choice").text;
        window.click("profile_choice", 5);
        (void)::test::wait_until([&] { return window.at("profile_choice").text != before; }, 3000);
    }
    ASSERT_EQ(window.at("profile_choice").text, "Unattended Access") << window.why();
    const std::string fresh = "k7q2m9x4v8z3w6";
    window.click("password_entry");
    window.pointer().type(fresh);
    window.click("confirm_entry");
    window.pointer().type(fresh);
    ASSERT_TRUE(window.wait_for("password_ok", true)) << window.why();
    const size_t reads = b_reads_of(s, 8);
    window.click("password_ok");
    // The dialog goes and the digest in service.conf changes.
    ASSERT_TRUE(window.wait_gone("password_entry")) << window.why();
    ASSERT_TRUE(::test::wait_until([&] { return s.b().file("service.conf") != old_hash_line; }));
    // The window tells the service after its write, a main-loop turn
    // later: a session asked for before the service read the file again
    // meets the old password.
    ASSERT_TRUE(::test::wait_until([&] { return b_reads_of(s, 8) > reads; })) << s.traces();

    auto admitted = frontend(s, fresh);
    EXPECT_EQ(admitted->wait_for("0x09 "), "0x09 0") << admitted->lines() << s.traces();
    EXPECT_FALSE(admitted->wait_for("0x01 ", session_start_ms).empty())
        << admitted->lines() << s.traces();
    admitted.reset();

    auto refused = frontend(s, b_password);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(refused->wait_for("0x09 "), "0x09 0") << attempt << refused->lines();
    EXPECT_EQ(refused->wait_for("0x0b "), "0x0b 5 3") << refused->lines() << s.traces();
}

TEST(settings_two_services, the_access_list_set_in_the_window_admits_only_its_ids) {
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    two_services_t s(false, false, false, "", "", b_user());
    ASSERT_TRUE(s.ready());
    window_t window(s, xvfb, "--settings:security");
    ASSERT_TRUE(window.wait_for("acl_switch", true)) << window.why();

    // On, with A's ID typed into the row "+" opens.
    const std::string a_id = std::to_string(s.a().id());
    window.click("acl_switch");
    ASSERT_TRUE(window.wait_for("acl_add", true)) << window.why();
    window.click("acl_add");
    ASSERT_TRUE(window.wait_for("acl_entry")) << window.why();
    window.pointer().type(a_id);
    window.pointer().key(XK_Return);
    ASSERT_TRUE(b_file_holds(s, "system.conf", "qx.security.acl_list=" + a_id + ":true"))
        << s.b().file("system.conf") << window.why();
    ASSERT_NE(s.b().file("system.conf").find("qx.security.acl_enabled=true"), std::string::npos);
    auto admitted = frontend(s, b_password);
    EXPECT_EQ(admitted->wait_for("0x09 "), "0x09 0") << admitted->lines() << s.traces();
    EXPECT_FALSE(admitted->wait_for("0x01 ", session_start_ms).empty())
        << admitted->lines() << s.traces();
    admitted.reset();

    // A's row (the list's first) selected and removed, another ID in.
    const std::string other = std::to_string(s.a().id() + 1);
    place_t row = window.reveal("acl_view");
    row.h = 16;
    window.pointer().click(row);
    window.click("acl_remove");
    ASSERT_TRUE(::test::wait_until([&] {
        return s.b().file("system.conf").find(a_id + ":true") == std::string::npos;
    })) << s.b().file("system.conf");
    window.click("acl_add");
    ASSERT_TRUE(window.wait_for("acl_entry")) << window.why();
    window.pointer().type(other);
    window.pointer().key(XK_Return);
    ASSERT_TRUE(b_file_holds(s, "system.conf", "qx.security.acl_list=" + other + ":true"))
        << s.b().file("system.conf") << window.why();
    auto refused = frontend(s, b_password);
    EXPECT_EQ(refused->wait_for("0x0b "), "0x0b 5 14") << refused->lines() << s.traces();
    EXPECT_EQ(refused->lines().find("0x01 "), std::string::npos) << refused->lines();
}

TEST(settings_two_services, a_two_factor_key_enrolled_from_the_screen_asks_a_for_its_code) {
    if (system("command -v zbarimg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zbarimg is not installed (scripts/bootstrap.sh installs zbar-tools)";
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    two_services_t s(false, false, false, "", "", b_user());
    ASSERT_TRUE(s.ready());
    window_t window(s, xvfb, "--settings:security");
    ASSERT_TRUE(window.wait_for("two_factor", true)) << window.why();
    window.click("two_factor");
    ASSERT_TRUE(window.wait_for("two_factor_qr")) << window.why();
    // The map lists the code before it is laid out: wait for its size.
    ASSERT_TRUE(::test::wait_until([&] {
        const place_t p = window.at("two_factor_qr");
        return p.w > 40 && p.h > 40;
    })) << window.why();

    // The QR code as an authenticator app's camera sees it.
    const std::string shot = s.b().home() + "/qr.pgm";
    place_t qr = window.reveal("two_factor_qr");
    qr.x -= 20;
    qr.y -= 20;
    qr.w += 40;
    qr.h += 40;
    ASSERT_TRUE(window.pointer().save_grey(qr, shot));
    FILE* pipe = popen(("zbarimg -q --raw '" + shot + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read) << "no QR code read from the screen";
    std::string uri = line;
    while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r'))
        uri.pop_back();
    const std::string secret = query_value(uri, "secret");
    ASSERT_EQ(secret.size(), 24u) << uri;
    EXPECT_EQ(window.at("two_factor_secret").text, secret);
    const std::string key = base32_to_hex(secret);
    ASSERT_EQ(key.size(), 30u) << secret;

    window.click("two_factor_code");
    window.pointer().type(totp_now(key));
    ASSERT_TRUE(window.wait_for("two_factor_enable", true)) << window.why();
    window.click("two_factor_enable");
    ASSERT_TRUE(window.wait_gone("two_factor_qr")) << window.why();
    ASSERT_TRUE(b_file_holds(s, "service.conf", "qx.vexnet.two_factor_key=" + key))
        << s.b().file("service.conf");

    // B takes each code once: the admitted session's code is the next
    // step's, the wrong one is no step's.
    auto admitted = frontend(s, b_password, {"--code=" + totp_now(key, 1)});
    EXPECT_EQ(admitted->wait_for("0x09 "), "0x09 0") << admitted->lines() << s.traces();
    EXPECT_EQ(admitted->wait_for("0x09 "), "0x09 2") << admitted->lines() << s.traces();
    EXPECT_FALSE(admitted->wait_for("0x01 ", session_start_ms).empty())
        << admitted->lines() << s.traces();
    admitted.reset();

    // Refused front ends hear their refusal. The first failure starts B's
    // wait (one second): a try that arrives within it is refused at once
    // with the retry limit, one after it is asked for its code again.
    const std::string wrong = totp_now(key, 10);
    const struct {
        const char* name;
        std::vector<std::string> code;
        bool may_be_throttled;
    } refusals[] = {{"a wrong code", {"--code=" + wrong}, false},
                    {"no code", {"--empty-code"}, true}};
    for (const auto& row : refusals) {
        auto refused = frontend(s, b_password, row.code);
        const std::string refusal = refused->wait_for("0x0b ");
        EXPECT_FALSE(refusal.empty()) << row.name << refused->lines() << s.traces();
        const bool throttled = refusal == "0x0b 5 12";
        EXPECT_TRUE(!throttled || row.may_be_throttled) << row.name << refused->lines();
        if (!throttled) {
            // Asked for the password and then the code, then refused.
            EXPECT_NE(refused->lines().find("0x09 0"), std::string::npos)
                << row.name << refused->lines();
            EXPECT_NE(refused->lines().find("0x09 2"), std::string::npos)
                << row.name << refused->lines();
        }
        EXPECT_EQ(refused->lines().find("0x01 "), std::string::npos)
            << row.name << refused->lines() << s.traces();
    }
}

// B's about page shows the certificate fingerprint that B's running service
// stored (not a value of the window's own), in groups of four.
TEST(settings_two_services, the_about_page_shows_the_fingerprint_b_stored) {
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    two_services_t s(false, false, false, "", "", b_user());
    ASSERT_TRUE(s.ready());
    const std::string key = "qx.vexnet.fpr=";
    std::string fpr;
    ASSERT_TRUE(::test::wait_until([&] {
        const std::string conf = s.b().file("system.conf");
        const size_t at = conf.find(key);
        if (at == std::string::npos)
            return false;
        fpr = conf.substr(at + key.size(), conf.find('\n', at) - at - key.size());
        return !fpr.empty();
    })) << s.b().file("system.conf");
    std::string grouped;
    for (size_t at = 0; at < fpr.size(); at += 4)
        grouped += (at ? " " : "") + fpr.substr(at, 4);

    window_t window(s, xvfb, "--settings:about");
    ASSERT_TRUE(window.wait_for("fingerprint")) << window.why();
    const std::string shown = window.at("fingerprint").text;
    EXPECT_NE(shown.find(grouped), std::string::npos) << shown << "\n" << fpr;
    // A's differs: the page read B's own store.
    const std::string a_conf = s.a().file("system.conf");
    EXPECT_EQ(a_conf.find(key + fpr), std::string::npos) << a_conf;
}

// A change on B's capture page reaches B's other processes: the window
// writes the user's layer and tells B's service, which passes the layer
// on to every other process of B (here B's tray), not back to the window.
TEST(settings_two_services, a_capture_change_reaches_b_tray_through_the_service) {
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    two_services_t s(false, false, false, "", "", b_user());
    ASSERT_TRUE(s.ready());
    window_t window(s, xvfb, "--settings:capture");
    ASSERT_TRUE(window.wait_for("xdamage", true)) << window.why();
    // XDamage on (the default) leaves the hack's row usable.
    ASSERT_TRUE(window.wait_for("xdamage_hack", true)) << window.why();

    window.click("xdamage");
    ASSERT_TRUE(b_file_holds(s, "user.conf", "qx.image.use_xdamage=false"))
        << s.b().file("user.conf") << window.why();
    // The user's layer (7), as the service passes it on.
    const std::string layer = "packet 07 " + packet_hex(service::ipc_pkt_07_t(7)).substr(2);
    EXPECT_EQ(s.b().tray().wait_for(layer), layer)
        << s.b().tray().lines() << s.b().trace() << window.why();
    // The window follows its own write: the hack's row is off and greyed.
    EXPECT_TRUE(::test::wait_until([&] { return !window.at("xdamage_hack").sensitive; }))
        << window.why();
    EXPECT_EQ(s.b().file("user.conf").find("qx.image.use_xdamage_hack"), std::string::npos)
        << s.b().file("user.conf");
}

// What B's service writes itself reaches B's other processes as well: when
// the relay goes, the service records the relay's state in system.conf and
// tells every process to read that layer again. A front end started before
// the relay came online would otherwise show it offline for good.
TEST(settings_two_services, the_relay_state_b_writes_reaches_b_tray) {
    two_services_t s(false, false, false, "", "", b_user());
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(b_file_holds(s, "system.conf", "qx.vexnet.relay.state=2"));
    ASSERT_EQ(s.relay().stop(), 0);
    ASSERT_TRUE(::test::wait_until([&] {
        return s.b().file("system.conf").find("qx.vexnet.relay.state=2") == std::string::npos;
    })) << s.b().file("system.conf");
    const std::string layer = "packet 07 " + packet_hex(service::ipc_pkt_07_t(6)).substr(2);
    EXPECT_EQ(s.b().tray().wait_for(layer), layer) << s.b().tray().lines() << s.b().trace();
}

// The connection page of B's window sets a manual proxy with its
// credentials; Apply reaches B's running service, which reconnects to the
// relay through the proxy. The password goes to service.conf only; a wrong
// one leaves the proxy's refusal in B's trace.
TEST(settings_two_services, the_connection_page_moves_b_to_the_relay_through_a_proxy) {
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    const std::string password = "proxypass1";
    vexnet::test::tinyproxy_t proxy({"qx", password, true});
    if (!proxy.ready)
        GTEST_SKIP() << "tinyproxy did not start (scripts/bootstrap.sh installs it)";
    // The machine's rule that a configured proxy is the only way out, so
    // that B cannot reach the relay directly once the proxy is set. The
    // test relay offers a direct method only: B also gets a CONNECT method
    // to its port, which needs a proxy and is skipped until one is set.
    two_services_t s(false, false, false, "", "qx.vexnet.proxy.mandatory=true\n", b_user(),
                     &b_may_go_through_a_proxy);
    ASSERT_TRUE(s.ready());
    window_t window(s, xvfb, "--settings:connection");
    ASSERT_TRUE(window.wait_for("proxy_manual", true)) << window.why();

    window.click("proxy_manual");
    ASSERT_TRUE(window.wait_for("proxy_addr", true)) << window.why();
    window.retype("proxy_addr", "127.0.0.1");
    window.retype("proxy_port", std::to_string(proxy.port));
    window.click("proxy_auth");
    ASSERT_TRUE(window.wait_for("proxy_pass", true)) << window.why();
    window.retype("proxy_user", "qx");
    window.retype("proxy_pass", password);
    const std::string online = "main relay connection online";
    const size_t online_before = trace_times(s.b().trace(), online).size();
    window.click("apply");

    // The password's bytes and the closing zero byte.
    const std::string hex =
        to_hex(reinterpret_cast<const uint8_t*>(password.c_str()), password.size() + 1);
    ASSERT_TRUE(b_file_holds(s, "service.conf", "qx.vexnet.proxy.pass=" + hex))
        << s.b().file("service.conf") << window.why();
    EXPECT_TRUE(b_file_holds(s, "system.conf", "qx.vexnet.proxy.mode=2"))
        << s.b().file("system.conf");
    EXPECT_EQ(s.b().file("system.conf").find("qx.vexnet.proxy.pass"), std::string::npos);
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(s.relay().port);
    EXPECT_TRUE(::test::wait_until([&] { return proxy.log().find(tunnel) != std::string::npos; }))
        << proxy.log() << "\n--- system.conf:\n"
        << s.b().file("system.conf") << window.why();
    // A looks B up only once B is online again, through the proxy: before
    // that the relay rightly answers that B is offline.
    EXPECT_TRUE(::test::wait_until([&] {
        return trace_times(s.b().trace(), online).size() > online_before;
    })) << s.b().trace();
    // A reaches B through the relay, B's side of it now through the proxy.
    auto admitted = frontend(s, b_password);
    EXPECT_EQ(admitted->wait_for("0x09 "), "0x09 0") << admitted->lines() << s.traces();
    EXPECT_FALSE(admitted->wait_for("0x01 ", session_start_ms).empty())
        << admitted->lines() << s.traces();
    admitted.reset();

    // A wrong password: the proxy refuses B's tunnel, and B says so.
    window.retype("proxy_pass", "wrongpass2");
    window.click("apply");
    EXPECT_TRUE(::test::wait_until([&] {
        const std::string trace = s.b().trace();
        return trace.find("proxy refuses the tunnel") != std::string::npos ||
               trace.find("proxy authentication") != std::string::npos;
    })) << s.b().trace();

    // No proxy: B is back at the relay directly. The proxy still refuses
    // the stored (wrong) password, so only a direct road admits A now (the
    // machine's rule binds a configured proxy only).
    window.click("proxy_none");
    window.click("apply");
    ASSERT_TRUE(b_file_holds(s, "system.conf", "qx.vexnet.proxy.mode=0"))
        << s.b().file("system.conf") << window.why();
    EXPECT_TRUE(b_file_holds(s, "system.conf", "qx.vexnet.relay.state=2")) << s.b().trace();
    auto direct = frontend(s, b_password);
    EXPECT_EQ(direct->wait_for("0x09 "), "0x09 0") << direct->lines() << s.traces();
}

// B starts with the manual proxy and its credentials set and reaches the
// relay through it; Apply on the connection page (nothing changed) has B
// reconnect through the same proxy. Reported, from B's trace: Apply (the
// service's reconnect) until online again, over B's first connect (its
// connector's start until online), both through the proxy.
TEST(settings_two_services, apply_reconnects_b_through_the_proxy_it_started_with) {
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    const std::string password = "proxypass1";
    vexnet::test::tinyproxy_t proxy({"qx", password, true});
    if (!proxy.ready)
        GTEST_SKIP() << "tinyproxy did not start (scripts/bootstrap.sh installs it)";
    const std::string hex =
        to_hex(reinterpret_cast<const uint8_t*>(password.c_str()), password.size() + 1);
    two_services_t s(false, false, false, "",
                     "qx.vexnet.proxy.mandatory=true\nqx.vexnet.proxy.mode=2\n"
                     "qx.vexnet.proxy.addr=127.0.0.1\nqx.vexnet.proxy.port=" +
                         std::to_string(proxy.port) +
                         "\nqx.vexnet.proxy.auth=true\nqx.vexnet.proxy.user=qx\n",
                     b_user(), [&](side_t& side) {
                         b_may_go_through_a_proxy(side);
                         if (side.name() == "B")
                             side.append_setting("service.conf", "qx.vexnet.proxy.pass=" + hex);
                     });
    ASSERT_TRUE(s.ready());
    // Tunnels the proxy opened (a first request without credentials
    // hears 407 and is asked again).
    const std::string tunnel = "Established connection to host \"127.0.0.1\"";
    auto tunnels = [&] {
        const std::string log = proxy.log();
        size_t n = 0;
        for (size_t at = log.find(tunnel); at != std::string::npos; at = log.find(tunnel, at + 1))
            ++n;
        return n;
    };
    const std::string online = "main relay connection online";
    const std::string reconnecting = "reconnecting the relay connection";
    ASSERT_GE(tunnels(), 1u) << proxy.log() << s.b().trace();
    ASSERT_FALSE(trace_times(s.b().trace(), online).empty()) << s.b().trace();

    window_t window(s, xvfb, "--settings:connection");
    ASSERT_TRUE(window.wait_for("proxy_pass", true)) << window.why();
    // A loaded machine may drop and renew B's connection on its own: the
    // reconnect of interest is the one after the click.
    const size_t tunnels_before = tunnels();
    const size_t reconnects_before = trace_times(s.b().trace(), reconnecting).size();
    window.click("apply");
    long reconnect_at = 0, online_at = 0;
    ASSERT_TRUE(::test::wait_until([&] {
        const std::string trace = s.b().trace();
        const std::vector<long> reconnect = trace_times(trace, reconnecting);
        if (reconnect.size() <= reconnects_before)
            return false;
        reconnect_at = reconnect.back();
        for (long t : trace_times(trace, online))
            if (t >= reconnect_at) {
                online_at = t;
                return true;
            }
        return false;
    })) << s.b().trace()
        << window.why();
    EXPECT_GT(tunnels(), tunnels_before) << proxy.log();
    EXPECT_NE(s.b().file("service.conf").find("qx.vexnet.proxy.pass=" + hex), std::string::npos)
        << "the untouched password entry keeps the password";

    const std::string trace = s.b().trace();
    const std::vector<long> started = trace_times(trace, "'relay_connector'");
    const std::vector<long> up = trace_times(trace, online);
    ASSERT_FALSE(started.empty());
    const long first_ms = up[0] - started[0];
    const long apply_ms = online_at - reconnect_at;
    RecordProperty("first_connect_ms", std::to_string(first_ms));
    RecordProperty("apply_until_online_ms", std::to_string(apply_ms));
    printf("apply until online %ld ms, first connect %ld ms, ratio %.2f\n", apply_ms, first_ms,
           first_ms > 0 ? double(apply_ms) / double(first_ms) : 0.0);
}

}  // namespace
}  // namespace service::two
