// tests/ui/ui_fixture.cpp
#include "tests/ui/ui_fixture.h"

#include <cstdlib>
#include <mutex>

#include <fontconfig/fontconfig.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "tests/support/xvfb_server.h"
#include "ui/gui_app.h"

// X11 last: its macros (None, Bool...) break other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace test {
namespace {

std::mutex warning_mutex;
uint32_t warning_count = 0;
std::string last_warning;

GLogWriterOutput record_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::string text;
        for (gsize i = 0; i < n; ++i)
            if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
                text = static_cast<const char*>(fields[i].value);
        std::lock_guard<std::mutex> lock(warning_mutex);
        ++warning_count;
        last_warning = text;
    }
    return g_log_writer_standard_streams(level, fields, n, nullptr);
}

// The file fontconfig (and so Pango) picks for "DejaVu Sans".
std::string dejavu_file() {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = reinterpret_cast<const char*>(path);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

gui_environment_t start() {
    gui_environment_t env;
    xvfb_server_t& server = shared_xvfb();
    if (server.state() == xvfb_server_t::state_t::not_installed) {
        env.skip = true;
        env.error = xvfb_missing_text;
        return env;
    }
    if (!server.running()) {
        env.error = server.error();
        return env;
    }
    static temp_dir_t home;
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    setenv("GDK_SCALE", "1", 1);
    setenv("GDK_DPI_SCALE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", home.file("cache").c_str(), 1);
    g_log_set_writer_func(&record_writer, nullptr, nullptr);
    if (!gtk_init_check(nullptr, nullptr)) {
        env.error = "gtk_init_check failed on " + server.display();
        return env;
    }
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-font-name", "DejaVu Sans 10", "gtk-xft-antialias", 1,
                 "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintslight", "gtk-xft-rgba", "none",
                 "gtk-xft-dpi", 96 * 1024, "gtk-enable-animations", FALSE, nullptr);
    const std::string font = dejavu_file();
    if (font.find("DejaVu") == std::string::npos)
        env.error = "DejaVu Sans resolves to \"" + font +
                    "\"; install fonts-dejavu-core (scripts/bootstrap.sh)";
    return env;
}

}  // namespace

const gui_environment_t& gui_environment() {
    static const gui_environment_t env = start();
    return env;
}

uint32_t gui_warning_count() {
    std::lock_guard<std::mutex> lock(warning_mutex);
    return warning_count;
}

std::string gui_last_warning() {
    std::lock_guard<std::mutex> lock(warning_mutex);
    return last_warning;
}

void pump(int ms) {
    while (g_main_context_iteration(nullptr, FALSE)) {}
    if (ms <= 0)
        return;
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        g_usleep(1000);
    }
}

GtkWidget* show_in_window(GtkWidget* child, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    if (width > 0 || height > 0)
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (child)
        gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    pump_until([&] { return gtk_widget_get_mapped(window); });
    pump(30);
    return window;
}

