// ui/dialog_panel.cpp
#include "ui/dialog_panel.h"

#include <gtk/gtk.h>

#include "ui/css.h"

namespace ui {

panel_host_t::~panel_host_t() = default;

box_t* dialog_panel_t::new_box(box_t& wrapper, bool vertical, int spacing) {
    wrapper.attach(
        gtk_box_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, spacing),
        base::string_t());
    return &wrapper;
}

namespace {

void pack(box_t& box, widget_t& child, bool expand) {
    box_pack_start(box, child, expand, expand, 0);
}

}  // namespace

dialog_panel_t::dialog_panel_t(const embedded_image_t& icon, const base::string_t& title,
                               int card_r, int card_g, int card_b, const base::color_t& backdrop)
    : painted_box_t(backdrop),
      card_r_(uint8_t(card_r)),
      card_g_(uint8_t(card_g)),
      card_b_(uint8_t(card_b)) {
    buttons_.reserve(5);
    new_box(body_, true, 10);
    new_box(icon_column_, true, 10);
    new_box(icon_filler_, true, 0);
    build_frame(true);
    new_box(content_row_, false, 10);
    gtk_container_set_border_width(widget_container_gtk(content_row_), 15);
    new_box(text_column_, true, 10);
    pack(*card_, content_row_, true);
    pack(content_row_, icon_column_, false);
    pack(content_row_, text_column_, true);
    icon_.attach(gtk_image_new(), base::string_t());
    image_set_from_data(icon_, icon, -1, -1, 0);
    pack(icon_column_, icon_, false);
    pack(icon_column_, icon_filler_, true);
    set_title(title);
    pack(text_column_, body_, true);
    new_box(button_row_, false, 10);
    new_box(button_filler_, false, 0);
    pack(button_row_, button_filler_, true);
    pack(text_column_, button_row_, false);
    gtk_widget_show_all(widget_gtk(*this));
}

dialog_panel_t::dialog_panel_t() : painted_box_t(base::color_t::make(128, 128, 128, 255)) {
    buttons_.reserve(5);
    new_box(body_, true, 0);
    build_frame(false);
    gtk_widget_show_all(widget_gtk(*this));
}

// The root, the spacers that centre the middle row both ways, and the card
// column (or, card-less, the body) in its middle.
void dialog_panel_t::build_frame(bool with_card) {
    attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_can_focus(widget_gtk(*this), TRUE);
    new_box(top_spacer_, false, 0);
    new_box(bottom_spacer_, false, 0);
    new_box(middle_row_, false, 0);
    new_box(left_spacer_, false, 0);
    new_box(right_spacer_, false, 0);
    // The backdrop shows around the card even in a window no larger than
    // the card needs: a card touching the window's edges reads as the
    // window itself.
    for (box_t* spacer : {&left_spacer_, &right_spacer_})
        gtk_widget_set_size_request(widget_gtk(*spacer), backdrop_margin, -1);
    for (box_t* spacer : {&top_spacer_, &bottom_spacer_})
        gtk_widget_set_size_request(widget_gtk(*spacer), -1, backdrop_margin);
    pack(*this, top_spacer_, true);
    pack(*this, middle_row_, false);
    pack(*this, bottom_spacer_, true);
    pack(middle_row_, left_spacer_, true);
    if (with_card) {
        new_box(card_column_, true, 0);
        pack(middle_row_, card_column_, false);
        card_ = new accent_box_t(0, 0, card_r_, card_g_, card_b_, false);
        GtkWidget* card = widget_gtk(*card_);
        gtk_widget_set_can_focus(card, TRUE);
        gtk_widget_set_size_request(card, 500, -1);
        pack(card_column_, *card_, false);
        gtk_widget_grab_focus(card);
    } else {
        pack(middle_row_, body_, false);
    }
    pack(middle_row_, right_spacer_, true);
}

dialog_panel_t::~dialog_panel_t() {
    buttons_.clear();
    card_.reset();
}

void dialog_panel_t::grab_focus() {
    if (!buttons_.empty())
        buttons_[0]->grab_focus();
}

void dialog_panel_t::dismiss() {
    if (host_ != nullptr)
        host_->dismiss();
}

void dialog_panel_t::set_buttons(const base::array_t<base::ref_ptr_t<widget_t>>& buttons) {
    buttons_ = buttons;
    rebuild_button_row();
}

