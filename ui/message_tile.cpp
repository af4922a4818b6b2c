// ui/message_tile.cpp
#include "ui/message_tile.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/message_source.h"

namespace ui {

namespace {

constexpr uint32_t kDefaultGround = 0xff3a86ff;
constexpr uint32_t kDefaultTitle = 0xffe0e0e0;
constexpr uint32_t kDefaultText = 0xffffffff;
// The close corner: a 16-pixel square 5 pixels in from the top right.
constexpr int kCorner = 16;
constexpr int kCornerMargin = 5;

bool own_channel(uint32_t channel) { return channel >= 100 && channel <= 103; }

void set_argb(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                          (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0);
}

GtkWidget* new_label(int lines, const char* font_css) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 10);
    gtk_label_set_lines(GTK_LABEL(label), lines);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_no_show_all(label, TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, font_css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // A cut text shows whole as the tooltip.
    g_signal_connect(label, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer) {
                         PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(w));
                         const bool cut = layout && pango_layout_is_ellipsized(layout);
                         gtk_widget_set_tooltip_text(
                             w, cut ? gtk_label_get_text(GTK_LABEL(w)) : nullptr);
                     }),
                     nullptr);
    gtk_widget_hide(label);
    return label;
}

// The message's title or text in its colour; the text may carry markup of
// its own (the message service writes it). An empty text leaves the label.
void set_coloured_markup(GtkWidget* label, const base::string_t& text, const char* name,
                         uint32_t argb, const base::logger_t& log) {
    if (text.empty()) {
        log.debug("message without %s", name);
        return;
    }
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X%02X", (argb >> 16) & 0xff,
                  (argb >> 8) & 0xff, argb & 0xff, (argb >> 24) & 0xff);
    gchar* markup = g_strdup_printf("<span foreground='%s'>%s</span>", colour, text.c_str());
    // Markup that does not parse shows as plain text rather than nothing.
    if (pango_parse_markup(markup, -1, 0, nullptr, nullptr, nullptr, nullptr)) {
        gtk_label_set_markup(GTK_LABEL(label), markup);
    } else {
        log.warning("the message's %s is no valid markup; shown as plain text", name);
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    }
    g_free(markup);
    gtk_widget_show(label);
}

}  // namespace

// --- message_tile_t ---------------------------------------------------------------

message_tile_t::message_tile_t(gui_app_t& app, message_source_t& source, uint32_t mode)
    : app_(app), source_(source), mode_(mode), dispatcher_(app.executor(), this) {
    build();
    ui_dispatcher_attach(dispatcher_);
}

message_tile_t::~message_tile_t() {
    ui_dispatcher_detach(dispatcher_);
    stop_timer();
    if (GtkWidget* box = widget_gtk(*this))
        g_signal_handlers_disconnect_by_data(box, this);
    for (GtkWidget* w : {picture_box_, title_, text_})
        if (w) {
            g_signal_handlers_disconnect_by_data(w, this);
            g_object_unref(w);
        }
    if (picture_)
        g_object_unref(picture_);
    if (close_icon_)
        g_object_unref(close_icon_);
}

void message_tile_t::build() {
    GtkWidget* box = gtk_event_box_new();
    attach(box, base::string_t("message_tile"));
    gtk_widget_set_name(box, "message_tile");
    gtk_widget_set_size_request(box, int(width_), int(height_));
    gtk_widget_set_app_paintable(box, TRUE);
    overlay_ = gtk_overlay_new();
    column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_container_set_border_width(GTK_CONTAINER(column_), 20);
    picture_box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    for (GtkWidget* w : {overlay_, column_, picture_box_}) {
        gtk_widget_set_halign(w, GTK_ALIGN_FILL);
        gtk_widget_set_valign(w, GTK_ALIGN_FILL);
    }
    gtk_widget_set_no_show_all(picture_box_, TRUE);
    gtk_widget_hide(picture_box_);
    title_ = new_label(2, "label { font-family: \"DejaVu Sans Light\"; font-size: 12pt; }");
    text_ = new_label(4, "label { font-family: \"DejaVu Sans Light\"; font-size: 10pt; }");
    pixbuf_holder_t icon;
    if (pixbuf_from_data(icon, images::tab_close, kCorner, kCorner))
        close_icon_ = GDK_PIXBUF(g_object_ref(pixbuf_gdk(icon)));
    // Links inside the message's markup open only as the tile's own link
    // does: through the application's launcher, web addresses only.
    for (GtkWidget* label : {title_, text_})
        g_signal_connect(
            label, "activate-link",
            G_CALLBACK(+[](GtkLabel*, const gchar* uri, gpointer self) -> gboolean {
                (void)static_cast<message_tile_t*>(self)->app_.launch_uri(base::string_t(uri));
                return TRUE;
            }),
            this);
    // Held until the tile goes: its owner may destroy the widget tree first.
    for (GtkWidget* w : {picture_box_, title_, text_})
        g_object_ref_sink(w);
    gtk_box_pack_start(GTK_BOX(column_), title_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column_), text_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(overlay_), picture_box_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), column_);
    gtk_container_add(GTK_CONTAINER(box), overlay_);

    g_signal_connect(box, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventCrossing*, gpointer) -> gboolean {
                         GdkCursor* hand =
                             gdk_cursor_new_for_display(gtk_widget_get_display(w), GDK_HAND2);
                         gdk_window_set_cursor(gtk_widget_get_window(w), hand);
                         g_object_unref(hand);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(box, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventCrossing*, gpointer) -> gboolean {
                         gdk_window_set_cursor(gtk_widget_get_window(w), nullptr);
                         return FALSE;
                     }),
                     this);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_FOCUS_CHANGE_MASK | GDK_ENTER_NOTIFY_MASK |
                                   GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(box, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                         static_cast<message_tile_t*>(self)->on_release(e->x, e->y);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(box, "draw", G_CALLBACK(on_draw_ground), this);
    g_signal_connect_after(box, "draw", G_CALLBACK(on_draw_corner), this);
    g_signal_connect(picture_box_, "draw", G_CALLBACK(on_draw_picture), this);
    gtk_widget_show(overlay_);
    gtk_widget_show(column_);
}

