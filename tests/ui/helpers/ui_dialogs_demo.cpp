// tests/ui/helpers/ui_dialogs_demo.cpp: a host window that shows the
// dialog-side widgets, for the tests and for a person to look at.
//
//   ui_dialogs_demo --show VIEW [--screenshot FILE]
//
// "panel": a dialog panel over the host with an entry, check boxes, radio
// rows, a link label and two push buttons; "widgets": the same widgets on
// the host itself, with coloured and accent boxes and a slideshow;
// "notebook": the tab strip with three pages, the second current. Every
// other view is a message dialog variant (see dialog_variants): ok,
// ok_cancel, progress, password, code_entry, elevation_choice,
// terminal_choice, wake, wake_retry, ok_comment (the comment form),
// ok_retry and warning_accept (with the in-app message under the card).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "tests/ui/message_table.h"
#include "ui/boxes.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/dialog_panel.h"
#include "ui/entry.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/link_label.h"
#include "ui/message_dialog.h"
#include "ui/message_tile.h"
#include "ui/notebook.h"
#include "ui/slideshow.h"

namespace {

using kind_t = ui::message_dialog_kind_t;

struct dialog_variant_t {
    const char* name;
    kind_t kind;
    const char* title;
    const char* message;
    bool comment;
};

// Texts are translation keys. A screenshot documents the dialog: each
// pairs a title and a message a user can meet together.
const dialog_variant_t dialog_variants[] = {
    {"ok", kind_t::ok, "qx.dlg.closed.title", "qx.dlg.closed.restarting.message", false},
    {"ok_cancel", kind_t::ok_cancel, "qx.dlg.restart.title", "qx.dlg.restart.warning_text", false},
    {"progress", kind_t::progress, "qx.dlg.closed.restarting.title",
     "qx.dlg.closed.restarting.message", false},
    {"password", kind_t::password, "qx.dlg.passwd.title", "qx.dlg.passwd.msg", false},
    {"code_entry", kind_t::code_entry, "qx.dlg.two_factor_auth.title", "", false},
    {"elevation_choice", kind_t::elevation_choice, "qx.dlg.elevation.request.title", "", false},
    {"terminal_choice", kind_t::terminal_choice, "qx.dlg.terminal.title",
     "qx.dlg.terminal.users_logged_on", false},
    {"wake", kind_t::wake, "qx.dlg.wake.title", "qx.dlg.wake.msg", false},
    {"wake_retry", kind_t::wake_retry, "qx.dlg.wake.title", "qx.dlg.wake.msg", false},
    {"ok_comment", kind_t::ok, "qx.dlg.closed.title", "qx.dlg.closed.comment.message", true},
    {"ok_retry", kind_t::ok_retry, "qx.dlg.connect.title", "qx.dlg.connect.msg", false},
    {"warning_accept", kind_t::warning_accept, "qx.accept.warn.title", "qx.accept.warn.scam.msg",
     false},
};

const dialog_variant_t* find_variant(const std::string& name) {
    for (const dialog_variant_t& v : dialog_variants)
        if (name == v.name)
            return &v;
    return nullptr;
}

struct demo_t : ui::panel_host_base_t {
    explicit demo_t(ui::gui_app_t& app) : ui::panel_host_base_t(app.executor()), app_(app) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 700, 520);
        gtk_window_move(GTK_WINDOW(window_), 0, 0);
        root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window_), root_);
        content_ = std::make_unique<ui::colour_vbox_t>(255, 255, 255, 8);
        gtk_box_pack_start(GTK_BOX(root_), ui::widget_gtk(*content_), TRUE, TRUE, 0);
        host_attach(root_, ui::widget_gtk(*content_));
        g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
    }
    ~demo_t() override { gtk_widget_destroy(window_); }

    // Fills `box` with the dialog-side widgets.
    void fill(ui::box_t& box) {
        entry_.set_caption(base::string_t("Port"));
        entry_.set_text(base::string_t("5938"));
        entry_.set_validator([](const base::string_t& t) {
            for (uint32_t i = 0; i < t.length(); ++i)
                if (t.c_str()[i] < '0' || t.c_str()[i] > '9')
                    return false;
            return t.length() <= 5;
        });
        entry_.show_clear_icon(ui::images::tab_close, ui::images::tab_close);
        ui::box_pack_start(box, entry_, false, false, 0);
        ui::widget_t* rows[] = {&remember_, &agree_, &disabled_, &first_, &second_, &third_};
        for (ui::widget_t* w : rows)
            ui::box_pack_start(box, *w, false, false, 0);
        remember_.set_checked(true);
        disabled_.set_enabled(false);
        link_.set_text(base::string_t("Read the help <online>"), base::string_t("#0645AD"), true,
                       false);
        link_.on_click([](GtkWidget*, GdkEvent*) {
            printf("clicked link\n");
            fflush(stdout);
            return false;
        });
        ui::box_pack_start(box, link_, false, false, 0);
    }

    void show_panel() {
        auto* panel =
            new ui::dialog_panel_t(ui::images::screen, base::string_t("Connect to a partner"), 92,
                                   133, 204, base::color_t::make(128, 128, 128, 255));
        fill(panel->body());
        auto* ok = new ui::push_button_t(46, 151, 62);
        ok->set_text(base::string_t("Connect"));
        ok->on_clicked([panel] {
            printf("clicked connect\n");
            fflush(stdout);
            panel->dismiss();
        });
        auto* cancel = new ui::push_button_t(204, 208, 196);
        cancel->set_text(base::string_t("Cancel"));
        cancel->on_clicked([panel] { panel->dismiss(); });
        for (ui::push_button_t* b : {ok, cancel})
            gtk_widget_set_size_request(ui::widget_gtk(*b), 110, 34);
        base::array_t<base::ref_ptr_t<ui::widget_t>> buttons;
        buttons.append(base::ref_ptr_t<ui::widget_t>(ok));
        buttons.append(base::ref_ptr_t<ui::widget_t>(cancel));
        panel->set_buttons(buttons);
        gtk_widget_show_all(window_);
        ui::panel_present(panel, *this);
    }

    void show_widgets() {
        // A margin as a dialog's body has: nothing touches the window's edge.
        for (auto side : {gtk_widget_set_margin_start, gtk_widget_set_margin_end,
                          gtk_widget_set_margin_top, gtk_widget_set_margin_bottom})
            side(ui::widget_gtk(*content_), 16);
        fill(*content_);
        accent_ = std::make_unique<ui::accent_box_t>(400, 60, 233, 164, 25, false);
        ui::label_t* note = new ui::label_t;
        ui::label_create(*note, base::string_t("An accent box with its stripe"));
        note_.reset(note);
        ui::box_pack_start(*accent_, *note, false, false, 0);
        ui::box_pack_start(*content_, *accent_, false, false, 0);
        slideshow_ = std::make_unique<ui::image_slideshow_t>(
            app_, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0),
            std::vector<const ui::embedded_image_t*>{&ui::images::test_marker, &ui::images::screen},
            1);
        ui::box_pack_start(*content_, *slideshow_, false, false, 0);
        gtk_widget_show_all(window_);
    }

    // Every button prints its name and takes the dialog down.
    void show_dialog(const dialog_variant_t& variant) {
        ui::message_dialog_args_t args;
        args.kind = variant.kind;
        args.title = ui::translate(app_, variant.title);
        if (*variant.message)
            args.message = ui::translate(app_, variant.message);
        if (variant.kind == kind_t::code_entry)
            args.heading = ui::translate(app_, "qx.dlg.two_factor_auth.code");
        // The comment form sends its comment: its main button is no Retry.
        args.comment = variant.comment;
        auto* dialog = new ui::message_dialog_t(app_, args);
        auto report = [](const char* what) {
            return ui::message_dialog_t::handler_t([what](ui::message_dialog_t& d) {
                printf("clicked %s\n", what);
                fflush(stdout);
                d.dismiss();
            });
        };
        dialog->on_ok(report("ok"));
        dialog->on_cancel(report("cancel"));
        dialog->on_wake(report("wake"));
        dialog->on_retry(report("retry"));
        if (variant.kind == kind_t::warning_accept) {
            ui::inapp_message_t message;
            message.title = base::string_t("Quenlix 6.4.2");
            message.text = base::string_t("Faster sessions on high-resolution screens.");
            messages_.put(102, message);
            dialog->attach_message(messages_);
        }
        gtk_widget_show_all(window_);
        ui::panel_present(dialog, *this);
    }

    struct source_t : ui::notebook_page_source_t {
        int32_t id;
        explicit source_t(int32_t i) : id(i) {}
        void build(const base::ref_ptr_t<ui::notebook_page_t>& page, void*,
                   const base::string_t& name) override {
            GtkWidget* l = gtk_label_new(name.c_str());
            gtk_box_pack_start(GTK_BOX(ui::widget_gtk(*page)), l, TRUE, TRUE, 0);
        }
        int32_t page_id() const override { return id; }
        void built() override {}
    };

    void show_notebook() {
        notebook_ = std::make_unique<ui::notebook_t>(app_.executor(), nullptr);
        source_t connect(0), book(3), session(10);
        notebook_->add_page(base::string_t("New connection"), ui::images::screen,
                            ui::embedded_image_t{}, connect, nullptr,
                            base::string_t("The connect panel"));
        notebook_->add_page(base::string_t("Address book"), ui::images::check_off,
                            ui::images::check_on, book, nullptr, base::string_t("Contacts"));
        notebook_->add_page(base::string_t("123 456 789"), ui::images::screen,
                            ui::embedded_image_t{}, session, nullptr,
                            base::string_t("A remote session"));
        notebook_->select(1);
        gtk_box_pack_start(GTK_BOX(ui::widget_gtk(*content_)), ui::widget_gtk(*notebook_), TRUE,
                           TRUE, 0);
        gtk_widget_show_all(window_);
    }

    GtkWidget* window_;
    GtkWidget* root_;
    ui::gui_app_t& app_;
    std::unique_ptr<ui::colour_vbox_t> content_;
    ui::entry_t entry_;
    ui::check_button_t remember_{base::string_t("Remember the password"), false};
    ui::check_button_t agree_{base::string_t("I understand the risk & agree"), true};
    ui::check_button_t disabled_{base::string_t("Unavailable option"), false};
    base::locked_ref_ptr_t<ui::toggle_group_t> group_{new ui::toggle_group_t};
    ui::radio_row_t first_{base::string_t("Optimise speed"), group_};
    ui::radio_row_t second_{base::string_t("Optimise quality"), group_};
    ui::radio_row_t third_{base::string_t("Custom <settings>"), group_};
    ui::link_label_t link_;
    std::unique_ptr<ui::accent_box_t> accent_;
    std::unique_ptr<ui::label_t> note_;
    std::unique_ptr<ui::image_slideshow_t> slideshow_;
    std::unique_ptr<ui::notebook_t> notebook_;
    ::test::message_table_t messages_;
};

