// The alias set-up page against a real relay and real services: two sides
// A and B, each `quenlix --local-service` online at `quenlix-relay`, and the
// page (tests/ui/e2e/alias_panel_host.cpp: the front end's account manager
// on a channel of its own) on a private display, every process of a side
// as an unprivileged user, driven through XTest. B registers a name first;
// A then sees it taken, registers a free one, and `quenlix --get-alias`
// prints it; with the relay gone a page shows the offline notice.
// Screenshots: alias-e2e-<step>.png.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/cli_fixture.h"
#include "tests/service/two_services.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/e2e/gui_role.h"

// After gtest: Xlib's macros would break its headers.
#include "tests/ui/e2e/x_screen.h"

namespace service::two {
namespace {

constexpr uid_t nobody = 65534;

using ::test::e2e::find_named;
using ::test::e2e::grab;
using ::test::e2e::hands_t;
using ::test::e2e::mapped_t;
using ::test::e2e::read_map;

class alias_e2e_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the sides run as another user, which needs root";
        QX_REQUIRE_XVFB(v_);
        chmod(logs_.path().c_str(), 0755);
        relay_ = std::make_unique<relay::relay_process_t>(
            state_.file("relay"), 0, std::vector<std::string>{}, "127.0.0.1",
            std::vector<std::string>{}, state_.file("relay.stderr"));
        ASSERT_NE(relay_->port, 0) << ::test::read_file(state_.file("relay.stderr"));
        for (const char* name : {"A", "B"}) {
            auto side = std::make_unique<side_t>(
                name, "qx.vexnet.boot_addrs=" + relay_->boot +
                          "\nqx.vexnet.conn_methods=" + relay_->methods +
                          "\nqx.vexnet.ca_certs=" + relay_->ca + "\nqx.vexnet.direct=false\n");
            ASSERT_TRUE(side->run_as(nobody));
            ASSERT_TRUE(side->start(false)) << side->trace();
            ASSERT_NE(side->wait_online(), 0u) << side->trace();
            sides_.push_back(std::move(side));
        }
        vd_ = XOpenDisplay(v_.display().c_str());
        ASSERT_NE(vd_, nullptr);
    }
    void TearDown() override {
        page_.reset();
        if (vd_)
            XCloseDisplay(vd_);
    }

    side_t& a() { return *sides_[0]; }
    side_t& b() { return *sides_[1]; }

    // The page of `side` on V, connected to its service; the look-up of
    // the name it starts with (from the host name) has been answered or
    // was never due.
    void open_page(side_t& side, const std::string& name) {
        page_.reset();
        map_ = side.home() + "/alias-" + name + ".map";
        ::test::child_options_t o =
            ::test::e2e::gui_role_options(side.options(), v_.display(), logs_, "alias-" + name);
        o.output_file.clear();
        o.env.push_back("QX_UI_WIDGET_MAP=" + map_);
        page_ = std::make_unique<line_child_t>(
            side.command({::test::helper_path("alias_panel_host")}), o);
        ASSERT_FALSE(page_->wait_for("connected").empty()) << page_->lines() << errors(name);
        ASSERT_TRUE(::test::wait_until([&] { return find_named(map(), "alias_entry").width > 0; }))
            << page_->lines() << errors(name);
        // The name the page starts with is looked up half a second after
        // it shows (unless it is no alias at all): that look-up goes before
        // the test types.
        (void)page_->wait_for("lookup ", 3000);
    }
    std::string errors(const std::string& name) const {
        return "--- page's standard error:\n" +
               ::test::read_file(logs_.file("alias-" + name + ".err"));
    }
    std::vector<mapped_t> map() const { return read_map(map_); }
    // The service's answer to the look-up of `alias`: its line, "" when
    // none came (earlier look-ups' lines are passed over).
    std::string wait_answer(const std::string& alias) {
        const std::string end = " " + alias;
        for (;;) {
            const std::string line = page_->wait_for("answer lookup ");
            if (line.empty() || (line.size() > end.size() &&
                                 line.compare(line.size() - end.size(), end.size(), end) == 0))
                return line;
        }
    }
    bool status_is(const std::string& text) {
        return ::test::wait_until([&] { return find_named(map(), "alias_status").text == text; });
    }
    bool register_sensitive(bool wanted) {
        return ::test::wait_until(
            [&] { return find_named(map(), "alias_register").sensitive == wanted; });
    }
    // Replaces the entry's text as a user does: click, Ctrl+A, the keys.
    void type_name(const std::string& text) {
        const mapped_t entry = find_named(map(), "alias_entry");
        hands_t hands(vd_);
        hands.click(entry.x + entry.width / 2, entry.y + entry.height / 2);
        const KeyCode control = XKeysymToKeycode(vd_, XK_Control_L);
        XTestFakeKeyEvent(vd_, control, True, CurrentTime);
        hands.key(XK_a);
        XTestFakeKeyEvent(vd_, control, False, CurrentTime);
        XSync(vd_, False);
        hands.type(text);
    }
    void click(const std::string& name) {
        const mapped_t m = find_named(map(), name);
        hands_t(vd_).click(m.x + m.width / 2, m.y + m.height / 2);
    }
    void shot(const std::string& step) {
        ::test::e2e::save_png(grab(vd_, {0, 0, 0, 900, 400}), QX_UI_SCREENSHOT_DIR,
                              "alias-e2e-" + step);
    }
    // `quenlix --get-alias` as `side`'s user: what it printed.
    std::string get_alias(side_t& side) {
        ::test::child_options_t o = side.options();
        o.output_file = logs_.file("get-alias-" + side.name() + ".out");
        ::test::child_process_t child(side.command({app::test::quenlix_path(), "--get-alias"}), o);
        (void)child.wait_exit_for(::test::wait_ceiling_ms);
        return ::test::read_file(o.output_file);
    }

