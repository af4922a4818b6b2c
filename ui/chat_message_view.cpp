// ui/chat_message_view.cpp
#include "ui/chat_message_view.h"

#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/image.h"

namespace ui {

scrolled_window_t::~scrolled_window_t() = default;
viewport_t::~viewport_t() = default;
text_view_t::~text_view_t() = default;
plain_box_t::~plain_box_t() = default;

namespace {

constexpr int status_picture_size = 16;
constexpr int bubble_margin = 5;  // white on both sides; the tail fills its top

void fill_rgb(cairo_t* cr, uint8_t r, uint8_t g, uint8_t b) {
    cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, 1.0);
}

}  // namespace

// --- chat_message_item_t ---------------------------------------------------

chat_message_item_t::chat_message_item_t(const base::string_t& text, const base::string_t& name,
                                         const base::string_t& time, uint8_t r, uint8_t g,
                                         uint8_t b, bool left_tail, bool right_tail)
    : red_(r), green_(g), blue_(b), right_tail_(right_tail), left_tail_(left_tail) {
    build(text, name, time, nullptr);
}

chat_message_item_t::chat_message_item_t(const base::string_t& text,
                                         const embedded_image_t& picture,
                                         const base::string_t& time)
    : red_(255), green_(255), blue_(255), picture_flag_(true) {
    build(text, base::string_t(), time, &picture);
}

chat_message_item_t::~chat_message_item_t() {
    text_view_.realize_slot.disconnect();
    remove_all();
}

void chat_message_item_t::build(const base::string_t& text, const base::string_t& name,
                                const base::string_t& time, const embedded_image_t* picture) {
    attach(gtk_event_box_new(), base::string_t());
    const int spacing = picture ? 5 : 0;
    outer_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing), base::string_t());
    gtk_container_set_border_width(widget_container_gtk(outer_), picture ? 5 : 0);
    inner_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    gtk_container_set_border_width(widget_container_gtk(inner_), 10);
    header_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    spacer_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    name_label_.attach(gtk_label_new(name.c_str()), base::string_t());
    time_label_.attach(gtk_label_new(time.c_str()), base::string_t());
    body_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5), base::string_t());

    GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
    buffer_.adopt(buffer);
    gtk_text_buffer_set_text(buffer, text.c_str(), int(text.length()));
    GtkWidget* view = gtk_text_view_new_with_buffer(buffer);
    text_view_.attach(view, base::string_t());
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_widget_set_can_focus(view, FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_widget_set_size_request(view, 100, -1);
    // The text area takes the bubble's colour; one rule per colour for all
    // bubbles (parsing a rule for each was most of an append's time).
    widget_apply_shared_css(
        text_view_, *css_shared_provider(base::string_t::format("background-color: #%02X%02X%02X;",
                                                                red_, green_, blue_)));

    box_pack_start(header_, name_label_, false, false, 0);
    box_pack_expand(header_, spacer_);
    box_pack_start(header_, time_label_, false, false, 0);
    if (picture) {
        picture_.attach(gtk_image_new(), base::string_t());
        image_set_from_data(picture_, *picture, status_picture_size, status_picture_size, 0);
        box_pack_start(body_, picture_, false, false, 0);
    }
    // A text view measured before its window exists keeps a text area of
    // no height (a popup opened on earlier lines showed empty bubbles):
    // measured again once realized.
    text_view_.realize_slot.connect(view, "realize",
                                    plain_handler_t(this, &chat_message_item_t::on_text_realized));
    box_pack_expand(body_, text_view_);
    box_pack_start(inner_, header_, false, false, 0);
    box_pack_start(inner_, body_, false, false, 0);
    box_pack_expand(outer_, inner_);
    container_add(*this, outer_);
    gtk_widget_show_all(widget_gtk(*this));
    gtk_widget_set_app_paintable(widget_gtk(outer_), TRUE);
    outer_.draw_slot.connect(widget_gtk(outer_), "draw",
                             draw_handler_t(this, &chat_message_item_t::draw_bubble));
}

void chat_message_item_t::on_text_realized(GObject*) {
    if (GtkWidget* view = widget_gtk(text_view_))
        gtk_widget_queue_resize(view);
}