void dialog_panel_t::rebuild_button_row() {
    if (widget_gtk(button_row_) == nullptr)
        return;  // the card-less form has none
    button_row_.remove_all();
    pack(button_row_, button_filler_, true);
    for (const base::ref_ptr_t<widget_t>& b : buttons_) {
        box_pack_start(button_row_, *b, false, false, 0);
        gtk_widget_show(widget_gtk(*b));
    }
}

void dialog_panel_t::set_title(const base::string_t& text) {
    if (GtkWidget* old = widget_gtk(title_)) {
        text_column_.remove_child(old);
        title_.attach(nullptr, base::string_t());
    }
    if (text.empty() || widget_gtk(text_column_) == nullptr)
        return;
    label_create(title_, text);
    label_set_wrap(title_, 0, true);
    widget_apply_css(title_);
    (void)css_set_font(*title_.css_provider(), base::string_t("DejaVu Sans Light 18"));
    pack(text_column_, title_, false);
    gtk_box_reorder_child(GTK_BOX(widget_gtk(text_column_)), widget_gtk(title_), 0);
    gtk_widget_show(widget_gtk(title_));
}

void dialog_panel_t::hide_buttons() {
    if (GtkWidget* row = widget_gtk(button_row_))
        gtk_widget_hide(row);
}

void dialog_panel_t::show_buttons() {
    if (GtkWidget* row = widget_gtk(button_row_))
        gtk_widget_show(row);
}

void dialog_panel_t::set_card_size(int width, int height) {
    if (card_)
        gtk_widget_set_size_request(widget_gtk(*card_), width, height);
}

void dialog_panel_t::add_below_card(widget_t& widget) {
    if (widget_gtk(card_column_) == nullptr)
        return;
    gtk_widget_set_size_request(widget_gtk(widget), 500, -1);
    pack(card_column_, widget, true);
}

void dialog_panel_t::redraw_column() { widget_queue_draw(card_column_); }

void panel_present(dialog_panel_t* panel, panel_host_t& host) {
    if (panel == nullptr)
        return;
    panel->host_ = &host;
    host.present(panel);
    panel->grab_focus();
}

// --- panel_host_base_t ----------------------------------------------------------

panel_host_base_t::panel_host_base_t(gui_executor_t& executor) : dispatcher_(executor, this) {}

panel_host_base_t::~panel_host_base_t() {
    ui_dispatcher_detach(dispatcher_);
    take_down(false);
    for (GtkWidget** w : {&root_, &content_})
        if (*w)
            g_object_remove_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
}

void panel_host_base_t::host_attach(GtkWidget* root, GtkWidget* content) {
    root_ = root;
    content_ = content;
    // A window destroyed before its host part leaves these null.
    for (GtkWidget** w : {&root_, &content_})
        if (*w)
            g_object_add_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
    ui_dispatcher_attach(dispatcher_);
}

void panel_host_base_t::present(dialog_panel_t* panel) {
    if (panel == nullptr)
        return;
    if (!dispatcher_.executor->is_gui_thread()) {
        base::ref_ptr_t<dialog_panel_t> held(panel);  // freed if the host goes first
        ui_dispatcher_post(
            dispatcher_, [this, held] { present(held.get()); }, this);
        return;
    }
    base::ref_ptr_t<dialog_panel_t> incoming(panel);
    take_down(true);
    shown_ = incoming;
    if (content_)
        gtk_widget_hide(content_);
    if (root_) {
        gtk_box_pack_start(GTK_BOX(root_), widget_gtk(*panel), TRUE, TRUE, 0);
        gtk_widget_show_all(widget_gtk(*panel));
    }
}

void panel_host_base_t::dismiss() {
    if (!dispatcher_.executor->is_gui_thread()) {
        ui_dispatcher_post(
            dispatcher_, [this] { dismiss(); }, this);
        return;
    }
    take_down(true);
}

void panel_host_base_t::take_down(bool defer) {
    base::ref_ptr_t<dialog_panel_t> gone = std::move(shown_);
    shown_.reset();
    if (!gone)
        return;
    GtkWidget* w = widget_gtk(*gone);
    if (root_ && w && gtk_widget_get_parent(w) == root_)
        gtk_container_remove(GTK_CONTAINER(root_), w);
    if (content_)
        gtk_widget_show(content_);
    // The handler that dismissed the panel may belong to one of its
    // buttons: the last reference goes on the next turn of the main loop.
    if (defer)
        ui_dispatcher_post(
            dispatcher_, [gone] {}, this);
}

}  // namespace ui
