#include "x11/privacy.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/telemetry.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "tests/support/recording_usage.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "x11/desktop.h"
#include "x11/layer.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

// Reads and writes the ramp of the screen's CRTC as another client would.
class ramp_reader_t {
public:
    ramp_reader_t() : d_(XOpenDisplay(test::shared_xvfb().display().c_str())) {
        XRRScreenResources* res = XRRGetScreenResources(d_, DefaultRootWindow(d_));
        crtc_ = res->ncrtc > 0 ? res->crtcs[0] : 0;
        XRRFreeScreenResources(res);
    }
    ~ramp_reader_t() { XCloseDisplay(d_); }
    std::vector<uint16_t> red() {
        // Requests of two clients are not ordered: let the server finish
        // what the code under test sent before reading.
        if (x11::is_initialised())
            x11::display()->sync(false);
        XRRCrtcGamma* g = XRRGetCrtcGamma(d_, crtc_);
        std::vector<uint16_t> out(g->red, g->red + g->size);
        XRRFreeGamma(g);
        return out;
    }
    void set(uint16_t red_scale, uint16_t other_scale) {
        const int size = XRRGetCrtcGammaSize(d_, crtc_);
        XRRCrtcGamma* g = XRRAllocGamma(size);
        for (int i = 0; i < size; ++i) {
            g->red[i] = uint16_t(i * red_scale);
            g->green[i] = g->blue[i] = uint16_t(i * other_scale);
        }
        XRRSetCrtcGamma(d_, crtc_, g);
        XRRFreeGamma(g);
        XSync(d_, False);
    }
    static bool all_zero(const std::vector<uint16_t>& v) {
        for (uint16_t x : v)
            if (x)
                return false;
        return true;
    }

private:
    Display* d_;
    RRCrtc crtc_ = 0;
};

class privacy_test : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(test::shared_xvfb());
        layer_ = std::make_unique<x11::layer_t>();
        x11::init(*layer_, test::shared_xvfb().display().c_str(), false);
        ramps_ = std::make_unique<ramp_reader_t>();
        ramps_->set(256, 256);  // a linear ramp to start from
    }
    void TearDown() override {
        ramps_.reset();
        layer_.reset();
    }
    std::unique_ptr<x11::layer_t> layer_;
    std::unique_ptr<ramp_reader_t> ramps_;
};

TEST_F(privacy_test, gamma_control_blacks_out_and_restores) {
    const std::vector<uint16_t> before = ramps_->red();
    ASSERT_FALSE(ramp_reader_t::all_zero(before));
    x11::gamma_control_t gamma(x11::display());
    gamma.stop(false);  // without start: nothing
    EXPECT_EQ(ramps_->red(), before);
    ASSERT_TRUE(gamma.start());
    EXPECT_TRUE(ramp_reader_t::all_zero(ramps_->red()));
    EXPECT_TRUE(gamma.verify());
    // Another program puts a ramp back: the check re-installs black.
    ramps_->set(100, 100);
    EXPECT_FALSE(gamma.verify());
    EXPECT_TRUE(ramp_reader_t::all_zero(ramps_->red()));
    EXPECT_TRUE(gamma.verify());
    // Nested starts need as many stops.
    ASSERT_TRUE(gamma.start());
    gamma.stop(false);
    EXPECT_TRUE(ramp_reader_t::all_zero(ramps_->red()));
    gamma.stop(false);
    EXPECT_FALSE(gamma.is_active());
    EXPECT_EQ(ramps_->red(), before);
}

TEST_F(privacy_test, a_black_saved_ramp_comes_back_linear) {
    ramps_->set(0, 256);  // red channel all zero, as after a crash in privacy
    {
        x11::gamma_control_t gamma(x11::display());
        ASSERT_TRUE(gamma.start());
        gamma.stop(false);
    }
    const std::vector<uint16_t> red = ramps_->red();
    ASSERT_EQ(red.size(), 256u);
    EXPECT_EQ(red[0], 0);
    EXPECT_EQ(red[1], 257);  // 1 / 255 * 65535
    EXPECT_EQ(red[255], 65535);
}

