// ui/entry.cpp
#include "ui/entry.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "ui/css.h"

namespace ui {

entry_t::entry_t() {
    attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    entry_.attach(gtk_entry_new(), base::string_t());
    apply_css();
    inner_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    box_pack_start(inner_box_, entry_, true, true, 0);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(inner_box_), TRUE, TRUE, 0);
    GtkWidget* field = widget_gtk(entry_);
    gtk_widget_add_events(field, GDK_KEY_RELEASE_MASK);
    entry_.key_release_slot.connect(field, "key-release-event",
                                    event_handler_t(this, &entry_t::on_key_release));
}

entry_t::~entry_t() {
    enter_handler_.reset();
    escape_handler_.reset();
    key_handler_.reset();
}

void entry_t::set_text(const base::string_t& text) {
    gtk_entry_set_text(GTK_ENTRY(field()), text.c_str());
}

base::string_t entry_t::text() const {
    return base::string_t(gtk_entry_get_text(GTK_ENTRY(field())));
}

void entry_t::set_editable(bool editable) {
    editable_ = editable;
    GtkWidget* f = field();
    gtk_widget_set_can_focus(f, editable);
    gtk_editable_set_editable(GTK_EDITABLE(f), editable);
    gtk_widget_set_visible(f, editable);
    widget_queue_draw(*this);
}

void entry_t::set_masked(bool masked) { gtk_entry_set_visibility(GTK_ENTRY(field()), !masked); }

void entry_t::grab_focus() { gtk_widget_grab_focus(field()); }

void entry_t::set_tooltip(const base::string_t& markup) {
    gtk_widget_set_tooltip_markup(field(), markup.c_str());
}

void entry_t::set_font(const base::string_t& font) {
    font_css_ = font_to_css(font);
    apply_css();
}

void entry_t::set_border_colour(const base::color_t& colour) {
    border_colour_ = colour;
    apply_css();
    widget_queue_draw(*this);
}

void entry_t::apply_css() {
    rule_ = base::string_t::format(
        "entry {%s border: 2px solid#%02X%02X%02X; box-shadow: 0px 0px 0px; border-radius: 2px; "
        "background: #FFFFFF;}",
        font_css_.c_str(), border_colour_.r, border_colour_.g, border_colour_.b);
    // One locked sheet per look, shared by every entry that has it: a list
    // of a few hundred entries parsed a sheet of its own for each.
    widget_apply_shared_css(entry_, *css_shared_sheet(rule_));
}

void entry_t::set_caption(const base::string_t& text) {
    if (!has_caption_) {
        caption_holder_.attach(gtk_event_box_new(), base::string_t());
        caption_.attach(gtk_label_new(""), base::string_t());
        caption_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
        container_add(caption_holder_, caption_box_);
        box_pack_start(caption_box_, caption_, false, false, 5);
        widget_apply_css(caption_holder_);
        (void)css_set_background_rgba(*caption_holder_.css_provider(), border_colour_);
        has_caption_ = true;
        box_pack_start(inner_box_, caption_holder_, false, false, 0);
        gtk_box_reorder_child(GTK_BOX(widget_gtk(inner_box_)), widget_gtk(caption_holder_), 0);
        gtk_widget_show_all(widget_gtk(caption_holder_));
    }
    // A caller's text (a server or port name) is shown literally.
    label_set_markup(caption_,
                     base::string_t::format("<span foreground=\"#7D7D7D\"><b>%s</b></span>",
                                            markup_escape(text).c_str()));
}

void entry_t::set_caption_size(int width, int height) {
    if (!has_caption_)
        return;
    gtk_widget_set_size_request(widget_gtk(caption_), width, height);
    gtk_label_set_xalign(label_gtk(caption_), 1.0f);
}

void entry_t::on_enter(const key_handler_t& handler) {
    if (&handler != &enter_handler_)
        enter_handler_ = handler;
}
void entry_t::on_escape(const key_handler_t& handler) {
    if (&handler != &escape_handler_)
        escape_handler_ = handler;
}
void entry_t::on_key(const key_handler_t& handler) {
    if (&handler != &key_handler_)
        key_handler_ = handler;
}