void message_tile_t::set_message(const inapp_message_t& message) {
    if (!app_.executor().is_gui_thread()) {
        inapp_message_t copy = message;
        ui_dispatcher_post(dispatcher_, base::closure_t([this, copy] { set_message(copy); }), this);
        return;
    }
    message_ = message;
    gtk_widget_set_tooltip_text(widget_gtk(*this),
                                message_.link.empty() ? nullptr : message_.link.c_str());
    hide_on_click_ = (message_.display_flags & hide_after_click) != 0;
    closable_ = (message_.display_flags & close_corner) != 0;
    countdown_active_ = (mode_ & 2) != 0;
    if (countdown_active_) {
        stop_timer();
        counter_ = message_.delay_s;
    }
    apply();
    if (countdown_active_)
        timer_ = g_timeout_add_seconds(
            1,
            +[](gpointer self) -> gboolean {
                static_cast<message_tile_t*>(self)->tick();
                return G_SOURCE_CONTINUE;
            },
            this);
}

void message_tile_t::set_closable(bool closable) {
    closable_ = closable;
    gtk_widget_queue_draw(widget_gtk(*this));
}

void message_tile_t::stop_timer() {
    if (timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
    }
}

void message_tile_t::tick() {
    if (counter_ == 0)
        return;
    --counter_;
    gtk_widget_queue_draw(widget_gtk(*this));
}

void message_tile_t::apply() {
    const auto [width, height] = compute_size(false, false);
    gtk_widget_set_size_request(widget_gtk(*this), int(width), int(height));
    switch (message_.kind) {
    case inapp_message_t::kind_text: show_text(); break;
    case inapp_message_t::kind_picture: show_picture(); break;
    case inapp_message_t::kind_picture_text:
        show_text();
        show_picture();
        break;
    default: break;
    }
    gtk_widget_queue_draw(widget_gtk(*this));
}

GdkPixbuf* message_tile_t::decode_picture() const {
    if (message_.picture.size() == 0)
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Refused before the pixels are allocated: the size comes first.
    bool too_large = false;
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer flag) {
                         if (w > max_picture_side || h > max_picture_side || w < 1 || h < 1) {
                             *static_cast<bool*>(flag) = true;
                             // No size: the decoder stops before it
                             // allocates the pixels.
                             gdk_pixbuf_loader_set_size(l, 0, 0);
                         }
                     }),
                     &too_large);
    GError* error = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, message_.picture.data(), message_.picture.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    GdkPixbuf* picture = nullptr;
    if (written && closed && !too_large)
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
    if (picture)
        g_object_ref(picture);
    else
        logger_.warning("the picture of message %s is left out (%s)", message_.id.c_str(),
                        too_large ? "too large"
                        : error   ? error->message
                                  : "does not decode");
    if (error)
        g_error_free(error);
    g_object_unref(loader);
    return picture;
}

std::pair<uint32_t, uint32_t> message_tile_t::compute_size(bool clamp_to_screen,
                                                           bool apply_ui_scale) {
    uint32_t width = width_, height = height_;
    const uint32_t channel = message_.channel;
    if (own_channel(channel)) {
        if (message_.kind == inapp_message_t::kind_text) {
            if (message_.width != 0 && message_.height != 0) {
                width = message_.width;
                height = message_.height;
            }
        } else if (message_.picture.size() == 0) {
            logger_.error("message %s of channel %u has no picture", message_.id.c_str(), channel);
        } else if (GdkPixbuf* picture = decode_picture()) {
            const uint32_t pw = uint32_t(gdk_pixbuf_get_width(picture));
            const uint32_t ph = uint32_t(gdk_pixbuf_get_height(picture));
            if (channel == 102 && pw != 500) {
                width = 500;
                height = ph * 500 / pw;
            } else {
                width = pw;
                height = ph;
            }
            g_object_unref(picture);
        }
    } else if (channel == 1 || (channel >= 20 && channel <= 23)) {
        width = 434;
    }
    if (clamp_to_screen) {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
        if (monitor) {
            GdkRectangle screen;
            gdk_monitor_get_geometry(monitor, &screen);
            width = std::min<uint32_t>(width, uint32_t(screen.width * 0.5));
            height = std::min<uint32_t>(height, uint32_t(screen.height * 0.5));
        }
    }
    if (apply_ui_scale) {
        width = uint32_t(float(width) * app_.scale_x());
        height = uint32_t(float(height) * app_.scale_y());
    }
    width_ = uint16_t(width);
    height_ = uint16_t(height);
    return {width_, height_};
}

