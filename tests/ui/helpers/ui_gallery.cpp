// tests/ui/helpers/ui_gallery.cpp: the minimal GUI program. A window of
// translated labels and buttons in the language of LANG, with options that
// let the tests take a screenshot and drive worker threads into the
// window's dispatcher while it closes.
//
//   ui_gallery [--screenshot FILE] [--workers N --posts M [--invoke]]
//              [--close-after-ms T] [--page NAME]
//
// --page shows one group of widgets instead: menus, settings, icons,
// tiles, info, flow or tags.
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

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/text/string.h"
#include "ui/bordered_box.h"
#include "ui/button.h"
#include "ui/css.h"
#include "ui/flow_list.h"
#include "ui/grid.h"
#include "ui/gui_app.h"
#include "ui/icon_widget.h"
#include "ui/image.h"
#include "ui/image_tile.h"
#include "ui/images.h"
#include "ui/info_row.h"
#include "ui/label.h"
#include "ui/menu.h"
#include "ui/settings_frame.h"
#include "ui/tag_row.h"
#include "ui/tile_button.h"
#include "ui/toggle_group.h"
#include "ui/widget.h"

namespace {

struct options_t {
    std::string screenshot;
    std::string page;
    int workers = 0;
    int posts = 0;
    bool invoke = false;
    int close_after_ms = 0;
};

class gallery_app_t : public ui::gui_app_t {
public:
    using ui::gui_app_t::gui_app_t;
};

// One group of the toolkit's widgets, for --page.
class widget_page_t {
public:
    // False for an unknown page name.
    static bool known(const std::string& name) {
        for (const char* n : {"menus", "settings", "icons", "tiles", "info", "flow", "tags"})
            if (name == n)
                return true;
        return false;
    }