void entry_t::on_focus_in(const event_handler_t& handler) {
    entry_.focus_in_slot.connect(field(), "focus-in-event", handler);
}

void entry_t::on_focus_out(const event_handler_t& handler) {
    entry_.focus_out_slot.connect(field(), "focus-out-event", handler);
}

void entry_t::on_changed(const plain_handler_t& handler) {
    entry_.changed_slot.connect(field(), "changed", handler, G_CONNECT_AFTER);
}

bool entry_t::on_key_release(GtkWidget*, GdkEvent* event) {
    if (event == nullptr || event->type != GDK_KEY_RELEASE)
        return false;
    const guint key = event->key.keyval;
    // Handlers may destroy the entry: call copies.
    if ((key & ~0x80u) == GDK_KEY_Return) {
        key_handler_t h = enter_handler_;
        h.call_if_set();
    } else if (key == GDK_KEY_Escape) {
        key_handler_t h = escape_handler_;
        h.call_if_set();
    } else {
        key_handler_t h = key_handler_;
        h.call_if_set();
    }
    return false;
}

void entry_t::create_clear_icon() {
    has_clear_icon_ = true;
    clear_image_.attach(gtk_image_new(), base::string_t());
    clear_icon_.attach(gtk_event_box_new(), base::string_t());
}

void entry_t::show_clear_icon(GdkPixbuf* normal, GdkPixbuf* hover) {
    if (has_clear_icon_)
        return;
    create_clear_icon();
    clear_normal_.hold(normal);
    clear_hover_.hold(hover);
    widget_apply_css(clear_icon_);
    (void)css_set_background_rgba(*clear_icon_.css_provider(),
                                  base::color_t::make(255, 255, 255, 255));
    gtk_image_set_from_pixbuf(image_gtk(clear_image_), pixbuf_gdk(clear_normal_));
    container_add(clear_icon_, clear_image_);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(clear_icon_), FALSE, FALSE, 5);
    GtkWidget* icon = widget_gtk(clear_icon_);
    clear_icon_.enter_notify_slot.connect(icon, "enter-notify-event",
                                          event_handler_t(this, &entry_t::on_clear_enter));
    clear_icon_.leave_notify_slot.connect(icon, "leave-notify-event",
                                          event_handler_t(this, &entry_t::on_clear_leave));
    clear_icon_.button_press_slot.connect(icon, "button-press-event",
                                          event_handler_t(this, &entry_t::on_clear_press));
    clear_icon_.button_release_slot.connect(icon, "button-release-event",
                                            event_handler_t(this, &entry_t::on_clear_release));
    gtk_widget_show_all(icon);
}

void entry_t::show_clear_icon(const embedded_image_t& normal, const embedded_image_t& hover) {
    if (has_clear_icon_)
        return;
    pixbuf_holder_t n, h;
    pixbuf_from_data(n, normal, -1, -1);
    pixbuf_from_data(h, hover, -1, -1);
    show_clear_icon(pixbuf_gdk(n), pixbuf_gdk(h));
}

bool entry_t::on_clear_enter(GtkWidget*, GdkEvent*) {
    clear_hovered_ = true;
    gtk_image_set_from_pixbuf(image_gtk(clear_image_), pixbuf_gdk(clear_hover_));
    return false;
}

bool entry_t::on_clear_leave(GtkWidget*, GdkEvent*) {
    clear_hovered_ = false;
    gtk_image_set_from_pixbuf(image_gtk(clear_image_), pixbuf_gdk(clear_normal_));
    return false;
}

bool entry_t::on_clear_press(GtkWidget*, GdkEvent*) {
    if (clear_hovered_)
        clear_pressed_ = true;
    return false;
}

bool entry_t::on_clear_release(GtkWidget*, GdkEvent*) {
    if (clear_pressed_ && clear_hovered_)
        gtk_entry_set_text(GTK_ENTRY(field()), "");
    clear_pressed_ = false;
    return false;
}

}  // namespace ui
