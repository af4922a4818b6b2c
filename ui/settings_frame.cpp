// ui/settings_frame.cpp
#include "ui/settings_frame.h"

#include <gtk/gtk.h>

#include "base/errors/exception.h"
#include "ui/css.h"
#include "ui/image.h"

namespace ui {
namespace {

const base::string_t red_text("#fc4236");

void hbox(box_t& box, int width = -1) {
    box.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    if (width >= 0)
        gtk_widget_set_size_request(widget_gtk(box), width, -1);
}

void style_label(label_t& label, const char* font, const base::string_t& colour) {
    label_set_foreground(label, colour);
    widget_apply_css(label);
    (void)css_set_font(*label.css_provider(), base::string_t(font));
}

}  // namespace

void widget_set_no_show_all(widget_t& widget, bool no_show_all) {
    if (GtkWidget* w = widget_gtk(widget))
        gtk_widget_set_no_show_all(w, no_show_all);
}

// --- settings_nav_item_t -------------------------------------------------------

settings_nav_item_t::settings_nav_item_t(GdkPixbuf* icon, GdkPixbuf* selected_icon) {
    GtkWidget* box = gtk_event_box_new();
    attach(box, base::string_t());
    row_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    text_box_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    label_.attach(gtk_label_new(nullptr), base::string_t());
    style_label(label_, "DejaVu Sans 12", base::string_t("#000000"));
    GtkLabel* l = label_gtk(label_);
    gtk_label_set_xalign(l, 0.0f);
    gtk_label_set_line_wrap(l, TRUE);
    gtk_label_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    gtk_label_set_line_wrap_mode(l, PANGO_WRAP_WORD);
    normal_icon_.attach(gtk_image_new_from_pixbuf(icon), base::string_t());
    selected_icon_.attach(gtk_image_new_from_pixbuf(icon), base::string_t());
    widget_set_no_show_all(selected_icon_, true);
    if (selected_icon != nullptr)
        gtk_image_set_from_pixbuf(image_gtk(selected_icon_), selected_icon);
    hbox(spacer_, 20);
    box_pack_start(row_, spacer_, false, false, 0);
    box_pack_start(row_, normal_icon_, false, false, 0);
    box_pack_start(row_, selected_icon_, false, false, 0);
    box_pack_start(text_box_, label_, false, false, 5);
    box_pack_start(row_, text_box_, true, true, 0);
    gtk_container_set_border_width(widget_container_gtk(text_box_), 8);
    gtk_container_set_border_width(widget_container_gtk(row_), 4);
    gtk_container_set_border_width(GTK_CONTAINER(box), 0);
    widget_track_hover(*this, hovered_);
    button_release_slot.connect(box, "button-release-event",
                                event_handler_t(this, &settings_nav_item_t::on_release));
    gtk_widget_set_app_paintable(widget_gtk(row_), TRUE);
    row_.draw_slot.connect(widget_gtk(row_), "draw",
                           draw_handler_t(this, &settings_nav_item_t::paint));
    container_add(*this, row_);
}

settings_nav_item_t::~settings_nav_item_t() { on_click_.reset(); }

void settings_nav_item_t::set_selected(bool selected) {
    if (selected) {
        label_set_foreground(label_, red_text);
        gtk_widget_hide(widget_gtk(normal_icon_));
        gtk_widget_show(widget_gtk(selected_icon_));
    } else {
        gtk_widget_hide(widget_gtk(selected_icon_));
        gtk_widget_show(widget_gtk(normal_icon_));
        label_set_foreground(label_, base::string_t("#000000"));
    }
    widget_set_no_show_all(normal_icon_, selected);
    selected_ = selected;
    widget_queue_draw(*this);
}

void settings_nav_item_t::set_text(const base::string_t& text) { label_set_text(label_, text); }

void settings_nav_item_t::set_icons(GdkPixbuf* icon, GdkPixbuf* selected_icon) {
    gtk_image_set_from_pixbuf(image_gtk(normal_icon_), icon);
    gtk_image_set_from_pixbuf(image_gtk(selected_icon_), icon);
    if (selected_icon != nullptr)
        gtk_image_set_from_pixbuf(image_gtk(selected_icon_), selected_icon);
}

void settings_nav_item_t::on_click(const click_handler_t& handler) {
    if (&handler != &on_click_)
        on_click_ = handler;
}

bool settings_nav_item_t::on_release(GtkWidget*, GdkEvent*) {
    if (hovered_ && on_click_.is_set()) {
        click_handler_t call = on_click_;  // the frame may rebuild around it
        call(index_);
    }
    return false;
}

bool settings_nav_item_t::paint(GtkWidget* widget, cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    if (selected_) {
        cairo_set_source_rgba(cr, 252 / 255.0, 66 / 255.0, 54 / 255.0, 1);
        cairo_rectangle(cr, 0, 4, 10, h - 4);
        cairo_fill(cr);
    }
    return false;
}

// --- settings_page_holder_t ----------------------------------------------------

settings_page_holder_t::settings_page_holder_t(const base::string_t& title, uint8_t id,
                                               GdkPixbuf* icon, GdkPixbuf* selected_icon)
    : event_box_layout_t(240, 240, 240, 5), title_(title), id_(id), nav_item_(icon, selected_icon) {
    nav_item_.set_text(title);
    nav_item_.set_icons(icon, selected_icon);
}

settings_page_holder_t::~settings_page_holder_t() = default;

settings_frame_owner_t::~settings_frame_owner_t() = default;

// --- settings_frame_t ----------------------------------------------------------

settings_frame_t::settings_frame_t(settings_frame_owner_t* owner) : owner_(owner) {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    entries_.reserve(5);
    hbox(header_spacer_, 25);
    hbox(header_row_);
    header_titles_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    title_line1_.attach(gtk_label_new(title_.c_str()), base::string_t());
    title_line2_.attach(gtk_label_new(""), base::string_t());
    box_pack_start(header_titles_, title_line1_, false, false, 0);
    box_pack_start(header_titles_, title_line2_, false, false, 0);
    box_pack_start(header_row_, header_spacer_, false, false, 0);
    box_pack_start(header_row_, header_titles_, false, false, 0);
    page_title_.attach(gtk_label_new(nullptr), base::string_t());
    for (label_t* l : {&title_line1_, &title_line2_, &page_title_})
        style_label(*l, "DejaVu Sans 14", red_text);
    widget_set_no_show_all(title_line2_, true);

    for (gobject_holder_t* a : {&h_adjustment_, &v_adjustment_})
        a->hold(gtk_adjustment_new(0, 0, 1, 1, 1, 1));
    GtkAdjustment* h = GTK_ADJUSTMENT(h_adjustment_.object());
    GtkAdjustment* v = GTK_ADJUSTMENT(v_adjustment_.object());
    scroller_.attach(gtk_scrolled_window_new(h, v), base::string_t());
    viewport_.attach(gtk_viewport_new(h, v), base::string_t());

    gtk_widget_set_size_request(widget_gtk(left_column_), 300, -1);
    gtk_widget_set_size_request(widget_gtk(right_column_), 450, -1);
    gtk_widget_set_size_request(widget_gtk(vertical_rule_), 1, -1);
    gtk_widget_set_size_request(widget_gtk(horizontal_rule_), -1, 1);

    content_row_.pack_start(content_column_, true, true, 0);
    right_column_.pack_start(page_title_bar_, false, false, 13);
    right_column_.pack_start(horizontal_rule_, false, false, 0);
    right_column_.pack_start(content_row_, true, true, 0);
    content_column_.pack_start(scroller_, true, true, 0);
    root_row_.pack_start(left_column_, false, false, 0);
    root_row_.pack_start(vertical_rule_, false, false, 0);
    root_row_.pack_start(right_column_, true, true, 0);
    left_column_.pack_start(header_row_, false, false, 13);
    left_column_.pack_start(nav_list_, false, false, 0);
    hbox(page_title_spacer_, 10);
    page_title_bar_.pack_start(page_title_spacer_, false, false, 0);
    page_title_bar_.pack_start(page_title_, false, false, 0);

    container_add(scroller_, viewport_);
    GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(widget_gtk(scroller_));
    gtk_scrolled_window_set_policy(sw, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(sw, GTK_SHADOW_NONE);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(widget_gtk(viewport_)), GTK_SHADOW_NONE);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(root_row_), TRUE, TRUE, 0);
    gtk_widget_show_all(widget_gtk(*this));
}