struct shot_t {
    GtkWidget* window;
    std::string file;
    int ticks = 0;
    int waits = 0;
    int code = 0;
};

gboolean take_screenshot(gpointer data) {
    auto* shot = static_cast<shot_t*>(data);
    // 60 s of 50 ms ticks: a window never mapped ends the program with the
    // reason instead of leaving the test to its time-out.
    if (!gtk_widget_get_mapped(shot->window) && ++shot->waits > 1200) {
        fprintf(stderr, "no screenshot: the window was never mapped\n");
        shot->code = 1;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (!gtk_widget_get_mapped(shot->window) || ++shot->ticks < 6)
        return G_SOURCE_CONTINUE;
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(shot->window));
    const int w = gtk_widget_get_allocated_width(content);
    const int h = gtk_widget_get_allocated_height(content);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    gtk_widget_draw(content, cr);
    cairo_destroy(cr);
    if (cairo_surface_write_to_png(surface, shot->file.c_str()) != CAIRO_STATUS_SUCCESS)
        shot->code = 1;
    cairo_surface_destroy(surface);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string show, screenshot;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--show") == 0)
            show = argv[i + 1];
        else if (strcmp(argv[i], "--screenshot") == 0)
            screenshot = argv[i + 1];
    }
    const dialog_variant_t* variant = find_variant(show);
    if (show != "panel" && show != "widgets" && show != "notebook" && variant == nullptr) {
        fprintf(stderr, "usage: ui_dialogs_demo --show panel|widgets|notebook");
        for (const dialog_variant_t& v : dialog_variants)
            fprintf(stderr, "|%s", v.name);
        fprintf(stderr, " [--screenshot FILE]\n");
        return 2;
    }
    base::ensure_utf8_locale();
    if (!gtk_init_check(&argc, &argv))
        return 1;
    g_object_set(gtk_settings_get_default(), "gtk-font-name", "DejaVu Sans 10",
                 "gtk-enable-animations", FALSE, nullptr);
    app::config_store_t store;
    const std::string& defaults = app::config_default_table();
    store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    int code = 0;
    {
        ui::gui_app_t app(store);
        demo_t demo(app);
        if (variant != nullptr) {
            demo.show_dialog(*variant);
        } else if (show == "panel") {
            demo.show_panel();
        } else if (show == "notebook") {
            demo.show_notebook();
        } else {
            demo.show_widgets();
        }
        shot_t shot{demo.window_, screenshot};
        if (!screenshot.empty())
            g_timeout_add(50, &take_screenshot, &shot);
        gtk_main();
        code = shot.code;
    }
    return code;
}
