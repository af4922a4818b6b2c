// tests/ui/ui_fixture.h: the environment of the GUI tests. One private Xvfb
// per process, GTK initialised once inside the fixture (never in main) with
// a fixed theme, font and scale, and every GLib/GTK warning or critical
// recorded so that a test fails on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/config/config_store.h"
#include "tests/support/temp_dir.h"

namespace ui {
class gui_app_t;
}

namespace test {

// Starts Xvfb, sets the fixed environment and initialises GTK, once. ""
// when ready, else why not (the skip or failure text).
struct gui_environment_t {
    bool skip = false;  // Xvfb not installed
    std::string error;  // any other failure
};
const gui_environment_t& gui_environment();

// Warnings and criticals of GLib, GDK, GTK and Pango since the start.
uint32_t gui_warning_count();
std::string gui_last_warning();

// Runs the main context until nothing is pending, then for `ms` more.
void pump(int ms = 0);
// Runs the main context until `done` or `timeout_ms`; false on time-out.
template <typename F>
bool pump_until(F done, int timeout_ms = 5000) {
    const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(200);
    }
    return true;
}

// A toplevel window at (0, 0) holding `child`, shown and drawn.
GtkWidget* show_in_window(GtkWidget* child, int width = -1, int height = -1);
// `widget` drawn into a new image surface of its allocated size.
cairo_surface_t* render(GtkWidget* widget);
// The window's content as ui-screenshots/<name>.png in the build folder,
// for a person to look at.
void write_screenshot(GtkWidget* window, const std::string& name);
// How far a screenshot may stray from its golden picture: a pixel differs
// when one of its colour channels differs by more than `channel`; at most
// `max_share` of the pixels may differ (fonts and antialiasing of another
// machine move a few edge pixels, a changed layout moves many).
struct golden_tolerance_t {
    int channel = 16;
    double max_share = 0.005;
};
// The pixels of `a` and `b` (same size) that differ by `channel`.
uint64_t differing_pixels(GdkPixbuf* a, GdkPixbuf* b, int channel);
// write_screenshot, then the shot compared with <golden_dir>/<name>.png;
// a failure names the shot that was written. QX_UPDATE_GOLDEN=1 copies the
// shot over the golden picture instead (to be looked at before committing).
void expect_golden_screenshot(GtkWidget* window, const std::string& golden_dir,
                              const std::string& name, golden_tolerance_t tolerance = {});
// The (r, g, b) of one pixel as 0xRRGGBB.
uint32_t pixel(cairo_surface_t* surface, int x, int y);

// Input through XTest on a connection of the test's own, as a user would
// give it; each call flushes and lets GTK handle the events. Coordinates
// are relative to `widget`'s top-left corner.
void xtest_move(GtkWidget* widget, int x, int y);
void xtest_button(int button, bool press);
// Press and release of `button` at the widget's centre; with
// `release_outside`, the pointer leaves the widget before the release.
void xtest_click(GtkWidget* widget, int button, bool release_outside = false);
// True once `widget` is mapped and stays at one place in `window` over
// three looks 10 ms apart: shown a moment ago, it may still move while the
// window takes its size, and a click would miss it.
bool wait_placed(GtkWidget* widget, GtkWidget* window);
void xtest_key(unsigned long keysym);
// Gives the keyboard focus to `widget` in its (mapped) window.
void focus_widget(GtkWidget* widget);

// App's configuration store with the built-in defaults and a user layer
// (user.conf) in a temporary folder, handed to code as the base interface.
class test_config_t {
public:
    test_config_t();
    app::config_store_t& store() { return *store_; }
    std::string user_file() const;

private:
    temp_dir_t dir_;
    std::unique_ptr<app::config_store_t> store_;
};

// Base fixture of the GUI tests: skips without Xvfb and fails on any
// GLib/GTK warning the test caused.
class gui_test_t : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    uint32_t warnings_at_start_ = 0;
};

// A GUI test with an application object over a fresh configuration. A
// fixture that owns windows of the app closes them in its own TearDown
// before calling this one, which lets GTK finish and drops the app.
class gui_app_test_t : public gui_test_t {
protected:
    gui_app_test_t();
    ~gui_app_test_t() override;
    void SetUp() override;
    void TearDown() override;

    test_config_t config_;
    std::unique_ptr<ui::gui_app_t> app_;
};

}  // namespace test