    widget_page_t(ui::gui_app_t& app, GtkWidget* column, const std::string& name) {
        if (name == "menus")
            menus(app, column);
        else if (name == "settings")
            settings(column);
        else if (name == "icons")
            icons(column);
        else if (name == "tiles")
            tiles(column);
        else if (name == "info")
            info(column);
        else if (name == "flow")
            flow(column);
        else
            tags(column);
    }
    ~widget_page_t() {
        if (wrap_list_)
            wrap_list_->clear();
    }

private:
    struct page_t : ui::settings_page_t {
        void build(ui::settings_page_holder_t& holder) override {
            GtkWidget* l = gtk_label_new("Settings of this page");
            gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), l, FALSE, FALSE, 8);
        }
    };

    template <typename T, typename... A>
    T& keep(A&&... args) {
        auto* w = new T(std::forward<A>(args)...);
        widgets_.emplace_back(w);
        return *w;
    }

    static void pack(GtkWidget* box, ui::widget_t& w) {
        gtk_box_pack_start(GTK_BOX(box), ui::widget_gtk(w), FALSE, FALSE, 4);
    }

    static GtkWidget* row(GtkWidget* column) {
        GtkWidget* r = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_box_pack_start(GTK_BOX(column), r, FALSE, FALSE, 4);
        return r;
    }

    // Entries gated by each feature state, in a menu bar that shows them.
    void menus(ui::gui_app_t& app, GtkWidget* column) {
        GtkWidget* bar = gtk_menu_bar_new();
        gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
        const uint32_t states[] = {0x0, 0xA, 0x3, 0x9};
        for (uint32_t state : states) {
            GtkWidget* item = gtk_menu_item_new_with_label("Copy");
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
            auto& wrapped = keep<ui::image_menu_item_t>(nullptr);
            wrapped.attach_item(item, &app, state);
            wrapped.set_image(ui::images::screen);
        }
    }

    void settings(GtkWidget* column) {
        auto& frame = keep<ui::settings_frame_t>(nullptr);
        frame.set_title(base::string_t("Settings"));
        for (const char* title : {"General", "Security", "Advanced"})
            frame.add_page_from_images(base::string_t(title), ui::images::screen,
                                       ui::images::check_on, new page_t, 1);
        gtk_box_pack_start(GTK_BOX(column), ui::widget_gtk(frame), TRUE, TRUE, 0);
    }

    void icons(GtkWidget* column) {
        GtkWidget* r = row(column);
        for (int i = 0; i < 3; ++i) {
            auto& icon = keep<ui::icon_widget_t>(ui::images::screen, ui::images::screen,
                                                 ui::images::test_marker, 232, 232, 232, i == 2);
            if (i == 1) {
                icon.set_badge(ui::images::check_on);
                icon.set_badge_visible(true);
            }
            icon.set_colour(0xD2, 0xD2, 0xD2);
            icon.set_selected(i == 2);
            pack(r, icon);
        }
        auto& header = keep<ui::bordered_box_t>(0xFB, 0x40, 0x37, 0xCB, 0xCC, 0xC9, 0);
        header.set_border_width(8);
        gtk_box_pack_start(GTK_BOX(ui::widget_gtk(header)), gtk_label_new("Header strip"), FALSE,
                           FALSE, 0);
        pack(column, header);
        auto& lines = keep<ui::bordered_box_t>();
        lines.set_borders(true, true, false, false);
        lines.set_inset(false);
        gtk_box_pack_start(GTK_BOX(ui::widget_gtk(lines)), gtk_label_new("Top and bottom lines"),
                           FALSE, FALSE, 6);
        pack(column, lines);
    }

    void tiles(GtkWidget* column) {
        GtkWidget* r = row(column);
        for (int i = 0; i < 5; ++i) {
            auto& tile = keep<ui::tile_button_t>();
            tile.set_text(base::string_t::format("%d", i + 1));
            tile.set_selected(i == 1);
            tile.set_marker(i == 3);
            gtk_widget_set_size_request(ui::widget_gtk(tile), 30, 30);
            pack(r, tile);
        }
        GtkWidget* r2 = row(column);
        for (int i = 0; i < 5; ++i)
            pack(r2, keep<ui::image_tile_t>(ui::images::check_off, ui::images::check_off_focused,
                                            ui::images::check_off_disabled, ui::images::check_on,
                                            ui::images::check_on_focused,
                                            ui::images::check_on_disabled, false, group_));
        auto& overlay = keep<ui::overlay_t>(gtk_overlay_new());
        GtkWidget* content = gtk_label_new("Content under an overlay");
        gtk_widget_set_size_request(content, 300, 60);
        gtk_container_add(GTK_CONTAINER(overlay.gtk()), content);
        auto& over = keep<ui::plain_widget_t>(gtk_label_new("over"));
        gtk_widget_set_halign(ui::widget_gtk(over), GTK_ALIGN_END);
        gtk_widget_set_valign(ui::widget_gtk(over), GTK_ALIGN_START);
        overlay.add_overlay(over);
        pack(column, overlay);
    }

    void info(GtkWidget* column) {
        for (int i = 0; i < 3; ++i) {
            auto& info = keep<ui::info_row_t>(ui::images::check_on, ui::images::check_off);
            info.set_colour_on(base::string_t("#2E973E"));
            info.set_colour_off(base::string_t("#888888"));
            info.set_text(ui::info_row_t::first, base::string_t(i == 0 ? "Audio" : "Files <b>"));
            info.set_text(ui::info_row_t::second, base::string_t("on"));
            info.set_spacer_size(ui::info_row_t::both, 10, -1);
            info.set_label_size(ui::info_row_t::first, 120, -1);
            info.set_state(i != 1);
            pack(column, info);
        }
        for (uint32_t value : {0u, 37u, 100u}) {
            auto& bar = keep<ui::progress_bar_t>();
            bar.set_value(value);
            gtk_widget_set_size_request(ui::widget_gtk(bar), 300, 25);
            pack(column, bar);
        }
    }

    void flow(GtkWidget* column) {
        auto& box = keep<ui::flow_box_t>();
        box.set_max_children_per_line(6);
        for (int i = 0; i < 12; ++i) {
            auto& tile = keep<ui::plain_widget_t>(gtk_label_new("tile"));
            gtk_widget_set_size_request(ui::widget_gtk(tile), 60, 30);
            box.add(tile);
        }
        pack(column, box);
        wrap_list_ = std::make_unique<ui::wrap_list_t>(24);
        gtk_widget_set_size_request(ui::widget_gtk(*wrap_list_), 400, 120);
        for (int i = 0; i < 20; ++i) {
            auto& tag = keep<ui::plain_widget_t>(
                gtk_label_new(std::string(size_t(3 + i % 7), 'a' + char(i % 26)).c_str()));
            gtk_widget_show(ui::widget_gtk(tag));
            wrap_list_->append(tag);
        }
        pack(column, *wrap_list_);
        auto& grid = keep<ui::wrap_grid_t>();
        ui::wrap_grid_t::items_t items;
        for (int width : {250, 250, 100, 180}) {
            GtkWidget* l = gtk_label_new("grid item");
            gtk_widget_set_size_request(l, width, 30);
            gtk_widget_show(l);
            items.emplace_back(new ui::plain_widget_t(l));
        }
        grid.swap_items(items);
        pack(column, grid);
    }

    void tags(GtkWidget* column) {
        GtkWidget* r = row(column);
        auto& work =
            keep<ui::tag_row_t>(ui::abook_tag_t{base::string_t("Work/Clients"), 12, 0}, true);
        work.set_removable(true);
        pack(r, work);
        pack(r, keep<ui::tag_row_t>(ui::abook_tag_t{base::string_t("a/<i>x&y"), 3, 0}, false));
        pack(r, keep<ui::tag_row_t>(
                    ui::abook_tag_t{base::string_t("Family/Extraordinarily long"), 1, 0}, true));
        ui::tag_row_t* text = ui::tag_row_t::from_text(base::string_t("a text row"));
        widgets_.emplace_back(text);
        pack(r, *text);
    }

    base::locked_ref_ptr_t<ui::toggle_group_t> group_{new ui::toggle_group_t};
    std::vector<std::unique_ptr<ui::widget_t>> widgets_;
    std::unique_ptr<ui::wrap_list_t> wrap_list_;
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
    gallery_window_t(gallery_app_t& app, const std::string& page)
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
        if (!page.empty()) {
            page_ = std::make_unique<widget_page_t>(app, column, page);
            finish(window);
            return;
        }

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

        finish(window);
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
    void finish(GtkWindow* window) {
        draw_after_slot.connect(window, "draw", ui::draw_handler_t([this](GtkWidget*, cairo_t*) {
                                    drawn = true;
                                    return false;
                                }),
                                1);
        g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_widget_show_all(GTK_WIDGET(window));
    }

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
    std::unique_ptr<widget_page_t> page_;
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
        else if (a == "--page" && has_value && widget_page_t::known(argv[i + 1]))
            o.page = argv[++i];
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
    int page_ticks = 0;
    int shot_ticks = 0;
    int exit_code = 0;
};

