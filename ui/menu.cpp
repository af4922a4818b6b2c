// ui/menu.cpp
#include "ui/menu.h"

#include <gtk/gtk.h>

#include "ui/gui_app.h"
#include "ui/image.h"

namespace ui {
namespace {

void popped_up_trampoline(GtkMenu* menu, const GdkRectangle* flipped, const GdkRectangle* final,
                          gboolean flipped_x, gboolean flipped_y, void* slot) {
    static_cast<const signal_slot_t<popped_up_handler_t>*>(static_cast<signal_slot_base_t*>(slot))
        ->handler()
        .call_if_set(menu, flipped, final, flipped_x != FALSE, flipped_y != FALSE);
}

bool is_menu_item(GtkWidget* widget) { return widget != nullptr && GTK_IS_MENU_ITEM(widget); }

}  // namespace

void* slot_trampoline<popped_up_handler_t>::get() {
    return reinterpret_cast<void*>(&popped_up_trampoline);
}

// --- menu_t --------------------------------------------------------------------

menu_t::menu_t(GtkWidget* menu) {
    if (menu != nullptr)
        attach(menu, base::string_t());
}

menu_t::~menu_t() {
    GObject* object = this->object();
    if (object != nullptr && GTK_IS_MENU(object))
        gtk_menu_popdown(GTK_MENU(object));
    popped_up.disconnect();
}

void menu_t::attach(GtkWidget* widget, const base::string_t& name) {
    widget_t::attach(widget, name);
    if (widget == nullptr || !GTK_IS_MENU(widget))
        return;
    popped_up.move_to(widget);
    gtk_menu_set_reserve_toggle_size(GTK_MENU(widget), FALSE);
    g_object_set(widget, "anchor-hints", GdkAnchorHints(GDK_ANCHOR_SLIDE_X | GDK_ANCHOR_SLIDE_Y),
                 nullptr);
}

// --- menu_item_t ---------------------------------------------------------------

menu_item_t::menu_item_t(GtkWidget* item) { attach_base(item, nullptr, 0); }

menu_item_t::~menu_item_t() {
    on_activate_slot_.disconnect();
    activate_slot_.disconnect();
}

void menu_item_t::show() {
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_show_all(w);
}

void menu_item_t::attach_item(GtkWidget* item, const gui_app_t* app, uint32_t feature_state) {
    attach_base(item, app, feature_state);
}

void menu_item_t::attach_base(GtkWidget* item, const gui_app_t* app, uint32_t feature_state) {
    activate_slot_.disconnect();
    // Before attach drops the old item (it may be its last reference).
    on_activate_slot_.move_to(item);
    attach(item, base::string_t());
    content_installed_ = false;
    gated_insensitive_ = false;
    if (!is_menu_item(item))
        return;
    content_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    set_text(base::string_t(gtk_menu_item_get_label(GTK_MENU_ITEM(item))), app, feature_state);
    // Connected before the owner's handler (which runs after the default
    // one), so activated() comes first.
    activate_slot_.connect(item, "activate", plain_handler_t([this](GObject*) { activated(); }));
}

void menu_item_t::set_text(const base::string_t& text, const gui_app_t* app,
                           uint32_t feature_state) {
    if (text.empty())
        return;
    base::string_t shown = text;
    bool gated = false;
    if (app != nullptr && feature_state != 0 && !feature_is_active(feature_state)) {
        if (feature_is_forbidden(feature_state)) {
            shown = base::string_t::format("%s (%s)", text.c_str(),
                                           translate(*app, "qx.menu.disallowed").c_str());
            gated = true;
        } else if (!feature_is_supported(feature_state)) {
            shown = base::string_t::format("%s (%s)", text.c_str(),
                                           translate(*app, "qx.menu.unsupported").c_str());
            gated = true;
        }
    }
    set_label(shown);
    // An entry that says it cannot be used also looks so; the sensitivity
    // it had otherwise is the menu's own and comes back when the gate
    // opens.
    GtkWidget* w = widget_gtk(*this);
    if (gated && !gated_insensitive_ && is_menu_item(w)) {
        gated_insensitive_ = true;
        gated_was_sensitive_ = gtk_widget_get_sensitive(w);
        gtk_widget_set_sensitive(w, FALSE);
    } else if (!gated && gated_insensitive_) {
        gated_insensitive_ = false;
        if (is_menu_item(w))
            gtk_widget_set_sensitive(w, gated_was_sensitive_);
    }
}

void menu_item_t::set_label(const base::string_t& text) {
    GtkWidget* w = widget_gtk(*this);
    if (!is_menu_item(w))
        return;
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str());
    widget_queue_draw(*this);
}

