// ui/flat_entry.cpp
#include "ui/flat_entry.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/image.h"

namespace ui {

flat_image_entry_t::flat_image_entry_t() {
    attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t("qx_flat_image_entry"));
    entry_.attach(gtk_entry_new(), base::string_t("qx_entry"));
    GtkWidget* box = widget_gtk(*this);
    gtk_box_pack_start(GTK_BOX(box), field(), TRUE, TRUE, 0);
    gtk_widget_set_app_paintable(box, TRUE);
    draw_slot.connect(box, "draw", draw_handler_t(this, &flat_image_entry_t::paint_background));
    gtk_widget_add_events(field(), GDK_KEY_RELEASE_MASK);
    entry_.key_release_slot.connect(
        field(), "key-release-event",
        event_handler_t(this, &flat_image_entry_t::on_entry_key_release));
    apply_css();
}

flat_image_entry_t::~flat_image_entry_t() {
    key_release_handler_.reset();
    activate_handler_.reset();
}

void flat_image_entry_t::set_text(const base::string_t& text) {
    gtk_entry_set_text(GTK_ENTRY(field()), text.c_str());
}

base::string_t flat_image_entry_t::text() const {
    return base::string_t(gtk_entry_get_text(GTK_ENTRY(field())));
}

void flat_image_entry_t::set_placeholder(const base::string_t& text) {
    gtk_entry_set_placeholder_text(GTK_ENTRY(field()), text.c_str());
}

void flat_image_entry_t::set_editable(bool editable) {
    gtk_editable_set_editable(GTK_EDITABLE(field()), editable);
    gtk_widget_set_can_focus(field(), editable);
    editable_ = editable;
    apply_css();
}

void flat_image_entry_t::set_caret_visible(bool visible) {
    editable_ = visible;
    apply_css();
}

void flat_image_entry_t::set_font(const base::string_t& font) {
    font_css_ = font_to_css(font);
    apply_css();
}

void flat_image_entry_t::set_entry_tooltip(const base::string_t& markup) {
    gtk_widget_set_tooltip_markup(field(), markup.c_str());
}

void flat_image_entry_t::apply_css() {
    css_ = base::string_t::format(
        "box#qx_flat_image_entry { border: 2px solid #E6E6E6; padding-left: 2px; box-shadow: 0px "
        "0px 0px; border-radius: 2px; background: #FFFFFF;}"
        "box#qx_flat_image_entry > entry#qx_entry { %s border: 0px solid #FFFFFF; box-shadow: 0px "
        "0px 0px; border-radius: 0px; caret-color: %s}",
        font_css_.c_str(), editable_ ? "#000000" : "#FFFFFF");
    widget_apply_css(*this);
    if (!css_provider_load_final(*css_provider(), css_))
        return;
    widget_apply_css(entry_);
    (void)css_provider_load_final(*entry_.css_provider(), css_);
}

bool flat_image_entry_t::paint_background(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    gtk_render_background(gtk_widget_get_style_context(widget), cr, 0, 0,
                          gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget));
    return false;
}

bool flat_image_entry_t::on_entry_key_release(GtkWidget* widget, GdkEvent* event) {
    if (!gtk_editable_get_editable(GTK_EDITABLE(widget)))
        return false;
    if (event != nullptr && event->type == GDK_KEY_RELEASE &&
        (event->key.keyval == GDK_KEY_Return || event->key.keyval == GDK_KEY_KP_Enter)) {
        activate_handler_t activate = activate_handler_;  // may destroy the entry
        activate.call_if_set();
    }
    key_handler_t key = key_release_handler_;
    key.call_if_set(widget, event);
    return false;
}

void flat_image_entry_t::set_image(GdkPixbuf* pixbuf) {
    if (GtkImage* existing = image_gtk(image_)) {
        gtk_image_set_from_pixbuf(existing, pixbuf);
        return;
    }
    image_.attach(gtk_image_new_from_pixbuf(pixbuf), base::string_t());
    image_holder_.attach(gtk_event_box_new(), base::string_t());
    widget_apply_css(image_holder_);
    (void)css_set_background_rgba(*image_holder_.css_provider(),
                                  base::color_t::make(255, 255, 255, 255));
    container_add(image_holder_, image_);
    GtkWidget* box = widget_gtk(*this);
    gtk_box_pack_start(GTK_BOX(box), widget_gtk(image_holder_), FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), widget_gtk(image_holder_), 0);
}

void flat_image_entry_t::set_image_if(GdkPixbuf* pixbuf) {
    if (pixbuf != nullptr)
        set_image(pixbuf);
}

void flat_image_entry_t::set_image_data(const embedded_image_t& data) {
    pixbuf_holder_t pixbuf;
    if (pixbuf_from_data(pixbuf, data, -1, -1))
        set_image(pixbuf_gdk(pixbuf));
}

void flat_image_entry_t::show_image() {
    if (GtkWidget* w = widget_gtk(image_))
        gtk_widget_show(w);
}

void flat_image_entry_t::hide_image() {
    if (GtkWidget* w = widget_gtk(image_))
        gtk_widget_hide(w);
}

void flat_image_entry_t::set_image_no_show_all(bool no_show_all) {
    if (GtkWidget* w = widget_gtk(image_))
        gtk_widget_set_no_show_all(w, no_show_all);
}

void flat_image_entry_t::set_image_tooltip(const base::string_t& markup) {
    if (GtkWidget* w = widget_gtk(image_))
        gtk_widget_set_tooltip_markup(w, markup.c_str());
}

void flat_image_entry_t::set_image_background(int r, int g, int b) {
    if (widget_gtk(image_holder_) == nullptr)
        return;
    widget_apply_css(image_holder_);
    (void)css_set_background_rgba(*image_holder_.css_provider(),
                                  base::color_t::make(uint8_t(r), uint8_t(g), uint8_t(b), 255));
}

void flat_image_entry_t::pack_start(widget_t& widget) {
    if (GtkWidget* w = widget_gtk(widget))
        gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), w, FALSE, FALSE, 0);
}

void flat_image_entry_t::on_image_clicked(const event_handler_t& handler) {
    GtkWidget* holder = widget_gtk(image_holder_);
    if (holder == nullptr)
        return;
    const int mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK;
    // GTK refuses a new mask on a realised widget; add the bits then.
    if (gtk_widget_get_realized(holder))
        gtk_widget_add_events(holder, mask);
    else
        gtk_widget_set_events(holder, mask);
    image_holder_.crossing_slot.connect(holder, "button-release-event", handler);
}

void flat_image_entry_t::on_button_press(const event_handler_t& handler) {
    entry_.button_press_slot.connect(field(), "button-press-event", handler);
}
void flat_image_entry_t::on_button_release(const event_handler_t& handler) {
    entry_.button_release_slot.connect(field(), "button-release-event", handler);
}
void flat_image_entry_t::on_focus_in(const event_handler_t& handler) {
    entry_.focus_in_slot.connect(field(), "focus-in-event", handler);
}
void flat_image_entry_t::on_focus_out(const event_handler_t& handler) {
    entry_.focus_out_slot.connect(field(), "focus-out-event", handler);
}
void flat_image_entry_t::on_changed(const plain_handler_t& handler) {
    entry_.changed_slot.connect(field(), "changed", handler, G_CONNECT_AFTER);
}
void flat_image_entry_t::on_activate(const activate_handler_t& handler) {
    if (&handler != &activate_handler_)
        activate_handler_ = handler;
}
void flat_image_entry_t::on_key_release(const key_handler_t& handler) {
    if (&handler != &key_release_handler_)
        key_release_handler_ = handler;
}

}  // namespace ui