// Ticks of 50 ms before a screenshot that cannot be taken is given up.
constexpr int shot_tick_limit = 1200;

// Writes the window's content once it has been drawn, then quits.
gboolean take_screenshot(gpointer data) {
    auto* run = static_cast<run_t*>(data);
    GtkWidget* window = ui::widget_gtk(*run->window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    // A window that never gets ready ends the program with the reason
    // instead of leaving the test to its time-out.
    if (++run->shot_ticks > shot_tick_limit) {
        GtkRequisition natural;
        gtk_widget_get_preferred_size(window, nullptr, &natural);
        fprintf(stderr, "no screenshot: mapped %d, drawn %d, %dx%d of %dx%d\n",
                int(gtk_widget_get_mapped(window)), int(run->window->drawn),
                gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window),
                natural.width, natural.height);
        run->exit_code = 1;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (gdk == nullptr || !gtk_widget_get_mapped(window) || !run->window->drawn)
        return G_SOURCE_CONTINUE;
    // A page's wrap list reflows a widget per frame: give it half a second.
    if (!run->options.page.empty() && ++run->page_ticks < 10)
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
                "[--close-after-ms T] [--page menus|settings|icons|tiles|info|flow|tags]\n");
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
        run.window = std::make_unique<gallery_window_t>(app, run.options.page);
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
