// tests/ui/helpers/ui_gallery.cpp: the minimal GUI program. A window of
// translated labels and buttons in the language of LANG, with options that
// let the tests take a screenshot and drive worker threads into the
// window's dispatcher while it closes.
//
//   ui_gallery [--screenshot FILE] [--workers N --posts M [--invoke]]
//              [--close-after-ms T]
//
// Prints "clicked <name>" for every click handler call.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config_defaults.h"
#include "app/config_store.h"
#include "base/string.h"
#include "ui/button.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/label.h"
#include "ui/toggle_group.h"
#include "ui/widget.h"

namespace {

struct options_t {
    std::string screenshot;
    int workers = 0;
    int posts = 0;
    bool invoke = false;
    int close_after_ms = 0;
};

class gallery_app_t : public ui::gui_app_t {
public:
    using ui::gui_app_t::gui_app_t;
};

// A push or image button that prints its name when clicked.
template <typename B>
void name_clicks(B& button, const char* name) {
    button.on_clicked([name] {
        printf("clicked %s\n", name);
        fflush(stdout);
    });
}

class gallery_window_t : public ui::window_base_t {
public:
    explicit gallery_window_t(gallery_app_t& app)
        : ui::window_base_t(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
          group_(new ui::toggle_group_t),
          first_(true, group_),
          second_(true, group_),
          third_(true, group_),
          connect_(46, 151, 62),
          cancel_(236, 28, 36),
          later_(204, 208, 196),
          tab_(translate(app, "qx.gallery.tab")) {
        GtkWindow* window = GTK_WINDOW(ui::widget_gtk(*this));
        gtk_window_set_title(window, translate(app, "qx.gallery.title").c_str());
        gtk_window_move(window, 0, 0);
        // A fixed size keeps screenshots comparable between languages and
        // runs (a wrapping label makes the natural height depend on the
        // width GTK happens to pick first).
        gtk_window_set_default_size(window, 640, 400);
        ui::window_set_icon_from_data(*this, ui::images::screen);

        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_add(GTK_CONTAINER(window), column);
        ui::widget_apply_css(*this);
        (void)ui::css_set_background_rgba(*css_provider(), base::color_t::make(255, 255, 255, 255));

        add_label(column, title_, translate(app, "qx.gallery.title"));
        ui::widget_apply_css(title_);
        (void)ui::css_set_font(*title_.css_provider(), base::string_t("DejaVu Sans Bold 14"));
        add_label(column, plain_, translate(app, "qx.gallery.label.plain"));
        add_label(column, grey_, translate(app, "qx.gallery.label.foreground"));
        ui::label_set_foreground(grey_, base::string_t("#7d7d7d"));
        add_label(column, highlighted_, translate(app, "qx.gallery.label.background"));
        ui::label_set_background(highlighted_, base::string_t("#FFE680"));
        add_label(column, wrapped_, translate(app, "qx.gallery.label.wrapped"));
        ui::label_set_wrap(wrapped_, 0, true);
        gtk_label_set_max_width_chars(ui::label_gtk(wrapped_), 40);
        add_label(column, ellipsized_, translate(app, "qx.gallery.label.ellipsized"));
        ui::label_set_wrap(ellipsized_, 0, false);
        gtk_label_set_max_width_chars(ui::label_gtk(ellipsized_), 40);
        gtk_widget_set_halign(ui::widget_gtk(ellipsized_), GTK_ALIGN_START);
        ellipsized_.size_allocate_slot.connect(
            ui::widget_gtk(ellipsized_), "size-allocate",
            ui::allocate_handler_t(
                [this](GtkWidget*, GtkAllocation*) { ui::label_update_tooltip(ellipsized_); }));

        GtkWidget* row1 = add_row(column);
        setup_button(row1, plain_button_, translate(app, "qx.gallery.button.plain"), "plain");
        setup_button(row1, image_button_, translate(app, "qx.gallery.button.image"), "image");
        image_button_.set_images(ui::images::screen, ui::embedded_image_t{});
        setup_button(row1, disabled_, translate(app, "qx.gallery.button.disabled"), "disabled");
        disabled_.set_enabled(false);

        GtkWidget* row2 = add_row(column);
        setup_button(row2, first_, translate(app, "qx.gallery.button.first"), "first");
        setup_button(row2, second_, translate(app, "qx.gallery.button.second"), "second");
        setup_button(row2, third_, translate(app, "qx.gallery.button.third"), "third");
        for (ui::image_button_t* b : {&first_, &second_, &third_}) {
            b->set_indicator(true);
            b->update_text_colour();
        }

        GtkWidget* row3 = add_row(column);
        setup_button(row3, connect_, translate(app, "qx.gallery.push.connect"), "connect");
        setup_button(row3, cancel_, translate(app, "qx.gallery.push.cancel"), "cancel");
        setup_button(row3, later_, translate(app, "qx.gallery.push.later"), "later");
        setup_button(row3, default_, translate(app, "qx.gallery.push.default"), "default");

        GtkWidget* row4 = add_row(column);
        tab_.on_clicked([] {
            printf("clicked tab\n");
            fflush(stdout);
        });
        gtk_box_pack_start(GTK_BOX(row4), ui::widget_gtk(tab_), FALSE, FALSE, 0);
        rotated_.attach(gtk_image_new(), base::string_t());
        ui::image_set_from_data(rotated_, ui::images::test_marker, 32, 32, 180);
        gtk_box_pack_start(GTK_BOX(row4), ui::widget_gtk(rotated_), FALSE, FALSE, 12);
        add_label(row4, ticks_, base::string_t("0"));

        draw_after_slot.connect(window, "draw", ui::draw_handler_t([this](GtkWidget*, cairo_t*) {
                                    drawn = true;
                                    return false;
                                }),
                                1);
        g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_widget_show_all(GTK_WIDGET(window));
    }

    ~gallery_window_t() override {
        if (GtkWidget* w = ui::widget_gtk(*this))
            gtk_widget_destroy(w);
    }

    bool drawn = false;

    // Runs on the GUI thread for each worker post.
    void tick() {
        ++ticks_count_;
        if (ticks_count_ % 1000 == 0)
            ui::label_set_text(ticks_, base::string_t::format("%d", ticks_count_));
    }

private:
    static GtkWidget* add_row(GtkWidget* column) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
        return row;
    }

