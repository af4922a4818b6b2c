#include "ui/abook/chooser_popup.h"

#include <gtk/gtk.h>

#include "ui/boxes.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/label.h"

namespace ui {

abook_chooser_listener_t::~abook_chooser_listener_t() = default;

namespace {

// The look the rows and both entries share: picture, text at the start of
// a 200-pixel label, grey when hovered or pressed, no frame.
void style_entry(image_button_t& button, const embedded_image_t& image,
                 const base::string_t& text) {
    button.set_images(image, image);
    button.set_text(text);
    button.set_label_size(200, -1);
    button.set_text_xalign(0);
    button.set_hover_colour(210, 210, 210);
    button.set_active_colour(210, 210, 210);
    button.set_border(false);
}

}  // namespace

abook_chooser_row_t::abook_chooser_row_t(abook_chooser_listener_t* owner, uint64_t roster_id)
    : owner_(owner), roster_id_(roster_id) {
    on_clicked(click_handler_t([this] {
        if (owner_ != nullptr)
            owner_->select_address_book(roster_id_);
    }));
}

abook_chooser_row_t::~abook_chooser_row_t() = default;

abook_chooser_popup_t::abook_chooser_popup_t(gui_app_t& app, abook_chooser_listener_t* owner)
    : app_(app), owner_(owner) {}

abook_chooser_popup_t::~abook_chooser_popup_t() {
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_destroy(w);
    rows_.clear();
}

void abook_chooser_popup_t::build() {
    if (widget_gtk(*this) != nullptr)
        return;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    set_content(window);
    show_slot.connect(window, "show", plain_handler_t([this](GObject*) { visible_ = true; }));
    hide_slot.connect(window, "hide", plain_handler_t([this](GObject*) { visible_ = false; }));
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, 10);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);

    content_ = base::ref_ptr_t<event_box_layout_t>(new event_box_layout_t(255, 255, 255, 0));
    gtk_container_add(GTK_CONTAINER(window), widget_gtk(*content_));
    GtkAdjustment* h = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    GtkAdjustment* v = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    scrolled_ = gtk_scrolled_window_new(h, v);
    gtk_box_pack_start(GTK_BOX(widget_gtk(content_->inner())), scrolled_, TRUE, TRUE, 0);
    GtkWidget* viewport = gtk_viewport_new(h, v);
    gtk_container_add(GTK_CONTAINER(scrolled_), viewport);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled_), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled_), GTK_SHADOW_NONE);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    rows_box_ = base::ref_ptr_t<event_box_layout_t>(new event_box_layout_t(255, 255, 255, 0));
    gtk_container_add(GTK_CONTAINER(viewport), widget_gtk(*rows_box_));

    separator_ = base::ref_ptr_t<event_box_layout_t>(new event_box_layout_t(255, 255, 255, 0));
    gtk_widget_set_size_request(widget_gtk(*separator_), -1, 1);

    create_ = base::ref_ptr_t<image_button_t>(new image_button_t());
    style_entry(*create_, images::abook_book_create, translate(app_, "qx.abook.menu.add"));
    gtk_widget_set_size_request(widget_gtk(*create_), width, row_height);
    create_->on_clicked(click_handler_t([this] {
        if (owner_ != nullptr)
            owner_->create_address_book();
    }));
    manage_ = base::ref_ptr_t<image_button_t>(new image_button_t());
    style_entry(*manage_, images::abook_book_manage, translate(app_, "qx.abook.menu.manage"));
    gtk_widget_set_size_request(widget_gtk(*manage_), width, row_height);
    manage_->on_clicked(click_handler_t([this] {
        if (owner_ != nullptr)
            owner_->manage_address_books();
    }));
    content_->pack_start(*separator_, false, false, 0);
    content_->pack_start(*create_, false, false, 0);
    content_->pack_start(*manage_, false, false, 0);

    fill_rows();

    gtk_widget_add_events(window, GDK_FOCUS_CHANGE_MASK | GDK_LEAVE_NOTIFY_MASK);
    focus_out_slot.connect(window, "focus-out-event",
                           event_handler_t(this, &abook_chooser_popup_t::pointer_gone));
    leave_notify_slot.connect(window, "leave-notify-event",
                              event_handler_t(this, &abook_chooser_popup_t::pointer_gone));
}

bool abook_chooser_popup_t::pointer_gone(GtkWidget*, GdkEvent* event) {
    // Moving onto a row of the window is not leaving it.
    if (event->type == GDK_LEAVE_NOTIFY && event->crossing.detail == GDK_NOTIFY_INFERIOR)
        return false;
    hide();
    return false;
}

void abook_chooser_popup_t::hide() {
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_hide(w);
}

void abook_chooser_popup_t::fill_rows() {
    for (auto& row : rows_)
        rows_box_->remove_child_widget(*row);
    rows_.clear();
    uint32_t count = 0;
    if (owner_ != nullptr) {
        const base::list_t<abook::abook_roster_t> books = owner_->address_books();
        for (const abook::abook_roster_t& book : books) {
            base::ref_ptr_t<abook_chooser_row_t> row(
                new abook_chooser_row_t(owner_, book.roster_id));
            style_entry(*row, images::abook_book, book.name);
            row->set_ellipsize(PANGO_ELLIPSIZE_END);
            // Its natural width is the label's 200 pixels, not the whole
            // name: every row lays out alike.
            gtk_label_set_max_width_chars(label_gtk(row->label()), 1);
            gtk_widget_set_size_request(widget_gtk(*row), width, -1);
            gtk_widget_set_size_request(widget_gtk(*row), -1, row_height);
            rows_box_->pack_start(*row, false, false, 0);
            rows_.push_back(row);
            ++count;
        }
    }
    // Up to the limit the rows take the room they need: a scrolled
    // window that may scroll asks for a scroll bar's height even when
    // there is nothing to scroll.
    gtk_scrolled_window_set_policy(
        GTK_SCROLLED_WINDOW(scrolled_), GTK_POLICY_NEVER,
        count > max_unscrolled ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
    asked_height_ = count > max_unscrolled ? int32_t(max_unscrolled + 3) * row_height
                                           : row_height * int32_t(count) + 50;
    gtk_window_resize(GTK_WINDOW(widget_gtk(*this)), width, asked_height_);
}

void abook_chooser_popup_t::show_at(GtkWidget* anchor) {
    GtkWidget* window = widget_gtk(*this);
    if (window == nullptr || anchor == nullptr)
        return;
    gtk_window_set_attached_to(GTK_WINDOW(window), anchor);
    GtkWidget* top = gtk_widget_get_toplevel(anchor);
    if (top != nullptr && GTK_IS_WINDOW(top) && top != window)
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(top));
    fill_rows();
    GtkAllocation a;
    gtk_widget_get_allocation(anchor, &a);
    int ox = 0, oy = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(anchor))
        gdk_window_get_origin(gdk, &ox, &oy);
    // An anchor with a window of its own is at 0, 0 in it.
    if (gtk_widget_get_has_window(anchor))
        a.x = a.y = 0;
    gtk_window_move(GTK_WINDOW(window), ox + a.x, oy + a.y + a.height);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_widget_show_all(window);
}

}  // namespace ui