base::string_t menu_item_t::text() const {
    GtkWidget* w = widget_gtk(*this);
    return is_menu_item(w) ? base::string_t(gtk_menu_item_get_label(GTK_MENU_ITEM(w)))
                           : base::string_t();
}

void menu_item_t::ensure_child() {
    if (content_installed_ || !is_menu_item(widget_gtk(*this)))
        return;
    content_installed_ = true;
    remove_all();
    container_add(*this, content_);
    widget_queue_draw(*this);
}

void menu_item_t::activated() {}

void menu_item_t::on_activate(const plain_handler_t& handler) {
    on_activate_slot_.connect(widget_gtk(*this), "activate", handler, G_CONNECT_AFTER);
}

// --- image_menu_item_t ---------------------------------------------------------

image_menu_item_t::image_menu_item_t(GtkWidget* item) : menu_item_t(nullptr) {
    attach_item(item, nullptr, 0);
}

image_menu_item_t::~image_menu_item_t() = default;

void image_menu_item_t::attach_item(GtkWidget* item, const gui_app_t* app, uint32_t feature_state) {
    if (!is_menu_item(item)) {
        attach_base(nullptr, app, feature_state);
        return;
    }
    image_.attach(gtk_image_new(), base::string_t());
    label_.attach(gtk_accel_label_new(""), base::string_t());
    // The label exists before attach_base gates the item's own text into it.
    attach_base(item, app, feature_state);
    ensure_child();
    gtk_box_pack_start(GTK_BOX(widget_gtk(content())), widget_gtk(image_), FALSE, FALSE, 10);
    gtk_box_pack_start(GTK_BOX(widget_gtk(content())), widget_gtk(label_), FALSE, FALSE, 0);
    widget_queue_draw(*this);
}

void image_menu_item_t::set_label(const base::string_t& text) {
    label_set_text(label_, text);
    widget_queue_draw(*this);
}

base::string_t image_menu_item_t::text() const { return label_.text; }

void image_menu_item_t::copy_image(GtkWidget* image) {
    if (image == nullptr || !GTK_IS_IMAGE(image) || image_gtk(image_) == nullptr)
        return;
    gtk_image_set_from_pixbuf(image_gtk(image_), gtk_image_get_pixbuf(GTK_IMAGE(image)));
    widget_queue_draw(*this);
}

void image_menu_item_t::set_image(const embedded_image_t& image) {
    image_set_from_data(image_, image, -1, -1, 0);
    widget_queue_draw(*this);
}

void menu_t::popup_below(GtkWidget* anchor) {
    // GTK needs an event for the seat; without a current one (keyboard,
    // tests) a press on the anchor stands in.
    GdkEvent* trigger = gtk_get_current_event();
    if (trigger == nullptr && gtk_widget_get_window(anchor) != nullptr) {
        trigger = gdk_event_new(GDK_BUTTON_PRESS);
        trigger->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(anchor)));
        trigger->button.button = 1;
        trigger->button.time = GDK_CURRENT_TIME;
        gdk_event_set_device(
            trigger,
            gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(anchor))));
    }
    gtk_menu_popup_at_widget(GTK_MENU(widget_gtk(*this)), anchor, GDK_GRAVITY_SOUTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger != nullptr)
        gdk_event_free(trigger);
}

}  // namespace ui