    static void add_label(GtkWidget* box, ui::label_t& label, const base::string_t& text) {
        ui::label_create(label, text);
        gtk_label_set_xalign(ui::label_gtk(label), 0.0f);
        gtk_box_pack_start(GTK_BOX(box), ui::widget_gtk(label), FALSE, FALSE, 0);
    }

    template <typename B>
    static void setup_button(GtkWidget* row, B& button, const base::string_t& text,
                             const char* name) {
        button.set_text(text);
        gtk_widget_set_size_request(ui::widget_gtk(button), 120, 36);
        name_clicks(button, name);
        gtk_box_pack_start(GTK_BOX(row), ui::widget_gtk(button), FALSE, FALSE, 0);
    }

    ui::label_t title_, plain_, grey_, highlighted_, wrapped_, ellipsized_, ticks_;
    ui::image_button_t plain_button_, image_button_, disabled_;
    base::locked_ref_ptr_t<ui::toggle_group_t> group_;
    ui::image_button_t first_, second_, third_;
    ui::push_button_t connect_, cancel_, later_, default_;
    ui::tab_button_t tab_;
    ui::plain_widget_t rotated_;
    int ticks_count_ = 0;
};

bool parse(int argc, char** argv, options_t& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--screenshot" && has_value)
            o.screenshot = argv[++i];
        else if (a == "--workers" && has_value)
            o.workers = atoi(argv[++i]);
        else if (a == "--posts" && has_value)
            o.posts = atoi(argv[++i]);
        else if (a == "--close-after-ms" && has_value)
            o.close_after_ms = atoi(argv[++i]);
        else if (a == "--invoke")
            o.invoke = true;
        else
            return false;
    }
    return true;
}

