#include "ui/main/tray_icon.h"

// GtkStatusIcon is deprecated in GTK 3 but still what notification areas
// built on XEmbed (trayer, many panels) embed.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"

namespace ui::main {
namespace {

// Decodes `bytes` (any format GdkPixbuf reads); null when they do not.
GdkPixbuf* pixbuf_from_bytes(const uint8_t* data, size_t size) {
    GInputStream* stream = g_memory_input_stream_new_from_data(data, gssize(size), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return pixbuf;
}

GtkWidget* menu_entry(const base::string_t& label, const embedded_image_t& picture) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    pixbuf_holder_t holder;
    GtkWidget* image = pixbuf_from_data(holder, picture, 16, 16)
                           ? gtk_image_new_from_pixbuf(pixbuf_gdk(holder))
                           : gtk_image_new();
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    GtkWidget* text = gtk_label_new(label.c_str());
    gtk_box_pack_start(GTK_BOX(row), text, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(item), row);
    return item;
}

}  // namespace

i_tray_listener_t::~i_tray_listener_t() = default;

struct tray_icon_t::parts_t {
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* new_session = nullptr;
    GtkWidget* quit = nullptr;
};

tray_icon_t::tray_icon_t(gui_app_t& app, i_tray_listener_t* listener)
    : app_(app), listener_(listener), parts_(std::make_unique<parts_t>()) {}

tray_icon_t::~tray_icon_t() {
    if (parts_->menu) {
        gtk_menu_popdown(GTK_MENU(parts_->menu));
        gtk_widget_destroy(parts_->menu);
        g_object_unref(parts_->menu);
    }
    if (parts_->icon) {
        g_signal_handlers_disconnect_by_data(parts_->icon, this);
        gtk_status_icon_set_visible(parts_->icon, FALSE);
        g_object_unref(parts_->icon);
    }
}

void tray_icon_t::build(const base::shared_buffer_t& custom_icon) {
    if (parts_->icon)
        return;
    GdkPixbuf* picture = nullptr;
    if (custom_icon.size() != 0) {
        picture = pixbuf_from_bytes(custom_icon.data(), custom_icon.size());
        if (!picture)
            base::logger_t("tray_icon").warning("the custom icon does not decode");
    } else {
        pixbuf_holder_t holder;
        if (pixbuf_from_data(holder, images::logo, -1, -1))
            picture = GDK_PIXBUF(g_object_ref(pixbuf_gdk(holder)));
    }
    parts_->icon = picture ? gtk_status_icon_new_from_pixbuf(picture) : gtk_status_icon_new();
    if (picture)
        g_object_unref(picture);

    // Without a title the icon stays unnamed.
    base::string_t title;
    (void)app_.config().get_from(base::config_store_t::all_layers,
                                 base::string_t("qx.ui.window_title"), title, nullptr, nullptr);
    gtk_status_icon_set_title(parts_->icon, title.c_str());
    gtk_status_icon_set_name(parts_->icon, title.c_str());
    gtk_status_icon_set_tooltip_markup(parts_->icon, title.c_str());

    g_signal_connect(parts_->icon, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                         static_cast<tray_icon_t*>(self)->popup_menu();
                     }),
                     this);
    g_signal_connect_after(parts_->icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                               static_cast<tray_icon_t*>(self)->activate();
                           }),
                           this);

    parts_->menu = gtk_menu_new();
    g_object_ref_sink(parts_->menu);
    gtk_menu_set_reserve_toggle_size(GTK_MENU(parts_->menu), FALSE);
    parts_->new_session = menu_entry(translate(app_, "qx.ctrl.new_connection"), images::screen);
    parts_->quit = menu_entry(translate(app_, "qx.ctrl.quit_menu"), images::tab_close);
    g_signal_connect_after(parts_->new_session, "activate",
                           G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                               static_cast<tray_icon_t*>(self)->activate();
                           }),
                           this);
    g_signal_connect_after(parts_->quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                               auto* tray = static_cast<tray_icon_t*>(self);
                               if (tray->listener_)
                                   tray->listener_->on_quit();
                           }),
                           this);
    gtk_menu_shell_append(GTK_MENU_SHELL(parts_->menu), parts_->new_session);
    gtk_menu_shell_append(GTK_MENU_SHELL(parts_->menu), parts_->quit);
    gtk_widget_show_all(parts_->menu);
}

void tray_icon_t::show() {
    if (parts_->icon)
        gtk_status_icon_set_visible(parts_->icon, TRUE);
}

void tray_icon_t::hide() {
    if (parts_->icon)
        gtk_status_icon_set_visible(parts_->icon, FALSE);
}

GtkStatusIcon* tray_icon_t::status_icon() const { return parts_->icon; }
GtkWidget* tray_icon_t::menu() const { return parts_->menu; }

GdkPixbuf* tray_icon_t::pixbuf() const {
    return parts_->icon ? gtk_status_icon_get_pixbuf(parts_->icon) : nullptr;
}

void tray_icon_t::popup_menu() {
    if (!parts_->menu)
        return;
    if (GdkEvent* event = gtk_get_current_event()) {
        gdk_event_free(event);
        gtk_menu_popup_at_pointer(GTK_MENU(parts_->menu), nullptr);
        return;
    }
    // Asked without an event (keyboard, accessibility): GTK cannot tell
    // where the pointer is, so the menu opens at its place on the screen.
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkWindow* root = gdk_screen_get_root_window(screen);
    // GTK wants an event to take its grab with: a press of that pointer.
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    press->button.window = GDK_WINDOW(g_object_ref(root));
    press->button.time = GDK_CURRENT_TIME;
    press->button.button = 3;
    press->button.x_root = x;
    press->button.y_root = y;
    gdk_event_set_device(press, pointer);
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(parts_->menu), root, &at, GDK_GRAVITY_SOUTH_EAST,
                           GDK_GRAVITY_NORTH_WEST, press);
    gdk_event_free(press);
}

void tray_icon_t::activate() {
    if (listener_)
        listener_->on_new_session();
}

}  // namespace ui::main
