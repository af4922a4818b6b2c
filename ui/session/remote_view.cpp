#include "ui/session/remote_view.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <gtk/gtk.h>

#include "codec/image_buffer.h"
#include "ui/gui_app.h"
#include "ui/session/gl_functions.h"
#include "ui/session/gl_renderer.h"
#include "x11/cursor_shape.h"

namespace ui::session {

i_remote_view_t::~i_remote_view_t() = default;

remote_view_t::remote_view_t(gui_app_t& app)
    : gl_view_t(nullptr), logger_("remote_view"), app_(app) {
    ui_dispatcher_init(dispatcher_, app.executor(), this);
    ui_dispatcher_attach(dispatcher_);
}

remote_view_t::~remote_view_t() {
    ui_dispatcher_detach(dispatcher_);
    bound_.reset();
    owner_key_release_.disconnect();
    owner_key_press_.disconnect();
    owner_button_release_.disconnect();
    owner_button_press_.disconnect();
    owner_configure_.disconnect();
}

base::ref_ptr_t<gl_renderer_t> remote_view_t::bound_renderer() const { return bound_.load(); }

bool remote_view_t::is_gui_thread() const { return app_.is_gui_thread(); }

bool remote_view_t::on_gui(const base::closure_t& job) {
    if (is_gui_thread()) {
        job();
        return true;
    }
    bool ran = false;
    ui_dispatcher_invoke(
        dispatcher_,
        [&] {
            job();
            ran = true;
        },
        this);
    return ran;
}

void remote_view_t::on_configure(const event_handler_t& handler) {
    owner_configure_.disconnect();
    if (GtkWidget* widget = widget_gtk(*this); widget && handler.is_set())
        owner_configure_.connect(widget, "configure-event", handler, G_CONNECT_AFTER);
}

void remote_view_t::on_button_events(const event_handler_t& handler) {
    GtkWidget* widget = widget_gtk(*this);
    signal_slot_connect(owner_button_press_, widget, "button-press-event", handler);
    signal_slot_connect(owner_button_release_, widget, "button-release-event", handler);
}

void remote_view_t::on_key_events(const event_handler_t& handler) {
    GtkWidget* widget = widget_gtk(*this);
    signal_slot_connect(owner_key_press_, widget, "key-press-event", handler);
    signal_slot_connect(owner_key_release_, widget, "key-release-event", handler);
}

void remote_view_t::attach_drawing_area(GtkWidget* widget) {
    for (signal_slot_base_t* slot : std::initializer_list<signal_slot_base_t*>{
             &owner_configure_, &owner_button_press_, &owner_button_release_, &owner_key_press_,
             &owner_key_release_})
        slot->move_to(widget);
    attach_unnamed(widget);
}

// The surface works in device pixels, so that one remote pixel is one
// pixel of the screen whatever GDK_SCALE says.
bool remote_view_t::size(base::rect_t& out) {
    return on_gui([&] {
        GtkAllocation a{};
        int scale = 1;
        if (GtkWidget* widget = widget_gtk(*this)) {
            gtk_widget_get_allocation(widget, &a);
            scale = gtk_widget_get_scale_factor(widget);
        }
        out = base::rect_t{0, 0, a.width * scale, a.height * scale};
    });
}

bool remote_view_t::screen_rect(base::rect_t& out) {
    return on_gui([&] {
        out = base::rect_t{};
        GtkWidget* widget = widget_gtk(*this);
        GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
        if (!window)
            return;
        int ox = 0, oy = 0;
        gdk_window_get_origin(window, &ox, &oy);
        GtkAllocation a{};
        gtk_widget_get_allocation(widget, &a);
        const int scale = gtk_widget_get_scale_factor(widget);
        out = base::rect_t{ox * scale, oy * scale, (ox + a.width) * scale, (oy + a.height) * scale};
    });
}

bool remote_view_t::monitor_size(base::size_t& out) {
    return on_gui([&] {
        out = base::size_t{};
        GtkWidget* widget = widget_gtk(*this);
        GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
        if (!window)
            return;
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), window);
        if (!monitor)
            return;
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        const int scale = gtk_widget_get_scale_factor(widget);
        out = base::size_t{geometry.width * scale, geometry.height * scale};
    });
}

