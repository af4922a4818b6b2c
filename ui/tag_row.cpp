// ui/tag_row.cpp
#include "ui/tag_row.h"
#include "ui/css.h"

#include <gtk/gtk.h>

#include <cstring>

namespace ui {
namespace {

void attach_box(box_t& box, bool vertical, int spacing = 0) {
    box.attach(
        gtk_box_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, spacing),
        base::string_t());
}

base::string_t coloured(const char* colour, const base::string_t& text) {
    return base::string_t::format("<span foreground=\"%s\">%s</span>", colour,
                                  markup_escape(text).c_str());
}

// Calls the handler when set; the handler may replace itself.
void call(const event_handler_t& handler, GtkWidget* widget, GdkEvent* event) {
    if (handler.is_set()) {
        event_handler_t copy = handler;
        (void)copy(widget, event);
    }
}

void replace(event_handler_t& stored, const event_handler_t& handler) {
    if (&stored != &handler)
        stored = handler;
}

}  // namespace

base::string_t path_leaf(const base::string_t& path) {
    const char* text = path.c_str();
    const char* slash = strrchr(text, '/');
    return slash == nullptr ? path : base::string_t(slash + 1);
}

void box_pack_fixed(box_t& box, widget_t& child) { box_pack_start(box, child, false, false, 0); }

void widget_set_draw_handler(widget_t& widget, const draw_handler_t& handler) {
    GtkWidget* w = widget_gtk(widget);
    if (w == nullptr)
        return;
    gtk_widget_set_app_paintable(w, TRUE);
    widget.draw_slot.disconnect();
    widget.draw_slot.connect(w, "draw", handler);
}