TEST_F(privacy_test, destroying_an_active_control_restores_the_monitors) {
    const std::vector<uint16_t> before = ramps_->red();
    {
        x11::gamma_control_t gamma(x11::display());
        ASSERT_TRUE(gamma.start());
        ASSERT_TRUE(ramp_reader_t::all_zero(ramps_->red()));
    }
    EXPECT_EQ(ramps_->red(), before);
}

using recording_telemetry_t = ::test::recording_usage_t;

struct recording_observer_t : x11::i_desktop_observer_t {
    void privacy_changed(bool on) override { changes.push_back(on); }
    std::vector<bool> changes;
};

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    int64_t now = 1000000;
};

TEST_F(privacy_test, desktop_privacy_refused_on_a_virtual_machine) {
    test::temp_dir_t dir;
    test::write_file(dir.file("cpuinfo"),
                     "processor\t: 0\nflags\t\t: fpu sse2 hypervisor avx2\n\n");
    base::thread_pool_t pool(1);
    recording_telemetry_t telemetry;
    x11::x11_desktop_t desktop(pool, nullptr, &telemetry);
    desktop.set_cpuinfo_path(base::string_t(dir.file("cpuinfo").c_str()));
    test::trace_capture_t trace;
    const std::vector<uint16_t> before = ramps_->red();
    desktop.privacy_start();
    EXPECT_FALSE(desktop.privacy_active());
    EXPECT_EQ(ramps_->red(), before);
    EXPECT_TRUE(telemetry.events().empty());
    EXPECT_TRUE(trace.contains("virtual machine"));
}

TEST_F(privacy_test, desktop_privacy_ends_after_six_replaced_ramps) {
    test::temp_dir_t dir;
    test::write_file(dir.file("cpuinfo"), "processor\t: 0\nflags\t\t: fpu sse2 avx2\n\n");
    base::thread_pool_t pool(1);
    recording_telemetry_t telemetry;
    recording_observer_t observer;
    manual_clock_t clock;
    x11::x11_desktop_t desktop(pool, &observer, &telemetry, &clock);
    desktop.set_cpuinfo_path(base::string_t(dir.file("cpuinfo").c_str()));
    desktop.privacy_start();
    ASSERT_TRUE(desktop.privacy_active());
    EXPECT_TRUE(ramp_reader_t::all_zero(ramps_->red()));
    ASSERT_EQ(telemetry.events(), (std::vector<std::string>{"259 privacy state=start"}));
    test::trace_capture_t trace;
    for (int i = 1; i <= 6; ++i) {
        // The desktop's restore of the black ramp travels on its own
        // connection: replaced only once the server has it.
        EXPECT_TRUE(::test::wait_until([&] { return ramp_reader_t::all_zero(ramps_->red()); }));
        ramps_->set(50, 50);
        clock.now += 1000000;
        desktop.on_tick();
        EXPECT_EQ(desktop.privacy_active(), i < 6) << i;
    }
    EXPECT_EQ(observer.changes, (std::vector<bool>{false}));
    EXPECT_TRUE(trace.contains("privacy mode ends"));
    EXPECT_EQ(ramps_->red()[1], 256);  // the ramp from before privacy is back
    desktop.privacy_start();
    desktop.privacy_stop();
    EXPECT_EQ(telemetry.events().back(), "259 privacy state=stop");
    EXPECT_FALSE(desktop.privacy_active());
}

