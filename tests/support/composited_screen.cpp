#include "tests/support/composited_screen.h"

#include <unistd.h>

#include <csignal>
#include <vector>

#include "tests/support/screen_probe.h"
#include "tests/support/wait.h"

#include <X11/Xlib.h>

namespace test {

namespace {
constexpr const char* xcompmgr = "/usr/bin/xcompmgr";
}

composited_screen_t::composited_screen_t(int width, int height)
    : server_(std::make_unique<xvfb_server_t>(width, height)) {
    if (!server_->running())
        return;
    own_ = XOpenDisplay(server_->display().c_str());
    if (own_)
        paint_root(own_, grey);
}

composited_screen_t::~composited_screen_t() {
    if (compositor_) {
        compositor_->kill(SIGTERM);
        (void)compositor_->wait_exit();
    }
    if (own_)
        XCloseDisplay(own_);
}

bool composited_screen_t::compositor_installed() { return ::access(xcompmgr, X_OK) == 0; }

std::string composited_screen_t::start_compositor() {
    if (!own_)
        return "no display: " + server_->error();
    child_options_t options;
    // The test's display alone: an inherited DISPLAY would come first.
    options.env = {"DISPLAY=" + server_->display()};
    options.replace_env = true;
    compositor_ = std::make_unique<child_process_t>(std::vector<std::string>{xcompmgr}, options);
    if (!compositor_->started())
        return "xcompmgr did not start";
    const Atom selection = XInternAtom(own_, "_NET_WM_CM_S0", False);
    if (!wait_until([&] { return XGetSelectionOwner(own_, selection) != 0; }))
        return "xcompmgr never took the screen";
    return "";
}

uint32_t composited_screen_t::root_pixel(int x, int y) {
    return own_ ? ::test::root_pixel(own_, x, y) : 0xFFFFFFFFu;
}

int composited_screen_t::top_windows_named(const std::string& name) {
    return own_ ? ::test::top_windows_named(own_, name) : -1;
}

}  // namespace test
