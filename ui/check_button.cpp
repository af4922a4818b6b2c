// ui/check_button.cpp
#include "ui/check_button.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/image.h"
#include "ui/images.h"

namespace ui {

// --- indicator_row_t -------------------------------------------------------

indicator_row_t::indicator_row_t(const base::string_t& text, int spacing, bool label_expands,
                                 uint32_t label_padding, int trailing_spacing) {
    GtkWidget* row = gtk_event_box_new();
    attach(row, base::string_t());
    gtk_widget_set_can_focus(row, TRUE);
    widget_apply_css(*this);
    // The row takes the background it sits on: an opaque white one drew a
    // band across a tinted dialog card.
    (void)css_set_background_rgba(*css_provider(), base::color_t::make(255, 255, 255, 0));
    box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing), base::string_t());
    trailing_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, trailing_spacing),
                         base::string_t());
    image_.attach(gtk_image_new(), base::string_t());
    // The GtkLabel shows the text; the label's stored text stays empty.
    label_.attach_unnamed(gtk_label_new(text.c_str()));
    container_add(*this, box_);
    box_pack_start(box_, image_, false, false, 0);
    box_pack_start(box_, label_, label_expands, label_expands, label_padding);
    box_pack_start(box_, trailing_box_, true, true, 0);
    connect_handlers();
}

indicator_row_t::~indicator_row_t() = default;

void indicator_row_t::connect_handlers() {
    GtkWidget* row = widget_gtk(*this);
    button_press_slot.connect(row, "button-press-event",
                              event_handler_t(this, &indicator_row_t::press));
    button_release_slot.connect(row, "button-release-event",
                                event_handler_t(this, &indicator_row_t::release_event));
    enter_notify_slot.connect(row, "enter-notify-event",
                              event_handler_t(this, &indicator_row_t::enter));
    leave_notify_slot.connect(row, "leave-notify-event",
                              event_handler_t(this, &indicator_row_t::leave));
    focus_in_slot.connect(row, "focus-in-event", event_handler_t(this, &indicator_row_t::focus_in));
    focus_out_slot.connect(row, "focus-out-event",
                           event_handler_t(this, &indicator_row_t::focus_out));
    gtk_widget_add_events(row, GDK_KEY_RELEASE_MASK);
    key_release_slot.connect(row, "key-release-event",
                             event_handler_t(this, &indicator_row_t::key));
}

void indicator_row_t::set_text(const base::string_t& text) { label_set_text(label_, text); }

void indicator_row_t::show_picture(const embedded_image_t& picture) {
    picture_ = &picture;
    image_set_from_data(image_, picture, -1, -1, 0);
}

void indicator_row_t::set_enabled_flag(bool enabled) {
    enabled_ = enabled;
    GtkWidget* row = widget_gtk(*this);
    gtk_widget_set_sensitive(row, enabled);
    gtk_widget_set_can_focus(row, enabled);
}

bool indicator_row_t::is_space_release(const GdkEvent* event) {
    return event != nullptr && event->type == GDK_KEY_RELEASE && event->key.keyval == GDK_KEY_space;
}

void indicator_row_t::call(const handler_t& handler) {
    handler_t copy = handler;  // the handler may destroy the row
    copy.call_if_set();
}

bool indicator_row_t::enter(GtkWidget*, GdkEvent*) {
    hovered_ = true;
    update_image();
    return false;
}

bool indicator_row_t::leave(GtkWidget*, GdkEvent*) {
    hovered_ = false;
    update_image();
    return false;
}

bool indicator_row_t::focus_in(GtkWidget*, GdkEvent*) {
    focused_ = true;
    update_image();
    return true;
}

bool indicator_row_t::focus_out(GtkWidget*, GdkEvent*) {
    focused_ = false;
    update_image();
    return true;
}

// --- check_button_t --------------------------------------------------------

check_button_t::check_button_t(const base::string_t& text, bool wrap)
    : indicator_row_t(text, 5, false, label_inset, 5) {
    label_set_wrap(label_, 0, wrap);
    update_image();
}

