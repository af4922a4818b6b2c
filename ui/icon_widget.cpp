// ui/icon_widget.cpp
#include "ui/icon_widget.h"

#include <gtk/gtk.h>

#include <mutex>
#include <unordered_map>

namespace ui {
namespace {

// The 20 x 20 copies, scaled once per picture: a section of address-book
// tiles builds a menu button each, and decoding with scaling cost more
// than the rest of the tile. The icon only paints them, and flip makes
// new ones. Kept for the process's life, like the bytes they come from.
GdkPixbuf* small_picture(const embedded_image_t& image) {
    static auto* cache = new std::unordered_map<const uint8_t*, GdkPixbuf*>;
    static std::mutex mutex;
    const uint8_t* key = image.is_given() ? image.data[0] : nullptr;
    if (key == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache->find(key); it != cache->end())
        return GDK_PIXBUF(g_object_ref(it->second));
    pixbuf_holder_t decoded;
    if (!pixbuf_from_data(decoded, image, 20, 20))
        return nullptr;
    GdkPixbuf* pixbuf = pixbuf_gdk(decoded);
    cache->emplace(key, GDK_PIXBUF(g_object_ref(pixbuf)));
    return GDK_PIXBUF(g_object_ref(pixbuf));
}

void fill(cairo_t* cr, const base::color_t& c, int w, int h) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
}

}  // namespace

icon_widget_t::icon_widget_t(const embedded_image_t& normal, const embedded_image_t& hover,
                             const embedded_image_t& pressed, uint8_t r, uint8_t g, uint8_t b,
                             bool small)
    : small_(small), background_set_(true), background_(base::color_t::make(r, g, b, 255)) {
    set_images(normal, hover, pressed);
}

icon_widget_t::icon_widget_t(const embedded_image_t& normal, const embedded_image_t& hover,
                             const embedded_image_t& pressed, bool small)
    : small_(small), background_set_(false), background_(base::color_t::make(0, 0, 0, 0)) {
    set_images(normal, hover, pressed);
}

icon_widget_t::~icon_widget_t() { click_handler_.reset(); }

void icon_widget_t::decode(pixbuf_holder_t& holder, const embedded_image_t& image) const {
    if (small_)
        holder.adopt(small_picture(image));
    else
        (void)pixbuf_from_data(holder, image, -1, -1);
}

void icon_widget_t::set_images(const embedded_image_t& normal, const embedded_image_t& hover,
                               const embedded_image_t& pressed) {
    decode(normal_, normal);
    decode(hover_, hover);
    decode(pressed_image_, pressed);
    GtkWidget* box = gtk_event_box_new();
    attach(box, base::string_t());
    request_size();
    gtk_widget_set_app_paintable(box, TRUE);
    draw_slot.connect(box, "draw", draw_handler_t(this, &icon_widget_t::draw));
    button_press_slot.connect(box, "button-press-event",
                              event_handler_t(this, &icon_widget_t::on_press));
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t(this, &icon_widget_t::on_release));
    enter_notify_slot.connect(box, "enter-notify-event",
                              event_handler_t(this, &icon_widget_t::on_enter));
    leave_notify_slot.connect(box, "leave-notify-event",
                              event_handler_t(this, &icon_widget_t::on_leave));
}

void icon_widget_t::request_size() {
    GdkPixbuf* n = pixbuf_gdk(normal_);
    const int w = n ? gdk_pixbuf_get_width(n) : 0;
    const int h = n ? gdk_pixbuf_get_height(n) : 0;
    gtk_widget_set_size_request(widget_gtk(*this), w + 10, h + 10);
}

void icon_widget_t::on_clicked(const click_handler_t& handler) {
    if (&handler != &click_handler_)
        click_handler_ = handler;
}

void icon_widget_t::set_selected(bool selected) {
    selected_ = selected;
    redraw();
}

void icon_widget_t::set_badge_visible(bool visible) {
    badge_shown_ = visible;
    redraw();
}

void icon_widget_t::set_background(uint8_t r, uint8_t g, uint8_t b) {
    background_ = base::color_t::make(r, g, b, 255);
}

void icon_widget_t::set_hover_colour(uint8_t r, uint8_t g, uint8_t b) {
    hover_colour_ = base::color_t::make(r, g, b, 255);
    hover_set_ = true;
}

void icon_widget_t::set_colour(uint8_t r, uint8_t g, uint8_t b) {
    highlight_ = base::color_t::make(r, g, b, 255);
    highlight_set_ = true;
}

void icon_widget_t::set_badge(const embedded_image_t& badge) {
    (void)pixbuf_from_data(badge_, badge, 10, 10);
    request_size();
}

void icon_widget_t::flip(bool horizontal) {
    for (pixbuf_holder_t* h : {&normal_, &hover_, &pressed_image_})
        if (GdkPixbuf* p = pixbuf_gdk(*h))
            h->adopt(gdk_pixbuf_flip(p, horizontal));
}

void icon_widget_t::set_image(const embedded_image_t& normal) {
    decode(normal_, normal);
    redraw();
}

GdkPixbuf* icon_widget_t::current_image() const {
    if (pressed_ || selected_)
        return pixbuf_gdk(pressed_image_);
    return pixbuf_gdk(hovered_ ? hover_ : normal_);
}

void icon_widget_t::redraw() { widget_queue_draw(*this); }

bool icon_widget_t::draw(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr)
        return true;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    if (highlight_set_ && ((hovered_ && pressed_) || selected_))
        fill(cr, highlight_, w, h);
    else if (hover_set_ && hovered_ && !pressed_)
        fill(cr, hover_colour_, w, h);
    else if (hover_set_ && hovered_ && pressed_) {
        if (background_set_)
            fill(cr, background_, w, h);
    } else if (background_set_)
        fill(cr, background_, w, h);
    GdkPixbuf* image = current_image();
    if (image == nullptr)
        return true;
    const int iw = gdk_pixbuf_get_width(image);
    const int ih = gdk_pixbuf_get_height(image);
    const int x = (w - iw) / 2;
    const int y = (h - ih) / 2;
    gdk_cairo_set_source_pixbuf(cr, image, x, y);
    cairo_paint(cr);
    if (badge_shown_) {
        if (GdkPixbuf* badge = pixbuf_gdk(badge_)) {
            gdk_cairo_set_source_pixbuf(cr, badge, x + iw - 5, y - 5);
            cairo_paint(cr);
        }
    }
    return true;
}

bool icon_widget_t::on_press(GtkWidget*, GdkEvent*) {
    pressed_ = true;
    redraw();
    return true;
}

bool icon_widget_t::on_release(GtkWidget*, GdkEvent* event) {
    const bool was_pressed = pressed_;
    pressed_ = false;
    redraw();
    if (was_pressed && event != nullptr && event->button.button == 1 && click_handler_.is_set()) {
        click_handler_t call = click_handler_;  // the handler may replace itself
        call();
    }
    return true;
}

bool icon_widget_t::on_enter(GtkWidget*, GdkEvent*) {
    hovered_ = true;
    redraw();
    return false;
}

bool icon_widget_t::on_leave(GtkWidget*, GdkEvent*) {
    hovered_ = false;
    redraw();
    return false;
}

}  // namespace ui