bool chat_message_item_t::draw_bubble(GtkWidget* widget, cairo_t* cr) {
    if (widget == nullptr || cr == nullptr)
        return false;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    fill_rgb(cr, 255, 255, 255);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    if (red_ == 255 && green_ == 255 && blue_ == 255)
        return false;
    fill_rgb(cr, red_, green_, blue_);
    cairo_rectangle(cr, bubble_margin, 0, w - 2 * bubble_margin, h);
    cairo_fill(cr);
    if (left_tail_) {
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, bubble_margin, 0);
        cairo_line_to(cr, bubble_margin, bubble_margin);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    if (right_tail_) {
        cairo_move_to(cr, w, 0);
        cairo_line_to(cr, w - bubble_margin, 0);
        cairo_line_to(cr, w - bubble_margin, bubble_margin);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    return false;
}

// --- chat_message_view_t ---------------------------------------------------

chat_message_view_t::chat_message_view_t() {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    gtk_widget_set_size_request(widget_gtk(*this), 330, 0);
    frame_.attach(gtk_event_box_new(), base::string_t());
    box_pack_expand(*this, frame_);
    horizontal_.hold(gtk_adjustment_new(0, 0, 1, 1, 1, 1));
    vertical_.hold(gtk_adjustment_new(0, 0, 1, 1, 1, 1));
    GtkAdjustment* h = GTK_ADJUSTMENT(horizontal_.object());
    GtkAdjustment* v = GTK_ADJUSTMENT(vertical_.object());
    GtkWidget* scroller = gtk_scrolled_window_new(h, v);
    scroller_.attach(scroller, base::string_t());
    gtk_widget_set_size_request(scroller, -1, 330);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    GtkWidget* viewport = gtk_viewport_new(h, v);
    viewport_.attach(viewport, base::string_t());
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    list_box_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());
    gtk_widget_set_app_paintable(widget_gtk(list_box_), TRUE);
    filler_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    box_pack_expand(list_box_, filler_);
    container_add(viewport_, list_box_);
    container_add(scroller_, viewport_);
    container_add(frame_, scroller_);
    list_box_.draw_slot.connect(widget_gtk(list_box_), "draw",
                                draw_handler_t(this, &chat_message_view_t::paint_list));
    list_box_.size_allocate_slot.connect(
        widget_gtk(list_box_), "size-allocate",
        allocate_handler_t(this, &chat_message_view_t::on_list_allocate));
    gtk_widget_show_all(widget_gtk(*this));
}

chat_message_view_t::~chat_message_view_t() {
    list_box_.draw_slot.disconnect();
    list_box_.size_allocate_slot.disconnect();
    list_box_.remove_all();
    remove_all();
    items_ = ref_array_t<chat_message_item_t>();
}

GtkAdjustment* chat_message_view_t::vertical_adjustment() const {
    return GTK_ADJUSTMENT(vertical_.object());
}

void chat_message_view_t::add_own_line(const base::string_t& text, const base::string_t& name,
                                       const base::string_t& time) {
    append(new chat_message_item_t(text, name, time, 231, 229, 232, true, false));
}

void chat_message_view_t::add_remote_line(const base::string_t& text, const base::string_t& name,
                                          const base::string_t& time) {
    append(new chat_message_item_t(text, name, time, 237, 255, 248, false, true));
}

void chat_message_view_t::add_status_line(const base::string_t& text,
                                          const embedded_image_t& picture,
                                          const base::string_t& time) {
    append(new chat_message_item_t(text, picture, time));
}

void chat_message_view_t::append(chat_message_item_t* item) {
    items_.insert(item_count_, base::locked_ref_ptr_t<chat_message_item_t>(item));
    ++item_count_;
    // Just before the filler, which stays last and takes the spare height.
    const int n = int(container_child_count(list_box_));
    box_pack_start(list_box_, *item, false, false, 0);
    gtk_box_reorder_child(GTK_BOX(widget_gtk(list_box_)), widget_gtk(*item), n < 1 ? 0 : n - 1);
    // The item showed itself when built: showing the whole view again
    // walked every earlier bubble at each line.
    scroll_to_end();
}

void chat_message_view_t::scroll_to_end() {
    GtkAdjustment* v = vertical_adjustment();
    gtk_adjustment_set_value(v, gtk_adjustment_get_upper(v));
}

bool chat_message_view_t::paint_list(GtkWidget* widget, cairo_t* cr) {
    if (widget == nullptr || cr == nullptr)
        return false;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    fill_rgb(cr, 255, 255, 255);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return false;
}

void chat_message_view_t::on_list_allocate(GtkWidget*, GtkAllocation*) {
    // Items wrap and grow after they are packed: stay at the end.
    GtkAdjustment* v = vertical_adjustment();
    gtk_adjustment_set_value(v, gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v));
}

}  // namespace ui