settings_frame_t::~settings_frame_t() {
    // The viewport and the scroller first, so no holder is destroyed while
    // GTK still shows it.
    viewport_.remove_all();
    scroller_.remove_all();
    entries_.clear();
}

void settings_frame_t::set_title(const base::string_t& title) {
    title_ = title;
    if (title.length() <= 16) {
        label_set_text(title_line1_, title);
        gtk_widget_hide(widget_gtk(title_line2_));
        return;
    }
    const int32_t blank = title.find(base::string_t(" "), 0);
    if (blank < 0) {
        label_set_text(title_line1_, title);
        label_set_text(title_line2_, base::string_t());
    } else {
        label_set_text(title_line1_, title.substr(0, blank));
        label_set_text(title_line2_, title.substr(blank, -1));
    }
    gtk_widget_show(widget_gtk(title_line2_));
}

uint32_t settings_frame_t::add_page(const base::string_t& title, GdkPixbuf* icon,
                                    GdkPixbuf* selected_icon,
                                    const base::ref_ptr_t<settings_page_t>& page, uint8_t id) {
    base::ref_ptr_t<settings_page_holder_t> holder(
        new settings_page_holder_t(title, id, icon, selected_icon));
    const uint32_t index = uint32_t(entries_.size());
    entries_.push_back(entry_t{holder, page, false});
    settings_nav_item_t& item = holder->nav_item();
    item.set_index(index);
    nav_list_.pack_start(item, false, false, 0);
    gtk_widget_show_all(widget_gtk(item));
    item.on_click(settings_nav_item_t::click_handler_t(this, &settings_frame_t::select_page));
    if (!build_when_selected_)
        build_entry(index);
    if (index == 0) {
        current_index_ = 0;
        select_page(0);
    }
    return index;
}

