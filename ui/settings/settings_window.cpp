#include "ui/settings/settings_window.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/settings/page_plan.h"

namespace settings {

settings_window_t::settings_window_t(ui::gui_app_t& app, bool global, settings_host_t* host,
                                     ui::server_time_source_t* time, page_factory_t factory)
    : app_(app),
      dispatcher_(app.executor(), this),
      global_(global),
      panel_(app, global ? nullptr : host, time, this, factory) {
    ui::ui_dispatcher_detach(dispatcher_);
}

settings_window_t::~settings_window_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
}

void settings_window_t::show(uint32_t page) {
    if (window_)
        return;
    ui::ui_dispatcher_attach(dispatcher_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref(window_);
    gtk_widget_set_name(window_, "settings_window");
    gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 800);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    base::string_t title;
    if (!app_.config().get_from(base::config_store_t::all_layers,
                                base::string_t("qx.ui.window_title"), title, nullptr, nullptr) ||
        title.empty())
        title = base::string_t("Quenlix");
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    set_icon();
    gtk_container_add(GTK_CONTAINER(window_), ui::widget_gtk(panel_.build_pages(global_)));
    gtk_widget_show_all(window_);
    if (page == page_set_password) {
        panel_.request_password_dialog(true);
        panel_.select_page(page);
    } else if (page != page_interface && page != 0) {
        panel_.select_page(page);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(&settings_window_t::on_destroy), this);
}

void settings_window_t::set_icon() {
    GdkPixbuf* icon = nullptr;
    if (icon_data_ && icon_size_) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const bool written = gdk_pixbuf_loader_write(loader, icon_data_, icon_size_, nullptr);
        // Closed in every case: an open loader complains when it goes.
        if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
            icon = gdk_pixbuf_loader_get_pixbuf(loader);
            if (icon)
                g_object_ref(icon);
        }
        g_object_unref(loader);
    }
    if (icon) {
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
        g_object_unref(icon);
        return;
    }
    ui::pixbuf_holder_t builtin;
    if (ui::pixbuf_from_data(builtin, ui::images::logo, -1, -1))
        gtk_window_set_icon(GTK_WINDOW(window_), ui::pixbuf_gdk(builtin));
}

void settings_window_t::close() {
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { close(); }, this);
        return;
    }
    if (window_)
        gtk_widget_destroy(window_);
}

void settings_window_t::on_page_changed() { panel_.on_show(); }

void settings_window_t::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<settings_window_t*>(self);
    g_signal_handlers_disconnect_by_data(window->window_, window);
    if (window->closed_)
        window->closed_();
}

}  // namespace settings
