// ui/link_label.cpp
#include "ui/link_label.h"

#include <gtk/gtk.h>

#include "base/log/log.h"
#include "ui/css.h"

namespace ui {
namespace {

const base::logger_t& link_log() {
    static const base::logger_t log("link_label");
    return log;
}

// `inner` (markup) in a foreground span when `colour` is a colour text.
base::string_t coloured(const base::string_t& inner, const base::string_t& colour) {
    base::color_t parsed;
    if (!parse_colour_string(colour, parsed)) {
        link_log().error("link colour \"%s\" refused", colour.c_str());
        return inner;
    }
    return base::string_t::format("<span foreground=\"%s\">%s</span>", colour.c_str(),
                                  inner.c_str());
}

base::string_t link_markup(const base::string_t& text, const base::string_t& colour, bool bold) {
    const base::string_t escaped = markup_escape(text);
    return coloured(
        base::string_t::format(bold ? "<b><u>%s</u></b>" : "<u>%s</u>", escaped.c_str()), colour);
}

}  // namespace

label_box_t::label_box_t() { attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t()); }
label_box_t::~label_box_t() = default;

void label_box_t::add_new_label(const char* text) {
    label_.attach(gtk_label_new(text), base::string_t());
    gtk_label_set_line_wrap(label_gtk(label_), TRUE);
    container_add(*this, label_);
}

void label_box_t::set_coloured_text(const base::string_t& text, const base::string_t& colour) {
    add_new_label("");
    label_set_markup(label_, coloured(markup_escape(text), colour));
}

void label_box_t::set_markup(const base::string_t& markup) { label_set_markup(label_, markup); }

void label_box_t::set_text(const base::string_t& text) { add_new_label(text.c_str()); }

void label_box_t::set_ellipsize(int mode) {
    if (GtkLabel* l = label_gtk(label_))
        gtk_label_set_ellipsize(l, PangoEllipsizeMode(mode));
}

void label_box_t::set_xalign(float x) {
    if (GtkLabel* l = label_gtk(label_))
        gtk_label_set_xalign(l, x);
}

void label_box_t::set_line_wrap(bool wrap) {
    if (GtkLabel* l = label_gtk(label_))
        gtk_label_set_line_wrap(l, wrap);
}

link_label_t::link_label_t() = default;

link_label_t::~link_label_t() { click_slot_.disconnect(); }

void link_label_t::set_text(const base::string_t& text, const base::string_t& colour, bool wrap,
                            bool bold) {
    click_slot_.disconnect();
    attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    event_box_.attach(gtk_event_box_new(), base::string_t());
    label_.attach(gtk_label_new(""), base::string_t());
    gtk_label_set_line_wrap(label_gtk(label_), wrap);
    label_set_markup(label_, link_markup(text, colour, bold));
    container_add(event_box_, label_);
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(widget_gtk(event_box_)), FALSE);
    container_add(*this, event_box_);
    if (!event_box_.enter_notify_slot.is_connected()) {
        GtkWidget* box = widget_gtk(event_box_);
        event_box_.enter_notify_slot.connect(box, "enter-notify-event",
                                             event_handler_t(this, &link_label_t::on_enter));
        event_box_.leave_notify_slot.connect(box, "leave-notify-event",
                                             event_handler_t(this, &link_label_t::on_leave));
    }
}

void link_label_t::update_text(const base::string_t& text, const base::string_t& colour) {
    label_set_markup(label_, link_markup(text, colour, false));
}

void link_label_t::set_font(const base::string_t& font) {
    widget_apply_css(label_);
    if (css_provider_t* p = label_.css_provider())
        (void)css_set_font(*p, font);
}

void link_label_t::on_click(const click_handler_t& handler) {
    GtkWidget* box = widget_gtk(event_box_);
    if (box == nullptr)
        return;
    gtk_widget_add_events(box,
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    click_slot_.disconnect();
    click_slot_.connect(box, "button-release-event", handler);
}

void link_label_t::set_size(int width, int height) {
    if (GtkWidget* box = widget_gtk(event_box_))
        gtk_widget_set_size_request(box, width, height);
}

bool link_label_t::on_enter(GtkWidget*, GdkEvent*) {
    hovered_ = true;
    widget_set_cursor(*this, GDK_HAND2);
    return false;
}

bool link_label_t::on_leave(GtkWidget*, GdkEvent*) {
    hovered_ = false;
    widget_reset_cursor(*this);
    return false;
}

}  // namespace ui