check_button_t::~check_button_t() { toggled_handler_.reset(); }

void check_button_t::set_checked(bool checked) {
    checked_ = checked;
    update_image();
}

bool check_button_t::toggle() {
    checked_ = !checked_;
    update_image();
    return checked_;
}

void check_button_t::set_enabled(bool enabled) {
    set_enabled_flag(enabled);
    update_image();
}

void check_button_t::on_toggled(const handler_t& handler) {
    if (&handler != &toggled_handler_)
        toggled_handler_ = handler;
}

void check_button_t::set_visible(bool visible) {
    for (widget_t* w : {static_cast<widget_t*>(this), static_cast<widget_t*>(&box_),
                        static_cast<widget_t*>(&trailing_box_), static_cast<widget_t*>(&image_),
                        static_cast<widget_t*>(&label_)})
        if (GtkWidget* g = widget_gtk(*w))
            gtk_widget_set_visible(g, visible);
}

void check_button_t::update_image() {
    if (!enabled_)
        show_picture(checked_ ? images::check_on_disabled : images::check_off_disabled);
    else if (checked_)
        show_picture(focused_ ? images::check_on_focused : images::check_on);
    else
        show_picture(focused_ ? images::check_off_focused : images::check_off);
}

bool check_button_t::on_press(GtkWidget*, GdkEvent*) {
    pressed_ = true;
    grab_focus();
    focused_ = true;
    update_image();
    return false;
}

bool check_button_t::on_release(GtkWidget*, GdkEvent*) {
    pressed_ = false;
    const bool toggles = (hovered_ || focused_) && enabled_;
    if (toggles)
        checked_ = !checked_;
    update_image();
    if (toggles)
        call(toggled_handler_);
    return false;
}

bool check_button_t::on_key_release(GtkWidget*, GdkEvent* event) {
    if (!is_space_release(event))
        return false;
    checked_ = !checked_;
    update_image();
    call(toggled_handler_);
    return true;
}

// --- radio_row_t -----------------------------------------------------------

radio_row_t::radio_row_t(const base::string_t& text,
                         const base::locked_ref_ptr_t<toggle_group_t>& group)
    : indicator_row_t(text, 5, true, label_inset, 0), group_(group) {
    gtk_label_set_ellipsize(label_gtk(label_), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(label_gtk(label_), 0.0f);
    update_image();
    if (toggle_group_t* g = group_.load().get())
        g->add(this);
}

radio_row_t::~radio_row_t() {
    if (toggle_group_t* g = group_.load().get())
        g->remove(this);
    group_.reset();
    selection_handler_.reset();
}

void radio_row_t::set_selected(bool selected) {
    selected_ = selected;
    if (selected)
        if (toggle_group_t* g = group_.load().get())
            g->select(this);
    update_image();
}

void radio_row_t::set_enabled(bool enabled) {
    set_enabled_flag(enabled);
    update_image();
}

void radio_row_t::on_selected(const handler_t& handler) {
    if (&handler != &selection_handler_)
        selection_handler_ = handler;
}

void radio_row_t::update_image() {
    if (!enabled_)
        show_picture(selected_ ? images::radio_on_disabled : images::radio_off_disabled);
    else if (selected_)
        show_picture(focused_ ? images::radio_on_focused : images::radio_on);
    else
        show_picture(focused_ ? images::radio_off_focused : images::radio_off);
}

void radio_row_t::select_by_user() {
    selected_ = true;
    update_image();
    if (toggle_group_t* g = group_.load().get())
        g->select(this);
    call(selection_handler_);
}

bool radio_row_t::on_press(GtkWidget*, GdkEvent*) {
    grab_focus();
    update_image();
    return false;
}

bool radio_row_t::on_release(GtkWidget*, GdkEvent*) {
    if ((hovered_ || focused_) && enabled_)
        select_by_user();
    else
        update_image();
    return false;
}

bool radio_row_t::on_key_release(GtkWidget*, GdkEvent* event) {
    if (!is_space_release(event))
        return false;
    if (!selected_)
        select_by_user();
    return true;
}

}  // namespace ui