void remote_view_t::queue_draw() {
    if (is_gui_thread()) {
        if (GtkWidget* widget = widget_gtk(*this))
            gtk_widget_queue_draw(widget);
        return;
    }
    ui_dispatcher_post(
        dispatcher_,
        [this] {
            if (GtkWidget* widget = widget_gtk(*this))
                gtk_widget_queue_draw(widget);
        },
        this);
}

bool remote_view_t::request_rebind() {
    uint8_t expected = 0;
    return rebind_.compare_exchange_strong(expected, 1);
}

int64_t remote_view_t::with_renderer_here(const codec::gl_work_t& step) {
    uint8_t expected = 1;
    if (rebind_.compare_exchange_strong(expected, 0)) {
        if (!ensure_context())
            return 0;
        const base::ref_ptr_t<gl_renderer_t> current = gl_renderer();
        if (current.get() != bound_.load().get())
            bound_.assign(current.get());
    } else {
        GtkWidget* widget = widget_gtk(*this);
        if (!bound_.load() || !widget || !gtk_widget_get_realized(widget) || !make_current())
            return 0;
    }
    const base::ref_ptr_t<gl_renderer_t> bound = bound_.load();
    // A renderer from a context that was torn down since must not draw.
    if (!bound || bound.get() != gl_renderer().get() || !bind_framebuffer())
        return 0;
    return step(*bound);
}

int64_t remote_view_t::with_renderer(const codec::gl_work_t& step) {
    if (is_gui_thread())
        return with_renderer_here(step);
    int64_t result = 0;
    std::exception_ptr failure;
    // The exception travels back to the caller; one escaping into the GTK
    // main loop would end the process.
    ui_dispatcher_invoke(
        dispatcher_,
        [&] {
            try {
                result = with_renderer_here(step);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        this);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void remote_view_t::drawable_rect(base::rect_t& out) const {
    const_cast<remote_view_t*>(this)->size(out);
}

void remote_view_t::set_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& cursor) {
    GtkWidget* widget = widget_gtk(*this);
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window)
        return;
    x11::cursor_image_t image;
    const int scale = gtk_widget_get_scale_factor(widget);
    if (!cursor || !cursor->cursor_image(1.0, image) || !image.image.has_pixels()) {
        gdk_window_set_cursor(window, nullptr);
        return;
    }
    const codec::image_buffer_t& pixels = image.image;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(pixels.width()), int(pixels.height()));
    if (!pixbuf) {
        gdk_window_set_cursor(window, nullptr);
        return;
    }
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* out = gdk_pixbuf_get_pixels(pixbuf);
    for (uint32_t y = 0; y < pixels.height(); ++y)
        std::memcpy(out + size_t(y) * size_t(stride), pixels.row(y), size_t(pixels.width()) * 4);
    GdkCursor* gdk_cursor = gdk_cursor_new_from_pixbuf(gtk_widget_get_display(widget), pixbuf,
                                                       image.hotspot_x, image.hotspot_y);
    g_object_unref(pixbuf);
    gdk_window_set_cursor(window, gdk_cursor);
    if (gdk_cursor)
        g_object_unref(gdk_cursor);
    (void)scale;
}

void remote_view_t::set_pointer_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape,
                                       uint32_t) {
    if (!is_gui_thread()) {
        ui_dispatcher_post(
            dispatcher_, [this, shape] { set_cursor(shape); }, this);
        return;
    }
    set_cursor(shape);
}

void remote_view_t::present_area(const base::rect_t& area) {
    ++presents_;
    if (const base::ref_ptr_t<gl_renderer_t> bound = bound_.load())
        bound->flush();
    GtkWidget* widget = widget_gtk(*this);
    if (!widget)
        return;
    // Device pixels to the widget's units, rounded outwards.
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    const int x1 = area.x1 / scale, y1 = area.y1 / scale;
    const int x2 = (area.x2 + scale - 1) / scale, y2 = (area.y2 + scale - 1) / scale;
    gtk_widget_queue_draw_area(widget, x1, y1, x2 - x1, y2 - y1);
}

void remote_view_t::present() {
    ++presents_;
    if (const base::ref_ptr_t<gl_renderer_t> bound = bound_.load())
        bound->flush();
    if (GtkWidget* widget = widget_gtk(*this))
        gtk_widget_queue_draw(widget);
}

}  // namespace ui::session