struct run_t {
    options_t options;
    gallery_app_t* app = nullptr;
    std::unique_ptr<gallery_window_t> window;
    std::unique_ptr<ui::ui_dispatcher_t> dispatcher;
    bool shot_taken = false;
    int exit_code = 0;
};

// Writes the window's content once it has been drawn, then quits.
gboolean take_screenshot(gpointer data) {
    auto* run = static_cast<run_t*>(data);
    GtkWidget* window = ui::widget_gtk(*run->window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr || !gtk_widget_get_mapped(window) || !run->window->drawn)
        return G_SOURCE_CONTINUE;
    // Wait until the window has its requested size: the first draw may
    // come before the window manager-less resize settles.
    GtkRequisition natural;
    gtk_widget_get_preferred_size(window, nullptr, &natural);
    if (gtk_widget_get_allocated_width(window) < natural.width ||
        gtk_widget_get_allocated_height(window) < natural.height)
        return G_SOURCE_CONTINUE;
    // The window's content on the window's white: the toplevel itself may
    // draw decorations whose size depends on the desktop.
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    const int w = gtk_widget_get_allocated_width(content);
    const int h = gtk_widget_get_allocated_height(content);
    const int border = 12;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, w + 2 * border, h + 2 * border);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, border, border);
    gtk_widget_draw(content, cr);
    cairo_destroy(cr);
    if (cairo_surface_write_to_png(surface, run->options.screenshot.c_str()) !=
        CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "cannot write %s\n", run->options.screenshot.c_str());
        run->exit_code = 1;
    }
    cairo_surface_destroy(surface);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean close_window(gpointer data) {
    auto* run = static_cast<run_t*>(data);
    // Detach first: nothing posted for the window runs after this.
    ui::ui_dispatcher_detach(*run->dispatcher);
    run->window.reset();
    printf("closed\n");
    fflush(stdout);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    run_t run;
    if (!parse(argc, argv, run.options)) {
        fprintf(stderr,
                "usage: ui_gallery [--screenshot FILE] [--workers N --posts M [--invoke]] "
                "[--close-after-ms T]\n");
        return 2;
    }
    base::ensure_utf8_locale();
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    g_object_set(gtk_settings_get_default(), "gtk-font-name", "DejaVu Sans 10",
                 "gtk-enable-animations", FALSE, nullptr);

    // The role's store: built-in defaults and a user file in a private
    // temporary folder.
    char folder[] = "/tmp/ui_gallery.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string user_file = std::string(folder) + "/user.conf";
    int code = 0;
    {
        app::config_store_t store;
        const std::string& defaults = app::config_default_table();
        store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        store.add_file_layer(app::config_layer_user, base::string_t(user_file.c_str()));

        gallery_app_t app(store);
        run.app = &app;
        run.window = std::make_unique<gallery_window_t>(app);
        run.dispatcher = std::make_unique<ui::ui_dispatcher_t>(app.executor(), run.window.get());
        ui::ui_dispatcher_attach(*run.dispatcher);

        std::vector<std::thread> workers;
        std::atomic<bool> stop{false};
        for (int w = 0; w < run.options.workers; ++w) {
            workers.emplace_back([&run, &stop] {
                gallery_window_t* target = run.window.get();
                const base::closure_t job(target, &gallery_window_t::tick);
                for (int i = 0; i < run.options.posts && !stop.load(); ++i) {
                    if (run.options.invoke)
                        ui::ui_dispatcher_invoke(*run.dispatcher, job, nullptr);
                    else
                        ui::ui_dispatcher_post(*run.dispatcher, job, nullptr);
                }
            });
        }
        if (!run.options.screenshot.empty())
            g_timeout_add(50, &take_screenshot, &run);
        if (run.options.close_after_ms > 0)
            g_timeout_add(guint(run.options.close_after_ms), &close_window, &run);
        app.on_started();
        gtk_main();
        ui::ui_dispatcher_detach(*run.dispatcher);
        stop = true;
        for (std::thread& t : workers)
            t.join();
        run.window.reset();
        run.dispatcher.reset();
        code = run.exit_code;
    }
    unlink(user_file.c_str());
    unlink((user_file + ".lock").c_str());
    rmdir(folder);
    return code;
}