uint32_t settings_frame_t::add_page_from_images(const base::string_t& title,
                                                const embedded_image_t& icon,
                                                const embedded_image_t& selected_icon,
                                                const base::ref_ptr_t<settings_page_t>& page,
                                                uint8_t id) {
    pixbuf_holder_t normal, selected;
    (void)pixbuf_from_data(normal, icon, -1, -1);
    (void)pixbuf_from_data(selected, selected_icon, -1, -1);
    return add_page(title, pixbuf_gdk(normal), pixbuf_gdk(selected), page, id);
}

void settings_frame_t::add_gap(int32_t width, int32_t height) {
    GtkWidget* gap = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(gap, width, height);
    gtk_box_pack_start(GTK_BOX(widget_gtk(nav_list_.inner())), gap, FALSE, FALSE, 0);
    gtk_widget_show(gap);
}

void settings_frame_t::select_page(uint32_t index) {
    if (page_shown_ && index == current_index_) {
        tell_owner();
        return;
    }
    const entry_t& next = checked_entry(index);
    if (page_shown_) {
        const entry_t& shown = entries_[current_index_];
        shown.holder->nav_item().set_selected(false);
        gtk_widget_hide(widget_gtk(*shown.holder));
        viewport_.remove_child(widget_gtk(*shown.holder));
    }
    build_entry(index);
    current_index_ = index;
    label_set_text(page_title_, next.holder->title());
    next.holder->nav_item().set_selected(true);
    gtk_widget_set_size_request(widget_gtk(*next.holder), 550, -1);
    gtk_widget_set_size_request(widget_gtk(viewport_), 550, -1);
    container_add(viewport_, *next.holder);
    page_shown_ = true;
    gtk_widget_show_all(widget_gtk(viewport_));
    tell_owner();
}

bool settings_frame_t::select_page_by_id(uint32_t id) {
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].holder->id() == uint8_t(id)) {
            select_page(i);
            return true;
        }
    }
    return false;
}

base::ref_ptr_t<settings_page_holder_t> settings_frame_t::current_holder() const {
    if (current_index_ >= entries_.size())
        throw base::invalid_argument_exception_t(base::string_t("index"), current_index_);
    return entries_[current_index_].holder;
}

base::ref_ptr_t<settings_page_t> settings_frame_t::current_page() const {
    if (current_index_ >= entries_.size())
        throw base::invalid_argument_exception_t(base::string_t("index"), current_index_);
    return entries_[current_index_].page;
}

base::ref_ptr_t<settings_page_holder_t> settings_frame_t::find_holder(uint32_t id) const {
    for (const entry_t& e : entries_)
        if (e.holder->id() == uint8_t(id))
            return e.holder;
    return nullptr;
}

base::ref_ptr_t<settings_page_t> settings_frame_t::find_page(uint32_t id) const {
    for (const entry_t& e : entries_)
        if (e.holder->id() == uint8_t(id))
            return e.page;
    return nullptr;
}

const settings_frame_t::entry_t& settings_frame_t::entry_at(uint32_t index) const {
    return checked_entry(index);
}

const settings_frame_t::entry_t& settings_frame_t::checked_entry(uint32_t index) const {
    if (index >= entries_.size())
        log_.explode("settings page %u of %zu", index, entries_.size());
    return entries_[index];
}

void settings_frame_t::build_entry(uint32_t index) {
    entry_t& e = entries_[index];
    if (e.built)
        return;
    e.built = true;
    if (e.page)
        e.page->build(*e.holder);
}

void settings_frame_t::tell_owner() {
    if (owner_ != nullptr)
        owner_->on_page_changed();
}

}  // namespace ui