// xdg-screensaver stand-in that appends its arguments to a file.
class screensaver_test : public privacy_test {
protected:
    void SetUp() override {
        privacy_test::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        tool_dir_ = dir_.path() + "/b";
        mkdir(tool_dir_.c_str(), 0755);
        log_ = dir_.file("calls");
        test::write_file(tool_dir_ + "/xdg-screensaver",
                         "#!/bin/sh\necho \"$@\" >> " + log_ + "\n");
        chmod((tool_dir_ + "/xdg-screensaver").c_str(), 0755);
        const char* old = std::getenv("PATH");
        saved_path_ = old ? old : "";
        // An empty piece and a folder without the tool come first.
        setenv("PATH", (dir_.path() + "/a::" + tool_dir_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        privacy_test::TearDown();
    }
    // The calls once the child `pid` has ended and been reaped.
    std::string calls_after(pid_t pid) {
        (void)::test::wait_until([&] { return pid <= 0 || kill(pid, 0) != 0; });
        EXPECT_NE(kill(pid, 0), 0) << "child " << pid << " left behind";
        return test::read_file(log_);
    }
    test::temp_dir_t dir_;
    std::string tool_dir_, log_, saved_path_;
};

TEST_F(screensaver_test, suspends_once_and_resumes_with_the_token_window) {
    x11::screensaver_inhibitor_t inhibitor(x11::display(), [] { return uid_t(1000); });
    EXPECT_EQ(std::string(inhibitor.tool_path().c_str()), tool_dir_ + "/xdg-screensaver");
    inhibitor.resume();  // without suspend: nothing
    EXPECT_EQ(inhibitor.last_child(), -1);
    inhibitor.suspend();
    inhibitor.suspend();
    const std::string id = std::to_string(inhibitor.token_window());
    EXPECT_EQ(calls_after(inhibitor.last_child()), "suspend " + id + "\n");
    inhibitor.resume();
    EXPECT_EQ(calls_after(inhibitor.last_child()), "suspend " + id + "\nresume " + id + "\n");
    EXPECT_EQ(inhibitor.token_window(), 0u);
}

TEST_F(screensaver_test, never_runs_as_root) {
    x11::screensaver_inhibitor_t inhibitor(x11::display(), [] { return uid_t(0); });
    EXPECT_TRUE(inhibitor.tool_path().empty());
    inhibitor.suspend();
    EXPECT_TRUE(inhibitor.suspended());
    inhibitor.resume();
    EXPECT_EQ(inhibitor.last_child(), -1);
    EXPECT_EQ(test::read_file(log_), "");
}

}  // namespace

namespace {

TEST_F(privacy_test, ramps_left_by_an_ended_process_are_put_back) {
    test::temp_dir_t dir;
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_runtime = old_runtime ? old_runtime : "";
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::string file = dir.path() + "/quenlix-privacy-ramps";
    const std::vector<uint16_t> before = ramps_->red();
    std::string leftover;
    {
        x11::gamma_control_t gamma(x11::display());
        gamma.set_ramp_file(x11::gamma_control_t::default_ramp_file());
        ASSERT_TRUE(gamma.start());
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        leftover = test::read_file(file);
        gamma.stop(false);
        EXPECT_NE(stat(file.c_str(), &st), 0);  // removed with the stop
    }
    // As if the process had died in privacy mode: black ramps, file left.
    ramps_->set(0, 0);
    test::write_file(file, leftover);
    {
        base::thread_pool_t pool(1);
        test::trace_capture_t trace;
        x11::x11_desktop_t desktop(pool, nullptr);
        EXPECT_TRUE(trace.contains("restoring its saved ramps"));
    }
    EXPECT_EQ(ramps_->red(), before);
    struct stat st {};
    EXPECT_NE(stat(file.c_str(), &st), 0);
    // A damaged file is removed without harm.
    test::write_file(file, "\x05\x00");
    EXPECT_FALSE(x11::gamma_control_t::restore_leftover_ramps(
        *x11::xlib_randr_source(x11::display()), base::string_t(file.c_str())));
    EXPECT_NE(stat(file.c_str(), &st), 0);
    if (old_runtime)
        setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
