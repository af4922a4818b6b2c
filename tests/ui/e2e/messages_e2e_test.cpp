// In-app messages through the real front end: quenlix-relay serving its
// messages folder, `quenlix --local-service` online at it and
// `quenlix --frontend` on a private display, every process of the side as
// an unprivileged user. A message file the relay sees change is announced
// to the service, which tells the front end; its account manager's store
// asks for the message and the main window pops it up where its channel
// says. Each pop-up is saved as messages-e2e-<channel>.png.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

using ::test::windows_named;
using ::test::e2e::grab;
using ::test::e2e::rect_t;

// A text message of `channel` whose tile is painted in `ground`
// (0xRRGGBB), a colour no other widget uses.
std::string message_file(const std::string& id, uint32_t ground) {
    char colour[16];
    snprintf(colour, sizeof colour, "%u", 0xff000000u | ground);
    return "id=" + id +
           "\nlanguage=en\nkind=0\ntitle=Maintenance tonight\ntext=The relay restarts at "
           "22:00.\ntitle_colour=4294967295\ntext_colour=4294967295\nextra_colour=" +
           colour + "\nreport_flags=0\nvalidity=600\n";
}

class frontend_messages_e2e_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the side runs as another user, which needs root";
        QX_REQUIRE_XVFB(v_);
        chmod(logs_.path().c_str(), 0755);
        folder_ = state_.file("messages");
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
        relay_ = std::make_unique<relay::relay_process_t>(
            state_.file("relay"), 0, std::vector<std::string>{}, "127.0.0.1",
            std::vector<std::string>{"--messages", folder_}, state_.file("relay.stderr"));
        ASSERT_NE(relay_->port, 0) << ::test::read_file(state_.file("relay.stderr"));
        side_ = std::make_unique<side_t>(
            "A", "qx.vexnet.boot_addrs=" + relay_->boot + "\nqx.vexnet.conn_methods=" +
                     relay_->methods + "\nqx.vexnet.ca_certs=" + relay_->ca +
                     "\nqx.vexnet.direct=false\nqx.features.discovery=false\n");
        ASSERT_TRUE(side_->run_as(nobody));
        ASSERT_TRUE(side_->start(false)) << side_->trace();
        ASSERT_NE(side_->wait_online(), 0u) << side_->trace();
        vd_ = XOpenDisplay(v_.display().c_str());
        ASSERT_NE(vd_, nullptr);
    }
    void TearDown() override {
        if (front_) {
            front_->kill(SIGTERM);
            (void)front_->wait_exit_for(::test::wait_ceiling_ms);
        }
        if (vd_)
            XCloseDisplay(vd_);
    }

    void start_frontend() {
        const ::test::child_options_t o =
            ::test::e2e::gui_role_options(side_->options(), v_.display(), logs_, "front");
        front_ = std::make_unique<::test::child_process_t>(
            side_->command({app::test::quenlix_path(), "--frontend"}), o);
    }
    std::string front_errors() const {
        return "--- front end's standard error:\n" + ::test::read_file(logs_.file("front.err"));
    }
    rect_t main_window() { return ::test::e2e::wait_main_window(vd_); }
    // Replaces the file whole, so the relay never reads half of it.
    void put_message(uint32_t channel, const std::string& text) {
        const std::string path = folder_ + "/" + std::to_string(channel) + ".msg";
        ::test::write_file(path + ".new", text);
        ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    }
    // Where the main window `w` shows `ground` once it covers a pop-up's
    // worth of pixels; empty when it never did.
    rect_t wait_painted(const rect_t& w, uint32_t ground) {
        rect_t box;
        (void)::test::wait_until([&] {
            box = grab(vd_, w).box_of(ground, 8);
            return box.width > 100 && box.height > 40;
        });
        return box;
    }

    ::test::xvfb_server_t v_{1200, 900};
    ::test::temp_dir_t logs_, state_;
    std::string folder_;
    std::unique_ptr<relay::relay_process_t> relay_;
    std::unique_ptr<side_t> side_;
    std::unique_ptr<::test::child_process_t> front_;
    Display* vd_ = nullptr;
};

// Channel 102 pops up in the middle of the window, 103 in its bottom
// right corner, and channel 10 fills its tile on the New Session page;
// each arrives after the front end started, through the relay's
// announcement alone.
TEST_F(frontend_messages_e2e_test_t, messages_the_relay_announces_show_where_their_channel_says) {
    start_frontend();
    const rect_t w = main_window();
    ASSERT_GT(w.width, 0) << "no main window\n" << side_->trace() << front_errors();
    ASSERT_TRUE(side_->wait_for_trace("the account manager follows the service on its channel"))
        << side_->trace() << front_errors();

    enum where_t { centred, corner, tile };
    struct case_t {
        uint32_t channel;
        uint32_t ground;
        where_t where;
    };
    const case_t cases[] = {
        {102, 0x20c040, centred}, {103, 0xc04020, corner}, {10, 0x4020c0, tile}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.channel);
        put_message(c.channel, message_file("m" + std::to_string(c.channel), c.ground));
        const rect_t box = wait_painted(w, c.ground);
        ::test::e2e::save_png(grab(vd_, w), QX_UI_SCREENSHOT_DIR,
                              "messages-e2e-" + std::to_string(c.channel));
        ASSERT_GT(box.width, 100) << "no message of channel " << c.channel << "\n"
                                  << side_->trace() << front_errors();
        const int middle_x = box.x + box.width / 2, middle_y = box.y + box.height / 2;
        if (c.where == centred) {
            EXPECT_NEAR(middle_x, w.width / 2, 40);
            EXPECT_NEAR(middle_y, w.height / 2, 80);
        } else if (c.where == corner) {
            EXPECT_NEAR(box.x + box.width, w.width, 60) << "by the right edge";
            EXPECT_NEAR(box.y + box.height, w.height, 60) << "by the bottom edge";
        } else {
            EXPECT_LT(middle_y, w.height / 2) << "among the page's tiles";
        }
    }
}

}  // namespace
}  // namespace service::two