cairo_surface_t* render(GtkWidget* widget) {
    // A size change still waiting for the frame clock's layout would be
    // drawn at the old allocation (a loaded machine gets there late).
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (GTK_IS_WINDOW(top) && gtk_widget_get_visible(top))
        gtk_container_check_resize(GTK_CONTAINER(top));
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

namespace {

// The window's content drawn into a new RGB24 surface; null without one.
cairo_surface_t* screenshot_surface(GtkWidget* window) {
    GtkWidget* content = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : window;
    if (content == nullptr)
        return nullptr;
    // A resize queued since the last frame (a text set after the show) is
    // laid out now: GTK refuses to draw a widget still waiting for it.
    GtkWidget* toplevel = gtk_widget_get_toplevel(window);
    if (GTK_IS_CONTAINER(toplevel) && gtk_widget_get_visible(toplevel))
        gtk_container_check_resize(GTK_CONTAINER(toplevel));
    // The window's own background first, as on a screen: a content box
    // paints only its children, and an image surface starts black.
    const int w = gtk_widget_get_allocated_width(content);
    const int h = gtk_widget_get_allocated_height(content);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_render_background(gtk_widget_get_style_context(window), cr, 0, 0, w, h);
    gtk_widget_draw(content, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

std::string screenshot_path(const std::string& name) {
    const std::string dir = QX_UI_SCREENSHOT_DIR;
    g_mkdir_with_parents(dir.c_str(), 0755);
    return dir + "/" + name + ".png";
}

}  // namespace

void write_screenshot(GtkWidget* window, const std::string& name) {
    cairo_surface_t* surface = screenshot_surface(window);
    if (surface == nullptr)
        return;
    const std::string path = screenshot_path(name);
    EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
    cairo_surface_destroy(surface);
}

uint64_t differing_pixels(GdkPixbuf* a, GdkPixbuf* b, int channel) {
    const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
    const int ca = gdk_pixbuf_get_n_channels(a), cb = gdk_pixbuf_get_n_channels(b);
    uint64_t differing = 0;
    for (int y = 0; y < h; ++y) {
        const guchar* ra = gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
        const guchar* rb = gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(ra[x * ca + k]) - int(rb[x * cb + k])) > channel) {
                    ++differing;
                    break;
                }
    }
    return differing;
}

void expect_golden_screenshot(GtkWidget* window, const std::string& golden_dir,
                              const std::string& name, golden_tolerance_t tolerance) {
    cairo_surface_t* surface = screenshot_surface(window);
    ASSERT_NE(surface, nullptr) << name << ": the window has no content";
    const std::string shot = screenshot_path(name);
    EXPECT_EQ(cairo_surface_write_to_png(surface, shot.c_str()), CAIRO_STATUS_SUCCESS) << shot;
    const std::string golden = golden_dir + "/" + name + ".png";
    const char* update = getenv("QX_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        g_mkdir_with_parents(golden_dir.c_str(), 0755);
        EXPECT_EQ(cairo_surface_write_to_png(surface, golden.c_str()), CAIRO_STATUS_SUCCESS)
            << golden;
        cairo_surface_destroy(surface);
        return;
    }
    // The drawn surface itself, not the file: parallel runs of one test
    // binary write the same screenshot names.
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    GdkPixbuf* actual = gdk_pixbuf_get_from_surface(surface, 0, 0, w, h);
    cairo_surface_destroy(surface);
    ASSERT_NE(actual, nullptr) << shot;
    GdkPixbuf* expected = gdk_pixbuf_new_from_file(golden.c_str(), nullptr);
    if (expected == nullptr) {
        ADD_FAILURE() << golden << " is missing: run with QX_UPDATE_GOLDEN=1 to write it from "
                      << shot;
        g_object_unref(actual);
        return;
    }
    if (gdk_pixbuf_get_width(expected) != w || gdk_pixbuf_get_height(expected) != h) {
        ADD_FAILURE() << shot << " is " << w << "x" << h << ", " << golden << " "
                      << gdk_pixbuf_get_width(expected) << "x" << gdk_pixbuf_get_height(expected);
    } else {
        const uint64_t differing = differing_pixels(expected, actual, tolerance.channel);
        const uint64_t allowed = uint64_t(tolerance.max_share * double(w) * double(h));
        EXPECT_LE(differing, allowed)
            << shot << " differs from " << golden << " in " << differing << " pixels";
    }
    g_object_unref(expected);
    g_object_unref(actual);
}

uint32_t pixel(cairo_surface_t* surface, int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t v;
    memcpy(&v, data + y * stride + x * 4, 4);
    return v & 0xFFFFFF;
}

namespace {

Display* xtest_display() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

void settle() {
    XSync(xtest_display(), False);
    pump(30);
}

}  // namespace

void xtest_move(GtkWidget* widget, int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    if (!gtk_widget_get_has_window(widget)) {
        ox += a.x;
        oy += a.y;
    }
    XTestFakeMotionEvent(xtest_display(), -1, ox + x, oy + y, CurrentTime);
    settle();
}

void xtest_button(int button, bool press) {
    XTestFakeButtonEvent(xtest_display(), unsigned(button), press ? True : False, CurrentTime);
    settle();
}

bool wait_placed(GtkWidget* widget, GtkWidget* window) {
    int last_x = -1, last_y = -1, stable = 0;
    return pump_until([&] {
        int x = -1, y = -1;
        if (!gtk_widget_get_mapped(widget) ||
            !gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y))
            return false;
        stable = (x == last_x && y == last_y) ? stable + 1 : 0;
        last_x = x;
        last_y = y;
        if (stable < 3)
            pump(10);
        return stable >= 3;
    });
}

void xtest_click(GtkWidget* widget, int button, bool release_outside) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    xtest_move(widget, w / 2, h / 2);
    xtest_button(button, true);
    if (release_outside)
        xtest_move(widget, w + 40, h + 40);
    xtest_button(button, false);
}

void xtest_key(unsigned long keysym) {
    Display* d = xtest_display();
    const KeyCode code = XKeysymToKeycode(d, keysym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    settle();
}

void focus_widget(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gtk_window_present(GTK_WINDOW(top));
    gdk_window_focus(gtk_widget_get_window(top), GDK_CURRENT_TIME);
    pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(top)); });
    gtk_widget_grab_focus(widget);
    pump(20);
}

test_config_t::test_config_t() : store_(std::make_unique<app::config_store_t>()) {
    const std::string& defaults = app::config_default_table();
    store_->add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    store_->add_file_layer(app::config_layer_user, base::string_t(user_file().c_str()));
}

std::string test_config_t::user_file() const { return dir_.file("user.conf"); }

void gui_test_t::SetUp() {
    const gui_environment_t& env = gui_environment();
    if (env.skip)
        GTEST_SKIP() << env.error;
    ASSERT_EQ(env.error, "");
    // The pointer stays where an earlier test left it: park it in the far
    // corner, away from the windows the tests open at (0, 0).
    XTestFakeMotionEvent(xtest_display(), -1, 1270, 1015, CurrentTime);
    XSync(xtest_display(), False);
    pump();
    warnings_at_start_ = gui_warning_count();
}

void gui_test_t::TearDown() {
    if (gui_environment().skip || !gui_environment().error.empty())
        return;
    pump();
    EXPECT_EQ(gui_warning_count(), warnings_at_start_) << "last: " << gui_last_warning();
}

gui_app_test_t::gui_app_test_t() = default;
gui_app_test_t::~gui_app_test_t() = default;

void gui_app_test_t::SetUp() {
    gui_test_t::SetUp();
    if (!IsSkipped() && !HasFatalFailure())
        app_ = std::make_unique<ui::gui_app_t>(config_.store());
}

void gui_app_test_t::TearDown() {
    pump();
    app_.reset();
    gui_test_t::TearDown();
}

}  // namespace test