tag_row_t::tag_row_t(const abook_tag_t& tag, bool show_number) : tag_(tag) {
    build_frame();
    attach_box(name_box_, false, 5);
    gtk_widget_set_size_request(widget_gtk(name_box_), 80, 24);
    const base::string_t leaf = path_leaf(tag.path);
    label_set_markup(name_label_, coloured("#222222", leaf));
    GtkLabel* name = label_gtk(name_label_);
    gtk_widget_set_size_request(GTK_WIDGET(name), 60, 24);
    gtk_label_set_ellipsize(name, PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(name, 7);
    gtk_widget_set_tooltip_text(widget_gtk(box_), leaf.c_str());
    number_label_.attach(gtk_label_new(""), base::string_t());
    label_set_markup(number_label_, coloured("#666666", base::string_t::format("%u", tag.number)));
    if (!show_number)
        gtk_widget_set_no_show_all(widget_gtk(number_label_), TRUE);
    box_pack_start(centre_, top_filler_, true, true, 0);
    box_pack_fixed(name_box_, name_label_);
    box_pack_fixed(name_box_, number_label_);
    box_pack_fixed(centre_, name_box_);
    box_pack_start(centre_, bottom_filler_, true, true, 0);
    button_press_slot.connect(widget_gtk(*this), "button-press-event",
                              event_handler_t([this](GtkWidget* w, GdkEvent* e) {
                                  if (e != nullptr && e->type == GDK_2BUTTON_PRESS)
                                      call(on_double_click_, w, e);
                                  return false;
                              }));
    finish();
}

tag_row_t::tag_row_t(text_row_t, const base::string_t& text) {
    build_frame();
    label_set_markup(name_label_, coloured("#222222", text));
    box_pack_start(centre_, top_filler_, true, true, 0);
    box_pack_fixed(centre_, name_label_);
    box_pack_start(centre_, bottom_filler_, true, true, 0);
    finish();
}

tag_row_t* tag_row_t::from_text(const base::string_t& text) {
    return new tag_row_t(text_row_t{}, text);
}

tag_row_t::~tag_row_t() {
    on_leave_.reset();
    on_enter_.reset();
    on_double_click_.reset();
    on_remove_.reset();
}

void tag_row_t::build_frame() {
    GtkWidget* event_box = gtk_event_box_new();
    attach(event_box, base::string_t());
    gtk_widget_set_size_request(event_box, -1, 24);
    attach_box(box_, false);
    attach_box(left_spacer_, false);
    attach_box(right_spacer_, false);
    attach_box(centre_, true);
    attach_box(top_filler_, true);
    attach_box(bottom_filler_, true);
    name_label_.attach(gtk_label_new(""), base::string_t());
    gtk_widget_set_size_request(widget_gtk(left_spacer_), 10, -1);
    gtk_widget_set_size_request(widget_gtk(right_spacer_), 10, -1);
}

void tag_row_t::finish() {
    box_pack_fixed(box_, left_spacer_);
    box_pack_fixed(box_, centre_);
    box_pack_fixed(box_, right_spacer_);
    widget_set_draw_handler(box_, draw_handler_t(this, &tag_row_t::paint_chip));
    GtkWidget* event_box = widget_gtk(*this);
    enter_notify_slot.connect(event_box, "enter-notify-event",
                              event_handler_t([this](GtkWidget* w, GdkEvent* e) {
                                  call(on_enter_, w, e);
                                  return false;
                              }));
    leave_notify_slot.connect(event_box, "leave-notify-event",
                              event_handler_t([this](GtkWidget* w, GdkEvent* e) {
                                  call(on_leave_, w, e);
                                  return false;
                              }));
    container_add(*this, box_);
    gtk_widget_show_all(event_box);
}

void tag_row_t::set_removable(bool removable) {
    if (removable == removable_)
        return;
    removable_ = removable;
    if (removable) {
        attach_box(remove_column_, true);
        attach_box(remove_top_, true);
        attach_box(remove_bottom_, true);
        GtkWidget* button = gtk_event_box_new();
        remove_button_.attach(button, base::string_t());
        box_pack_start(remove_column_, remove_top_, true, true, 0);
        box_pack_fixed(remove_column_, remove_button_);
        box_pack_start(remove_column_, remove_bottom_, true, true, 0);
        gtk_widget_set_size_request(button, 30, 30);
        box_pack_fixed(box_, remove_column_);
        widget_set_draw_handler(remove_button_, draw_handler_t(this, &tag_row_t::paint_cross));
        remove_button_.enter_notify_slot.connect(button, "enter-notify-event",
                                                 event_handler_t([this](GtkWidget*, GdkEvent*) {
                                                     remove_hovered_ = true;
                                                     return false;
                                                 }));
        remove_button_.leave_notify_slot.connect(button, "leave-notify-event",
                                                 event_handler_t([this](GtkWidget*, GdkEvent*) {
                                                     remove_hovered_ = false;
                                                     return false;
                                                 }));
        remove_button_.button_press_slot.connect(button, "button-press-event",
                                                 event_handler_t([this](GtkWidget*, GdkEvent*) {
                                                     remove_pressed_ = true;
                                                     return false;
                                                 }));
        remove_button_.button_release_slot.connect(
            button, "button-release-event", event_handler_t([this](GtkWidget* w, GdkEvent* e) {
                if (remove_hovered_ && remove_pressed_)
                    call(on_remove_, w, e);
                remove_pressed_ = false;
                return false;
            }));
    } else {
        box_.remove_child(widget_gtk(remove_column_));
    }
    gtk_widget_show_all(widget_gtk(*this));
}

void tag_row_t::set_text(const base::string_t& text) {
    label_set_markup(name_label_, coloured("#222222", text));
}

void tag_row_t::set_number(uint32_t number) {
    tag_.number = number;
    label_set_markup(number_label_, coloured("#666666", base::string_t::format("%u", number)));
}

void tag_row_t::set_tag(const abook_tag_t& tag) {
    const base::string_t leaf = path_leaf(tag.path);
    label_set_markup(name_label_, coloured("#222222", leaf));
    gtk_widget_set_tooltip_text(widget_gtk(box_), leaf.c_str());
    tag_ = tag;
    set_number(tag.number);
}

tag_badge_t::tag_badge_t() : tag_row_t(text_row_t{}, base::string_t()) {}

tag_badge_t::~tag_badge_t() = default;

void tag_badge_t::set_text(const base::string_t& text) {
    text_ = text;
    tag_row_t::set_text(text);
    gtk_widget_set_tooltip_text(widget_gtk(chip()), text.c_str());
}

void tag_row_t::set_highlight(uint8_t r, uint8_t g, uint8_t b) {
    highlight_[0] = r;
    highlight_[1] = g;
    highlight_[2] = b;
    widget_queue_draw(*this);
}

void tag_row_t::on_remove(const event_handler_t& handler) { replace(on_remove_, handler); }
void tag_row_t::on_double_click(const event_handler_t& handler) {
    replace(on_double_click_, handler);
}
void tag_row_t::on_enter(const event_handler_t& handler) { replace(on_enter_, handler); }
void tag_row_t::on_leave(const event_handler_t& handler) { replace(on_leave_, handler); }

bool tag_row_t::paint_chip(GtkWidget* widget, cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    set_source_colour(cr, 216, 216, 216);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    set_source_colour(cr, 203, 204, 201);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_stroke(cr);
    return false;
}

bool tag_row_t::paint_cross(GtkWidget* widget, cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    set_source_colour(cr, 216, 216, 216);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    set_source_colour(cr, 34, 34, 34);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 8, 8);
    cairo_line_to(cr, w - 9, h - 9);
    cairo_stroke(cr);
    cairo_move_to(cr, 8, h - 9);
    cairo_line_to(cr, w - 9, 8);
    cairo_stroke(cr);
    return true;
}

}  // namespace ui
