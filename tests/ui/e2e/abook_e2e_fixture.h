// tests/ui/e2e/abook_e2e_fixture.h: the address-book runs between two
// services: the viewer's display V, the stand-in front end that fills the
// relay's books through the real roster client and model, A's real front
// end on V writing its widget map, screenshots of V and the waits that
// read the map. Include after GoogleTest and x_screen.h.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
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
#include "tests/ui/e2e/x_screen.h"

namespace test::e2e::abook_run {

using ::service::two::line_child_t;
using ::service::two::side_t;
using ::service::two::two_services_t;
using ::test::e2e::find_named;
using ::test::e2e::grab;
using ::test::e2e::hands_t;
using ::test::e2e::mapped_t;
using ::test::e2e::read_map;
using ::test::e2e::rect_t;
using ::test::e2e::texts_of;

// The user every GUI role accepts; Xvfb without -auth lets it in.
inline constexpr uid_t nobody = 65534;

inline void hand_to_nobody(side_t& side) { ASSERT_TRUE(side.run_as(nobody)); }

// The id printed last on a line ("added_book 7" -> "7").
inline std::string last_word(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

class abook_e2e_fixture_t : public ::testing::Test {
protected:
    // V `width` pixels wide (the bar's address-book header needs more
    // than 1200 to show its right end).
    explicit abook_e2e_fixture_t(int width = 1200) : v_(width, 900) {}
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the sides run as another user, which needs root";
        QX_REQUIRE_XVFB(v_);
        vd_ = XOpenDisplay(v_.display().c_str());
        ASSERT_NE(vd_, nullptr);
        chmod(logs_.path().c_str(), 0755);
    }
    void TearDown() override {
        if (vd_)
            XCloseDisplay(vd_);
    }

    // The stand-in front end as A's user, with a user.conf of its own.
    std::unique_ptr<line_child_t> abook_standin(side_t& side) {
        const std::string conf = side.home() + "/abook-user.conf";
        ::test::write_file(conf, "");
        EXPECT_TRUE(side.run_as(nobody));
        ::test::child_options_t o = side.options();
        o.error_file = logs_.file("standin.err");
        auto gui = std::make_unique<line_child_t>(
            side.command({::test::helper_path("abook_standin"), "--user-conf", conf}), o);
        EXPECT_FALSE(gui->wait_for("connected").empty()) << gui->lines() << side.trace();
        return gui;
    }

    // A's front end on V, as A's user, writing its widget map.
    std::unique_ptr<::test::child_process_t> start_frontend(side_t& side) {
        map_ = side.home() + "/widgets.map";
        ::test::child_options_t o =
            ::test::e2e::gui_role_options(side.options(), v_.display(), logs_, "front");
        o.env.push_back("QX_UI_WIDGET_MAP=" + map_);
        return std::make_unique<::test::child_process_t>(
            side.command({app::test::quenlix_path(), "--frontend"}), o);
    }
    std::string front_errors() const {
        return "--- front end's standard error:\n" + ::test::read_file(logs_.file("front.err"));
    }
    std::vector<mapped_t> map() const { return read_map(map_); }
    // Waits until the map shows `book` on the bar's book button and
    // exactly `entries` as the page's entry names.
    bool shows(const std::string& book, const std::multiset<std::string>& entries) {
        return ::test::wait_until([&] {
            const std::vector<mapped_t> m = map();
            const std::vector<std::string> books = texts_of(m, "abook_book");
            const std::vector<std::string> names = texts_of(m, "abook_item_name");
            return books.size() == 1 && books[0] == book &&
                   std::multiset<std::string>(names.begin(), names.end()) == entries;
        });
    }
    std::string map_text() const { return "--- widget map:\n" + ::test::read_file(map_); }
    void shot(const std::string& step) {
        const int w = DisplayWidth(vd_, DefaultScreen(vd_));
        const int h = DisplayHeight(vd_, DefaultScreen(vd_));
        test::e2e::save_png(grab(vd_, {0, 0, 0, w, h}), QX_UI_SCREENSHOT_DIR, "abook-" + step);
    }
    // Two grabs a moment apart agree.
    bool settled() {
        const int w = DisplayWidth(vd_, DefaultScreen(vd_));
        const int h = DisplayHeight(vd_, DefaultScreen(vd_));
        return ::test::e2e::wait_settled(vd_, {0, 0, 0, w, h});
    }

    // Clicks the button the map names `name` until it leaves the map (a
    // page's OK closing its page). Its place is read once the screen
    // holds still; a click a loaded front end lost is given again, only
    // after the button stayed a while, so one that did land acts once.
    bool click_until_gone(hands_t& hands, const std::string& name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!settled())
                return false;
            const mapped_t button = find_named(map(), name);
            if (button.name.empty())
                return true;
            hands.click(button.x + button.width / 2, button.y + button.height / 2);
            if (::test::wait_until([&] { return find_named(map(), name).name.empty(); },
                                   ::test::wait_ceiling_ms / 3))
                return true;
        }
        return false;
    }

    ::test::xvfb_server_t v_;
    ::test::temp_dir_t logs_;
    Display* vd_ = nullptr;
    std::string map_;
};

}  // namespace test::e2e::abook_run
