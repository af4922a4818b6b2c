// The settings window end to end: B's `quenlix --settings:security:set-
// password` on an Xvfb of the test's own, driven through XTest aimed by its
// widget map, sets a new password for "Unattended Access"; without a
// restart of B's service, A's stand-in front end is admitted with the new
// password and refused with the old one.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace service::two {
namespace {

struct place_t {
    int x = 0, y = 0, w = 0, h = 0;
    bool sensitive = false;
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
    // Lower-case letters and digits only: no modifier needed.
    void type(const std::string& text) {
        for (char c : text) {
            const KeyCode code = XKeysymToKeycode(d_, XStringToKeysym(std::string(1, c).c_str()));
            XTestFakeKeyEvent(d_, code, True, CurrentTime);
            XTestFakeKeyEvent(d_, code, False, CurrentTime);
        }
        XSync(d_, False);
    }

private:
    Display* d_;
};

// A's stand-in front end asking B for a session with `password`.
std::unique_ptr<line_child_t> frontend(two_services_t& s, const std::string& password) {
    std::vector<std::string> argv = {::test::helper_path("frontend_standin"),
                                     "--namespace=" + s.a().prefix(),
                                     "--type=1",
                                     "--address=" + std::to_string(s.b().id()),
                                     "--channels=61",
                                     "--timeout=180000",
                                     "--password=" + password};
    return std::make_unique<line_child_t>(argv, s.a().options());
}

TEST(settings_two_services, a_password_set_in_the_window_admits_without_a_restart) {
    ::test::xvfb_server_t xvfb;
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.error();
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    const std::string map = s.b().home() + "/widget.map";
    ::test::child_options_t o = s.b().options();
    for (std::string& e : o.env)
        if (e.rfind("DISPLAY=", 0) == 0)
            e = "DISPLAY=" + xvfb.display();
    o.env.push_back("QX_UI_WIDGET_MAP=" + map);
    o.output_file = s.b().home() + "/settings.out";
    o.error_file = s.b().home() + "/settings.err";
    ::test::child_process_t window({app::test::quenlix_path(), "--settings:security:set-password"},
                                   o);
    ASSERT_TRUE(::test::wait_until([&] { return read_map(map).count("password_entry") == 1; }))
        << ::test::read_file(s.b().home() + "/settings.err");
    pointer_t pointer(xvfb.display());
    ASSERT_TRUE(pointer.ok());

    // "Unattended Access" is fourth in the choice: three scrolls down.
    const std::string old_hash_line = s.b().file("service.conf");
    std::map<std::string, place_t> places = read_map(map);
    for (int i = 0; i < 3; ++i)
        pointer.click(places["profile_choice"], 5);
    const std::string fresh = "k7q2m9x4v8z3w6";
    pointer.click(places["password_entry"]);
    pointer.type(fresh);
    pointer.click(places["confirm_entry"]);
    pointer.type(fresh);
    ASSERT_TRUE(::test::wait_until([&] {
        places = read_map(map);
        return places["password_ok"].sensitive;
    })) << ::test::read_file(map)
        << ::test::read_file(s.b().home() + "/settings.err");
    pointer.click(places["password_ok"]);
    // The dialog goes and the digest in service.conf changes.
    ASSERT_TRUE(::test::wait_until([&] {
        return read_map(map).count("password_entry") == 0 &&
               s.b().file("service.conf") != old_hash_line;
    })) << ::test::read_file(s.b().home() + "/settings.err");

    auto admitted = frontend(s, fresh);
    EXPECT_EQ(admitted->wait_for("0x09 "), "0x09 0") << admitted->lines() << s.traces();
    EXPECT_FALSE(admitted->wait_for("0x01 ").empty()) << admitted->lines() << s.traces();
    admitted.reset();

    auto refused = frontend(s, b_password);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(refused->wait_for("0x09 "), "0x09 0") << attempt << refused->lines();
    EXPECT_EQ(refused->wait_for("0x0b "), "0x0b 5 3") << refused->lines() << s.traces();
    window.kill(SIGTERM);
    (void)window.wait_exit_for(::test::wait_ceiling_ms);
}

}  // namespace
}  // namespace service::two