    ::test::xvfb_server_t v_{1200, 900};
    ::test::temp_dir_t logs_, state_;
    std::unique_ptr<relay::relay_process_t> relay_;
    std::vector<std::unique_ptr<side_t>> sides_;
    std::unique_ptr<line_child_t> page_;
    std::string map_;
    Display* vd_ = nullptr;
};

TEST_F(alias_e2e_test_t, a_free_name_registers_a_taken_one_is_refused_and_offline_locks) {
    // B takes "bside" first.
    open_page(b(), "b");
    type_name("bside");
    ASSERT_FALSE(wait_answer("bside@qx").empty()) << page_->lines() << b().trace();
    ASSERT_TRUE(register_sensitive(true)) << page_->lines();
    click("alias_register");
    ASSERT_FALSE(page_->wait_for("answer register 1 bside@qx").empty())
        << page_->lines() << b().trace();
    ASSERT_TRUE(status_is("The alias bside@qx has been registered.")) << page_->lines();
    EXPECT_EQ(get_alias(b()), "bside@qx\n");

    // On A, B's name is taken.
    open_page(a(), "a");
    type_name("bside");
    ASSERT_TRUE(status_is("Already assigned")) << page_->lines() << a().trace();
    EXPECT_FALSE(find_named(map(), "alias_register").sensitive);
    shot("taken");

    // One look-up, with the suffix, half a second after the last key.
    type_name("aside");
    const auto typed = std::chrono::steady_clock::now();
    std::string line;
    do {
        line = page_->wait_for("lookup ");
        ASSERT_FALSE(line.empty()) << page_->lines();
    } while (line != "lookup aside@qx");
    EXPECT_GE(std::chrono::steady_clock::now() - typed, std::chrono::milliseconds(450));
    ASSERT_FALSE(wait_answer("aside@qx").empty()) << page_->lines() << a().trace();
    ASSERT_TRUE(register_sensitive(true)) << page_->lines() << a().trace();
    // No second look-up of the same text.
    EXPECT_TRUE(page_->wait_for("lookup ", 1500).empty()) << page_->lines();
    shot("free");

    click("alias_register");
    ASSERT_FALSE(page_->wait_for("register aside@qx").empty()) << page_->lines();
    ASSERT_TRUE(status_is("The alias aside@qx has been registered."))
        << page_->lines() << a().trace();
    shot("registered");
    EXPECT_EQ(get_alias(a()), "aside@qx\n");

    // A page on B while the relay is gone: the offline notice. (A GUI
    // process reads the service's relay state when it starts: the
    // service's later writes of system.conf are not read again.)
    (void)relay_->stop();
    ASSERT_TRUE(::test::wait_until([&] {
        return b().file("system.conf").find("qx.vexnet.relay.state=2") == std::string::npos;
    })) << b().trace();
    open_page(b(), "b2");
    EXPECT_TRUE(
        status_is("No connection to the server network. Please check your internet connection."))
        << page_->lines() << b().trace();
    EXPECT_FALSE(find_named(map(), "alias_register").sensitive);
    shot("offline");
    page_->write_line("quit");
    EXPECT_FALSE(page_->wait_for("done").empty()) << page_->lines() << errors("b2");
    EXPECT_EQ(page_->child().wait_exit_for(::test::wait_ceiling_ms), 0) << errors("b2");
}

}  // namespace
}  // namespace service::two