void message_tile_t::show_text() {
    set_coloured_markup(title_, message_.title, "title",
                        message_.title_color ? message_.title_color : kDefaultTitle, logger_);
    set_coloured_markup(text_, message_.text, "text",
                        message_.text_color ? message_.text_color : kDefaultText, logger_);
}

void message_tile_t::show_picture() {
    GdkPixbuf* picture = decode_picture();
    if (picture == nullptr)
        return;
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(picture, int(width_), int(height_), GDK_INTERP_BILINEAR);
    g_object_unref(picture);
    if (scaled == nullptr)
        return;
    if (picture_)
        g_object_unref(picture_);
    picture_ = scaled;
    gtk_widget_set_size_request(picture_box_, int(width_), int(height_));
    gtk_widget_show(picture_box_);
}

int message_tile_t::on_draw_ground(GtkWidget* widget, cairo_t* cr, message_tile_t* self) {
    if (self->message_.kind == inapp_message_t::kind_picture_text)
        return FALSE;
    set_argb(cr, self->message_.extra_color ? self->message_.extra_color : kDefaultGround);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return FALSE;
}

int message_tile_t::on_draw_picture(GtkWidget* widget, cairo_t* cr, message_tile_t* self) {
    if (self->picture_ == nullptr)
        return FALSE;
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_clip(cr);
    gdk_cairo_set_source_pixbuf(cr, self->picture_, 0, 0);
    cairo_paint(cr);
    return FALSE;
}

int message_tile_t::on_draw_corner(GtkWidget* widget, cairo_t* cr, message_tile_t* self) {
    if (!self->closable_)
        return FALSE;
    const int x = gtk_widget_get_allocated_width(widget) - kCornerMargin - kCorner;
    if (self->countdown_active_ && self->counter_ != 0) {
        char count[16];
        std::snprintf(count, sizeof count, "%u", self->counter_);
        cairo_set_source_rgba(cr, 25 / 255.0, 25 / 255.0, 25 / 255.0, 1);
        cairo_select_font_face(cr, "DejaVu Sans Light", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 16);
        cairo_move_to(cr, x, kCornerMargin + 15);
        cairo_show_text(cr, count);
    } else if (self->close_icon_) {
        gdk_cairo_set_source_pixbuf(cr, self->close_icon_, x, kCornerMargin);
        cairo_paint(cr);
    }
    return FALSE;
}

void message_tile_t::on_release(double x, double y) {
    const double width = gtk_widget_get_allocated_width(widget_gtk(*this));
    const bool in_corner = x >= width - kCorner - kCornerMargin && x <= width - kCornerMargin &&
                           y >= kCornerMargin && y <= kCornerMargin + kCorner;
    if (closable_ && in_corner) {
        if (countdown_active_ && counter_ != 0)
            return;
        clicked_ = false;
        source_.report_interaction(report_closed, message_);
        hide();
        return;
    }
    if (!message_.link.empty())
        (void)app_.launch_uri(message_.link);
    clicked_ = true;
    source_.report_interaction(report_clicked, message_);
    if (hide_on_click_)
        hide();
}

void message_tile_t::hide() {
    gtk_widget_hide(widget_gtk(*this));
    const uint32_t channel = message_.channel;
    if (!own_channel(channel))
        source_.dismiss_channel(channel);
    if (on_close_)
        on_close_(channel);
}

// --- message_popup_t --------------------------------------------------------------

message_popup_t::message_popup_t(gui_app_t& app, message_source_t& source,
                                 const inapp_message_t& message)
    : app_(app), source_(source), held_(message) {
    GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    attach(panel, base::string_t("message_popup"));
    gtk_widget_set_name(panel, "message_popup");
    set_message(message);
}

message_popup_t::~message_popup_t() {
    if (tile_ && widget_gtk(*this))
        remove_all();
}

void message_popup_t::set_message(const inapp_message_t& message) {
    if (message.id != held_.id)
        held_ = message;
    GtkWidget* panel = widget_gtk(*this);
    if (tile_ && gtk_widget_get_parent(widget_gtk(*tile_)) == panel)
        gtk_container_remove(GTK_CONTAINER(panel), widget_gtk(*tile_));
    tile_ = std::make_unique<message_tile_t>(
        app_, source_,
        held_.channel == 102 ? message_tile_t::mode_plain : message_tile_t::mode_countdown);
    tile_->set_message(held_);
    tile_->set_on_close([this](uint32_t) {
        if (on_close_)
            on_close_(held_.channel);
    });
    gtk_box_pack_start(GTK_BOX(panel), widget_gtk(*tile_), FALSE, FALSE, 0);
    gtk_widget_show_all(widget_gtk(*tile_));
}

}  // namespace ui
