#include "ui/settings/capture_page.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "ui/gui_app.h"
#include "ui/settings/placeholder_page.h"

namespace settings {

bool settings_flag(const base::config_store_t& config, const base::logger_t& log, const char* key,
                   bool fallback, bool* locked) {
    base::string_t text;
    uint8_t lock = 0;
    bool value = fallback;
    if (!config.get_from(base::config_store_t::all_layers, base::string_t(key), text, &lock,
                         nullptr)) {
        log.error("%s is missing from every layer; shown as %s", key, fallback ? "true" : "false");
    } else if (!base::string_to_bool(text, value)) {
        log.error("%s holds \"%s\", not a flag; shown as %s", key, text.c_str(),
                  fallback ? "true" : "false");
        value = fallback;
    }
    if (locked)
        *locked = lock != 0;
    return value;
}

capture_page_t::capture_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      use_xdamage_(app_.config(), 7, base::string_t("qx.image.use_xdamage"),
                   [this] { show_values(); }),
      use_hack_(app_.config(), 7, base::string_t("qx.image.use_xdamage_hack"),
                [this] { show_values(); }) {
    ui::ui_dispatcher_detach(dispatcher_);
}

capture_page_t::~capture_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    for (GtkWidget* w : {xdamage_, hack_})
        if (w) {
            g_signal_handlers_disconnect_by_data(w, this);
            g_object_unref(w);
        }
}

void capture_page_t::build(ui::settings_page_holder_t& holder) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    // The heading names the display system, not a translated text.
    GtkWidget* column = section_card(root, base::string_t("X11 Settings"));
    xdamage_ = GTK_WIDGET(g_object_ref(gtk_check_button_new_with_label(
        ui::translate(app_, "qx.cfg.capture.x11_xdamage").c_str())));
    gtk_widget_set_name(xdamage_, "xdamage");
    gtk_box_pack_start(GTK_BOX(column), xdamage_, FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* indent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(indent, 20, -1);
    gtk_box_pack_start(GTK_BOX(row), indent, FALSE, FALSE, 0);
    hack_ = GTK_WIDGET(g_object_ref(gtk_check_button_new_with_label(
        ui::translate(app_, "qx.cfg.capture.x11_xdamage_hack").c_str())));
    gtk_widget_set_name(hack_, "xdamage_hack");
    gtk_box_pack_start(GTK_BOX(row), hack_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    GtkWidget* hint = gtk_label_new(nullptr);
    char* markup = g_markup_printf_escaped(
        "<i>%s</i>", ui::translate(app_, "qx.cfg.capture.x11_xdamage_hint").c_str());
    gtk_label_set_markup(GTK_LABEL(hint), markup);
    g_free(markup);
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 50);
    gtk_label_set_xalign(GTK_LABEL(hint), 0.0f);
    gtk_box_pack_start(GTK_BOX(column), hint, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root, TRUE, TRUE, 0);
    ui::ui_dispatcher_attach(dispatcher_);
    for (GtkWidget* w : {xdamage_, hack_})
        g_signal_connect(w, "toggled", G_CALLBACK(&capture_page_t::toggled_trampoline), this);
    show_values();
    gtk_widget_show_all(root);
}

void capture_page_t::show_values() {
    if (!xdamage_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { show_values(); }, this);
        return;
    }
    const bool on = settings_flag(app_.config(), log_, "qx.image.use_xdamage", true);
    const bool hack = settings_flag(app_.config(), log_, "qx.image.use_xdamage_hack", false);
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(xdamage_), on);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(hack_), on && hack);
    --filling_;
    gtk_widget_set_sensitive(hack_, on);
}

void capture_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<capture_page_t*>(self);
    if (page->filling_)
        return;
    if (w == page->xdamage_)
        page->on_xdamage_toggled();
    else
        page->on_xdamage_hack_toggled();
}

void capture_page_t::on_xdamage_toggled() {
    use_xdamage_.set_bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(xdamage_)));
    show_values();
}

void capture_page_t::on_xdamage_hack_toggled() {
    use_hack_.set_bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(hack_)));
}

}  // namespace settings
