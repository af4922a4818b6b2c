// ui/button.cpp: image, push and tab buttons.
#include "ui/button.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cmath>

namespace ui {
namespace {

void set_rgb(cairo_t* cr, const rgb_t& c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0);
}

void fill_all(cairo_t* cr, const rgb_t& c, int w, int h) {
    set_rgb(cr, c);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
}

rgb_t make_rgb(int r, int g, int b) { return rgb_t{uint8_t(r), uint8_t(g), uint8_t(b)}; }

// Relative luminance of an sRGB colour (0 black .. 1 white).
double luminance(const rgb_t& c) {
    auto channel = [](uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// White text stays readable down to a contrast of 3:1 (the usual floor
// for bold button text); below that a light button gets black text.
bool white_is_readable_on(const rgb_t& c) { return 1.05 / (luminance(c) + 0.05) >= 3.0; }

// Return, keypad Enter (the same keyval with bit 7 set) and space.
bool is_activation_key(const GdkEvent* event) {
    if (event == nullptr || event->type != GDK_KEY_RELEASE)
        return false;
    const guint key = event->key.keyval;
    return (key & ~0x80u) == GDK_KEY_Return || key == GDK_KEY_space;
}

constexpr rgb_t disabled_fill{240, 240, 240};

}  // namespace

// --- image_button_t --------------------------------------------------------

image_button_t::image_button_t(bool toggle, const base::locked_ref_ptr_t<toggle_group_t>& group)
    : toggle_(toggle), group_(group) {
    GtkWidget* box = gtk_event_box_new();
    attach(box, base::string_t());
    gtk_widget_set_can_focus(box, TRUE);

    outer_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    trailing_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    leading_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    content_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    box_pack_start(outer_box_, content_box_, true, true, 0);
    label_.attach(gtk_label_new(nullptr), base::string_t());
    trailing_image_.attach(gtk_image_new(), base::string_t());
    leading_image_.attach(gtk_image_new(), base::string_t());

    gtk_widget_set_halign(widget_gtk(leading_box_), GTK_ALIGN_END);
    gtk_widget_set_halign(widget_gtk(trailing_box_), GTK_ALIGN_START);
    box_pack_start(content_box_, leading_box_, true, true, 0);
    box_pack_start(content_box_, label_, false, false, 0);
    box_pack_start(content_box_, trailing_box_, true, true, 0);
    container_add(*this, outer_box_);

    gtk_widget_set_app_paintable(box, TRUE);
    draw_slot.connect(box, "draw", draw_handler_t(this, &image_button_t::draw_slot_handler));
    button_press_slot.connect(box, "button-press-event",
                              event_handler_t(this, &image_button_t::on_press));
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t(this, &image_button_t::on_release));
    enter_notify_slot.connect(box, "enter-notify-event",
                              event_handler_t(this, &image_button_t::on_enter));
    leave_notify_slot.connect(box, "leave-notify-event",
                              event_handler_t(this, &image_button_t::on_leave));
    focus_in_slot.connect(box, "focus-in-event",
                          event_handler_t(this, &image_button_t::on_focus_in));
    focus_out_slot.connect(box, "focus-out-event",
                           event_handler_t(this, &image_button_t::on_focus_out));
    gtk_widget_add_events(box, GDK_KEY_RELEASE_MASK | GDK_BUTTON_PRESS_MASK |
                                   GDK_BUTTON_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    key_release_slot.connect(box, "key-release-event",
                             event_handler_t(this, &image_button_t::on_key_release));

    if (toggle_group_t* g = group_.load().get())
        g->add(this);
}

image_button_t::~image_button_t() {
    if (toggle_group_t* g = group_.load().get())
        g->remove(this);
    group_.reset();
}

void image_button_t::set_text(const base::string_t& text, bool bold) {
    if (bold)
        label_set_markup(label_, base::string_t::format("<b>%s</b>", markup_escape(text).c_str()));
    else
        label_set_text(label_, text);
}

void image_button_t::set_text_xalign(float x) {
    if (GtkLabel* l = label_gtk(label_))
        gtk_label_set_xalign(l, x);
}

void image_button_t::set_ellipsize(int mode) {
    if (GtkLabel* l = label_gtk(label_))
        gtk_label_set_ellipsize(l, PangoEllipsizeMode(mode));
}

void image_button_t::set_label_size(int width, int height) {
    gtk_widget_set_size_request(widget_gtk(label_), width, height);
}

void image_button_t::set_leading_image_size(uint32_t width, uint32_t height, uint32_t border) {
    gtk_widget_set_size_request(widget_gtk(leading_image_), int(width), int(height));
    gtk_container_set_border_width(widget_container_gtk(outer_box_), border);
}

void image_button_t::set_trailing_image_size(uint32_t width, uint32_t height, uint32_t border) {
    gtk_widget_set_size_request(widget_gtk(trailing_image_), int(width), int(height));
    gtk_container_set_border_width(widget_container_gtk(outer_box_), border);
}

void image_button_t::set_border_width(uint32_t border) {
    gtk_container_set_border_width(widget_container_gtk(outer_box_), border);
    widget_queue_draw(outer_box_);
}

void image_button_t::set_image_part(bool leading, GdkPixbuf* active, GdkPixbuf* inactive) {
    box_t& box = leading ? leading_box_ : trailing_box_;
    plain_widget_t& image = leading ? leading_image_ : trailing_image_;
    box.remove_child(widget_gtk(image));
    pixbuf_holder_t& a = leading ? leading_active_ : trailing_active_;
    pixbuf_holder_t& i = leading ? leading_inactive_ : trailing_inactive_;
    a.hold(active);
    i.hold(inactive != nullptr ? inactive : active);
    gtk_image_set_from_pixbuf(image_gtk(image), pixbuf_gdk(!toggle_ || selected_ ? a : i));
    box_pack_start(box, image, false, false, 5);
    (leading ? has_leading_image_ : has_trailing_image_) = true;
}

void image_button_t::set_images(const embedded_image_t& active, const embedded_image_t& inactive) {
    pixbuf_holder_t a, i;
    pixbuf_from_data(a, active, -1, -1);
    if (inactive.is_given())
        pixbuf_from_data(i, inactive, -1, -1);
    set_image_part(true, pixbuf_gdk(a), pixbuf_gdk(i));
}

void image_button_t::set_image(const embedded_image_t& active, const embedded_image_t& inactive) {
    pixbuf_holder_t a, i;
    pixbuf_from_data(a, active, -1, -1);
    if (inactive.is_given())
        pixbuf_from_data(i, inactive, -1, -1);
    set_image_part(false, pixbuf_gdk(a), pixbuf_gdk(i));
}

void image_button_t::set_pixbufs(GdkPixbuf* active, GdkPixbuf* inactive) {
    set_image_part(true, active, inactive);
}

void image_button_t::set_trailing_pixbufs(GdkPixbuf* active, GdkPixbuf* inactive) {
    set_image_part(false, active, inactive);
}

// Shows each set image's active picture, or (active_only false) the one
// that matches the selected state.
void image_button_t::show_pictures(bool active_only) {
    const bool active = active_only || selected_;
    if (has_leading_image_)
        gtk_image_set_from_pixbuf(image_gtk(leading_image_),
                                  pixbuf_gdk(active ? leading_active_ : leading_inactive_));
    if (has_trailing_image_)
        gtk_image_set_from_pixbuf(image_gtk(trailing_image_),
                                  pixbuf_gdk(active ? trailing_active_ : trailing_inactive_));
}

void image_button_t::on_clicked(const click_handler_t& handler) {
    if (&handler != &click_handler_)
        click_handler_ = handler;
}

void image_button_t::set_enabled(bool enabled) {
    enabled_ = enabled;
    gtk_widget_set_can_focus(widget_gtk(*this), enabled);
    update_text_colour();
    widget_queue_draw(*this);
}

void image_button_t::set_selected(bool selected) {
    if (!toggle_)
        return;
    selected_ = selected;
    update_text_colour();
    show_pictures(false);
    widget_queue_draw(*this);
}

void image_button_t::set_hovered(bool hovered) {
    hovered_ = hovered;
    widget_queue_draw(*this);
}

void image_button_t::set_pressed(bool pressed) {
    pressed_ = pressed;
    widget_queue_draw(*this);
}

void image_button_t::set_plain_colour(int r, int g, int b) {
    plain_colour_ = make_rgb(r, g, b);
    widget_queue_draw(*this);
}
void image_button_t::set_idle_colour(int r, int g, int b) {
    idle_colour_ = make_rgb(r, g, b);
    widget_queue_draw(*this);
}
void image_button_t::set_indicator_colour(int r, int g, int b) {
    indicator_colour_ = make_rgb(r, g, b);
    widget_queue_draw(*this);
}
void image_button_t::set_hover_colour(int r, int g, int b) {
    hover_colour_ = make_rgb(r, g, b);
    widget_queue_draw(*this);
}
void image_button_t::set_active_colour(int r, int g, int b) {
    active_colour_ = make_rgb(r, g, b);
    widget_queue_draw(*this);
}
void image_button_t::set_indicator(bool indicator) {
    indicator_ = indicator;
    widget_queue_draw(*this);
}
void image_button_t::set_border(bool border) {
    border_ = border;
    widget_queue_draw(*this);
}

base::string_t image_button_t::disabled_text_colour() const { return base::string_t("#6E6E6E"); }
base::string_t image_button_t::selected_text_colour() const { return base::string_t("#FFFFFF"); }
base::string_t image_button_t::normal_text_colour() const { return base::string_t("#000000"); }

void image_button_t::update_text_colour() {
    label_set_foreground(label_, !enabled_   ? disabled_text_colour()
                                 : selected_ ? selected_text_colour()
                                             : normal_text_colour());
    widget_queue_draw(*this);
}

bool image_button_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_line_width(cr, 1.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    if (!enabled_) {
        fill_all(cr, disabled_fill, w, h);
        return false;
    }
    if (!toggle_) {
        if (hovered_) {
            fill_all(cr, pressed_ ? active_colour_ : hover_colour_, w, h);
            return false;
        }
        fill_all(cr, plain_colour_, w, h);
        if (border_) {
            set_rgb(cr, focused_ ? rgb_t{95, 136, 207} : rgb_t{200, 200, 200});
            cairo_move_to(cr, 0, 0);
            cairo_line_to(cr, w, 1);
            cairo_line_to(cr, w, h);
            cairo_line_to(cr, 1, h);
            cairo_line_to(cr, 1, 2);
            cairo_line_to(cr, w - 1, 2);
            cairo_line_to(cr, w - 1, h - 1);
            cairo_line_to(cr, 2, h - 1);
            cairo_line_to(cr, 2, 2);
            cairo_stroke(cr);
        }
        return false;
    }
    if (selected_ || (pressed_ && hovered_)) {
        fill_all(cr, active_colour_, w, h);
    } else if (hovered_) {
        fill_all(cr, hover_colour_, w, h);
    } else {
        fill_all(cr, idle_colour_, w, h);
        if (indicator_ && border_) {
            set_rgb(cr, indicator_colour_);
            cairo_move_to(cr, 0, 1);
            cairo_line_to(cr, w, 1);
            cairo_line_to(cr, w, h);
            cairo_line_to(cr, 1, h);
            cairo_line_to(cr, 0, 1);
            cairo_set_line_width(cr, 3.0);
            cairo_stroke(cr);
        }
    }
    return false;
}

void image_button_t::toggle_step() {
    if (!toggle_)
        return;
    if (toggle_group_t* g = group_.load().get()) {
        g->select(this);
        set_selected(true);
    } else {
        set_selected(!selected_);
    }
}

bool image_button_t::on_press(GtkWidget*, GdkEvent*) {
    if (enabled_) {
        pressed_ = true;
        widget_queue_draw(*this);
    }
    return false;
}

bool image_button_t::on_release(GtkWidget*, GdkEvent* event) {
    const bool was_pressed = pressed_;
    pressed_ = false;
    if (!enabled_)
        return false;
    toggle_step();
    widget_queue_draw(*this);
    if (was_pressed && event != nullptr && event->button.button == 1 && click_handler_.is_set()) {
        // The handler may destroy the button: call a copy and touch
        // nothing afterwards.
        click_handler_t handler = click_handler_;
        handler();
    }
    return false;
}

bool image_button_t::on_enter(GtkWidget*, GdkEvent*) {
    hovered_ = true;
    if (toggle_)
        show_pictures(true);
    widget_queue_draw(*this);
    return false;
}

bool image_button_t::on_leave(GtkWidget*, GdkEvent*) {
    hovered_ = false;
    if (toggle_)
        show_pictures(false);
    widget_queue_draw(*this);
    return false;
}

bool image_button_t::on_focus_in(GtkWidget*, GdkEvent*) {
    focused_ = true;
    widget_queue_draw(*this);
    return true;
}

bool image_button_t::on_focus_out(GtkWidget*, GdkEvent*) {
    focused_ = false;
    widget_queue_draw(*this);
    return true;
}

bool image_button_t::on_key_release(GtkWidget*, GdkEvent* event) {
    if (!is_activation_key(event))
        return false;
    toggle_step();
    if (click_handler_.is_set()) {
        click_handler_t handler = click_handler_;
        handler();
    }
    return true;
}

// --- push_button_t ---------------------------------------------------------

push_button_t::push_button_t(int r, int g, int b) : flat_(true), colour_(make_rgb(r, g, b)) {
    update_text_colour();
}

push_button_t::push_button_t() : flat_(false), colour_{255, 0, 255} { update_text_colour(); }

push_button_t::~push_button_t() = default;

bool push_button_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (!flat_)
        return image_button_t::draw(widget, cr);
    if (cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_line_width(cr, 1.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    rgb_t c = colour_;
    if (enabled_) {
        if (hovered_)
            c = pressed_ ? rgb_t{95, 136, 207} : rgb_t{125, 166, 237};
    } else {
        c = pressed_ && hovered_ ? disabled_fill : rgb_t{232, 232, 231};
    }
    fill_all(cr, c, w, h);
    return false;
}

base::string_t push_button_t::disabled_text_colour() const {
    return flat_ ? disabled_text_colour_ : image_button_t::disabled_text_colour();
}
base::string_t push_button_t::selected_text_colour() const {
    return flat_ ? selected_text_colour_ : image_button_t::selected_text_colour();
}
base::string_t push_button_t::normal_text_colour() const {
    if (!flat_)
        return image_button_t::normal_text_colour();
    if (own_text_colour_ || white_is_readable_on(colour_))
        return normal_text_colour_;
    return base::string_t("#000000");
}

void push_button_t::set_colour(int r, int g, int b) {
    colour_ = make_rgb(r, g, b);
    update_text_colour();
    widget_queue_draw(*this);
}

void push_button_t::set_flat(bool flat) {
    flat_ = flat;
    widget_queue_draw(*this);
}

void push_button_t::set_text_colour(const base::string_t& colour) {
    normal_text_colour_ = colour;
    own_text_colour_ = true;
    update_text_colour();
}

void push_button_t::set_disabled_text_colour(const base::string_t& colour) {
    disabled_text_colour_ = colour;
    update_text_colour();
}

void push_button_t::set_selected_text_colour(const base::string_t& colour) {
    selected_text_colour_ = colour;
    update_text_colour();
}

// --- tab_button_t ----------------------------------------------------------

tab_button_t::tab_button_t(const base::string_t& text) : text_(text) {
    GtkWidget* box = gtk_event_box_new();
    attach(box, base::string_t());
    outer_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    right_spacer_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    label_.attach(gtk_label_new(""), base::string_t());
    show_caption("#FFFFFF");
    gtk_widget_set_size_request(widget_gtk(right_spacer_), 36, 36);
    left_spacer_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    gtk_widget_set_size_request(widget_gtk(left_spacer_), 10, 36);
    container_add(*this, outer_box_);
    box_pack_start(outer_box_, left_spacer_, false, false, 0);
    box_pack_start(outer_box_, label_, false, false, 0);
    box_pack_start(outer_box_, right_spacer_, false, false, 0);

    GtkWidget* outer = widget_gtk(outer_box_);
    gtk_widget_set_app_paintable(outer, TRUE);
    outer_box_.draw_slot.connect(outer, "draw", draw_handler_t(this, &tab_button_t::draw));
    button_press_slot.connect(box, "button-press-event",
                              event_handler_t(this, &tab_button_t::on_press));
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t(this, &tab_button_t::on_release));
    enter_notify_slot.connect(box, "enter-notify-event",
                              event_handler_t(this, &tab_button_t::on_enter));
    leave_notify_slot.connect(box, "leave-notify-event",
                              event_handler_t(this, &tab_button_t::on_leave));
    gtk_widget_show_all(box);
}

tab_button_t::~tab_button_t() = default;

void tab_button_t::show_caption(const char* colour) {
    label_set_markup(label_, base::string_t::format("<b><span foreground=\"%s\">%s</span></b>",
                                                    colour, markup_escape(text_).c_str()));
}

void tab_button_t::set_text(const base::string_t& text) {
    text_ = text;
    show_caption("#FFFFFF");
}

void tab_button_t::on_clicked(const click_handler_t& handler) {
    if (&handler != &click_handler_)
        click_handler_ = handler;
}

bool tab_button_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_line_width(cr, 1.0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    fill_all(cr, rgb_t{255, 255, 255}, w, h);
    set_rgb(cr, rgb_t{160, 160, 160});
    cairo_move_to(cr, 1, 1);
    cairo_line_to(cr, w - h + 1, 1);
    cairo_line_to(cr, w + 1, h + 1);
    cairo_line_to(cr, 1, h + 1);
    cairo_line_to(cr, 1, 0);
    if (pressed_)
        cairo_stroke(cr);
    else
        cairo_fill(cr);
    return false;
}

bool tab_button_t::on_press(GtkWidget*, GdkEvent*) {
    pressed_ = true;
    if (hovered_)
        show_caption("#000000");
    widget_queue_draw(*this);
    return false;
}

bool tab_button_t::on_release(GtkWidget*, GdkEvent*) {
    const bool was_hovered = hovered_;
    pressed_ = false;
    show_caption("#FFFFFF");
    widget_queue_draw(*this);
    if (was_hovered && click_handler_.is_set()) {
        click_handler_t handler = click_handler_;
        handler();
    }
    return false;
}

bool tab_button_t::on_enter(GtkWidget*, GdkEvent*) {
    hovered_ = true;
    if (pressed_)
        show_caption("#000000");
    widget_queue_draw(*this);
    return false;
}

bool tab_button_t::on_leave(GtkWidget*, GdkEvent*) {
    hovered_ = false;
    if (!pressed_)
        show_caption("#FFFFFF");
    widget_queue_draw(*this);
    return false;
}

}  // namespace ui
