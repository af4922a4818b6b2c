#include "ui/abook/item_views.h"

#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "vexnet/address.h"

namespace ui {

i_abook_view_t::~i_abook_view_t() = default;

namespace {

GtkWidget* spacer(int width) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(box, width, -1);
    return box;
}

void set_grey_background(GtkWidget* widget) {
    apply_widget_css(widget, "* { background-color: rgb(240, 240, 240); }");
}

void set_white_background(GtkWidget* widget) {
    apply_widget_css(widget, "* { background-color: rgb(255, 255, 255); }");
}

bool same_entries(const abook_entry_list_t& a, const abook_entry_list_t& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].differs(b[i]))
            return false;
    return true;
}

// The same targets in the same order: only what else an entry carries
// (its online state above all) may differ.
bool same_targets(const abook_entry_list_t& a, const abook_entry_list_t& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].item.same_target(b[i].item))
            return false;
    return true;
}

void show_one(GtkWidget* shown, GtkWidget* hidden) {
    gtk_widget_show(shown);
    gtk_widget_hide(hidden);
}

}  // namespace

abook_view_base_t::abook_view_base_t(const abook_widget_context_t& context,
                                     i_abook_view_host_t* host)
    : context_(context), host_(host) {}

abook_view_base_t::~abook_view_base_t() = default;

void abook_view_base_t::build_frame(GtkWidget* content) {
    GtkAdjustment* h = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    GtkAdjustment* v = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    GtkWidget* scrolled = gtk_scrolled_window_new(h, v);
    attach_unnamed(scrolled);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_NONE);
    viewport_ = gtk_viewport_new(h, v);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport_), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(scrolled), viewport_);
    set_grey_background(scrolled);
    set_grey_background(viewport_);
    viewport_holder_.attach_unnamed(viewport_);
    gtk_widget_add_events(viewport_, GDK_BUTTON_PRESS_MASK);
    viewport_holder_.button_press_slot.connect(
        viewport_, "button-press-event",
        event_handler_t(this, &abook_view_base_t::empty_area_pressed));
    gtk_container_add(GTK_CONTAINER(viewport_), content);
}

GtkWidget* abook_view_base_t::build_paging_bar() {
    paging_bar_ = gtk_event_box_new();
    set_grey_background(paging_bar_);
    gtk_widget_set_size_request(paging_bar_, -1, 30);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(paging_bar_), inner);
    auto button = [this](const embedded_image_t& image, bool previous) {
        base::ref_ptr_t<icon_widget_t> b(
            new icon_widget_t(image, image, image, 240, 240, 240, false));
        b->set_hover_colour(210, 210, 210);
        gtk_widget_set_size_request(widget_gtk(*b), 30, -1);
        b->on_clicked(icon_widget_t::click_handler_t([this, previous] {
            if (host_ == nullptr)
                return;
            if (previous)
                host_->previous_page();
            else
                host_->next_page();
        }));
        return b;
    };
    previous_ = button(images::abook_page_previous, true);
    next_ = button(images::abook_page_next, false);
    gtk_widget_set_name(widget_gtk(*previous_), "abook_previous_page");
    gtk_widget_set_name(widget_gtk(*next_), "abook_next_page");
    previous_spacer_ = spacer(30);
    next_spacer_ = spacer(30);
    gtk_box_pack_start(GTK_BOX(inner), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(inner), previous_spacer_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), widget_gtk(*previous_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), spacer(30), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), next_spacer_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), widget_gtk(*next_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    // Which of a button and its spacer shows is the paging state's, not
    // show_all's.
    for (GtkWidget* w :
         {previous_spacer_, next_spacer_, widget_gtk(*previous_), widget_gtk(*next_)})
        gtk_widget_set_no_show_all(w, TRUE);
    gtk_widget_show(widget_gtk(*previous_));
    gtk_widget_show(widget_gtk(*next_));
    return paging_bar_;
}

void abook_view_base_t::set_paging_state(uint32_t state) {
    GtkWidget* previous = widget_gtk(*previous_);
    GtkWidget* next = widget_gtk(*next_);
    switch (state) {
    case paging_first:
        show_one(previous_spacer_, previous);
        show_one(next, next_spacer_);
        break;
    case paging_middle:
        show_one(previous, previous_spacer_);
        show_one(next, next_spacer_);
        break;
    case paging_last:
        show_one(previous, previous_spacer_);
        show_one(next_spacer_, next);
        break;
    case paging_single:
        show_one(previous_spacer_, previous);
        show_one(next_spacer_, next);
        break;
    default: break;
    }
}

bool abook_view_base_t::shows(const abook_item_list_t& items,
                              const abook_entry_list_t& entries) const {
    if (!same_entries(entries, entries_) || items.size() != items_.size())
        return false;
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].equals(items_[i]))
            return false;
    return true;
}

abook_item_list_t abook_view_base_t::selected_items() const {
    abook_item_list_t out;
    for (uint32_t i = 0; i < widget_count(); ++i)
        if (member(i).is_selected())
            out.push_back(member_item(i));
    return out;
}

void abook_view_base_t::keep_selected(selectable_t& widget, const abook::abook_item_t& item,
                                      const abook_item_list_t& selected) const {
    for (const abook::abook_item_t& s : selected)
        if (item.same_target(s)) {
            // Added to what survived before it, not in place of it.
            widget.set_selected(true, false);
            return;
        }
}

void abook_view_base_t::select_items(const abook_item_list_t& items) {
    for (uint32_t i = 0; i < widget_count(); ++i)
        keep_selected(member(i), member_item(i), items);
}

void abook_view_base_t::deselect_all_items() {
    for (uint32_t i = 0; i < widget_count(); ++i)
        member(i).set_selected(false, true);
}

bool abook_view_base_t::empty_area_pressed(GtkWidget*, GdkEvent* event) {
    if ((event->button.state & GDK_CONTROL_MASK) != 0 || event->button.button == 3)
        return false;
    deselect_all_items();
    return false;
}

void abook_view_base_t::activate(const base::string_t& address) {
    if (host_ == nullptr)
        return;
    abook::abook_item_t item;
    item.assign_address(vexnet::address_t::from_text(address));
    host_->connect_item(item);
}

abook_item_row_t::address_handler_t abook_view_base_t::activation_handler() {
    return abook_item_row_t::address_handler_t(
        [this](const base::string_t& address) { activate(address); });
}

// ---- abook_list_view_t ----

abook_list_view_t::abook_list_view_t(const abook_widget_context_t& context,
                                     i_abook_view_host_t* host)
    : abook_view_base_t(context, host) {
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    build_frame(outer);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(outer), column, TRUE, TRUE, 5);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_pack_start(GTK_BOX(column), content, FALSE, FALSE, 5);
    gtk_box_pack_start(GTK_BOX(column), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), build_header(), FALSE, FALSE, 0);
    rows_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    g_object_ref_sink(rows_box_);  // outlives a destroyed window
    gtk_box_pack_start(GTK_BOX(content), rows_box_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), build_paging_bar(), FALSE, FALSE, 0);
    gtk_widget_show_all(widget_gtk(*this));
    // No arrow until the first sort request.
    for (sort_column_t& c : columns_)
        gtk_widget_hide(widget_gtk(*c.arrow));
}

GtkWidget* abook_list_view_t::build_header() {
    header_ = bin_wrap(gtk_event_box_new());
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_container_add(GTK_CONTAINER(widget_gtk(*header_)), row);
    set_white_background(widget_gtk(*header_));
    gtk_box_pack_start(GTK_BOX(row), spacer(52), FALSE, FALSE, 0);
    GtkWidget* separator = gtk_event_box_new();
    gtk_widget_set_size_request(separator, 1, -1);
    apply_widget_css(separator, "* { background-color: rgb(204, 204, 204); }");
    gtk_box_pack_start(GTK_BOX(row), separator, FALSE, FALSE, 0);
    // The online column: its arrow is all it shows.
    build_sort_column(0, nullptr);
    gtk_widget_set_size_request(widget_gtk(*columns_[0].box), 24, -1);
    gtk_box_pack_start(GTK_BOX(row), widget_gtk(*columns_[0].box), FALSE, FALSE, 0);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(texts), TRUE);
    const char* keys[] = {"qx.abook.sort.name", "qx.abook.sort.alias", "qx.abook.sort.cid"};
    for (uint32_t i = 1; i < sort_column_count; ++i) {
        GtkWidget* label = gtk_label_new(translate(context_.app, keys[i - 1]).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        build_sort_column(i, label);
        gtk_box_pack_start(GTK_BOX(texts), widget_gtk(*columns_[i].box), TRUE, TRUE, 0);
    }
    gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), spacer(120), FALSE, FALSE, 0);
    return widget_gtk(*header_);
}

void abook_list_view_t::build_sort_column(uint32_t index, GtkWidget* label) {
    sort_column_t& c = columns_[index];
    c.box = bin_wrap(gtk_event_box_new());
    GtkWidget* box = widget_gtk(*c.box);
    // The widget map's names, by the key each column sorts.
    static constexpr const char* names[sort_column_count] = {"abook_sort_state", "abook_sort_name",
                                                             "abook_sort_alias", "abook_sort_id"};
    gtk_widget_set_name(box, names[index]);
    set_white_background(box);
    c.arrow = base::ref_ptr_t<plain_widget_t>(new plain_widget_t(gtk_image_new()));
    GtkWidget* arrow = widget_gtk(*c.arrow);
    gtk_widget_set_no_show_all(arrow, TRUE);
    // The column is as high as its arrow from the start: the header keeps
    // its height when a sort shows the arrow, and the rows stay put.
    image_set_from_data(*c.arrow, images::abook_header_arrow, -1, -1, 0);
    if (GdkPixbuf* picture = gtk_image_get_pixbuf(GTK_IMAGE(arrow)))
        gtk_widget_set_size_request(box, -1, gdk_pixbuf_get_height(picture));
    if (label == nullptr) {
        gtk_container_add(GTK_CONTAINER(box), arrow);
    } else {
        GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        GtkWidget* arrow_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(arrow_box, 24, -1);
        gtk_container_add(GTK_CONTAINER(arrow_box), arrow);
        gtk_box_pack_start(GTK_BOX(inner), label, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(inner), arrow_box, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(box), inner);
    }
    // Every handler lets the event go on: the view's own handlers see it
    // too.
    c.box->enter_notify_slot.connect(box, "enter-notify-event",
                                     event_handler_t([&c](GtkWidget*, GdkEvent*) {
                                         c.hovered = true;
                                         return false;
                                     }));
    c.box->leave_notify_slot.connect(box, "leave-notify-event",
                                     event_handler_t([&c](GtkWidget*, GdkEvent*) {
                                         c.hovered = false;
                                         return false;
                                     }));
    c.box->button_press_slot.connect(box, "button-press-event",
                                     event_handler_t([&c](GtkWidget*, GdkEvent*) {
                                         if (c.hovered)
                                             c.pressed = true;
                                         return false;
                                     }));
    c.box->button_release_slot.connect(box, "button-release-event",
                                       event_handler_t([this, &c, index](GtkWidget*, GdkEvent*) {
                                           const bool click = c.hovered && c.pressed;
                                           c.pressed = false;
                                           if (click) {
                                               sort_.key = sort_column_keys[index];
                                               if (sort_.order == 0)
                                                   sort_descending();
                                               else
                                                   sort_ascending();
                                           }
                                           return false;
                                       }));
}

int32_t abook_list_view_t::column_index(int32_t key) const {
    for (uint32_t i = 0; i < sort_column_count; ++i)
        if (sort_column_keys[i] == key)
            return int32_t(i);
    return -1;
}

GtkWidget* abook_list_view_t::sort_column(int32_t key) const {
    const int32_t i = column_index(key);
    return i < 0 ? nullptr : widget_gtk(*columns_[i].box);
}

GtkWidget* abook_list_view_t::sort_arrow(int32_t key) const {
    const int32_t i = column_index(key);
    return i < 0 ? nullptr : widget_gtk(*columns_[i].arrow);
}

void abook_list_view_t::sort_ascending() { set_sort(0); }

void abook_list_view_t::sort_descending() { set_sort(1); }

void abook_list_view_t::set_sort(int32_t order) {
    for (sort_column_t& c : columns_)
        gtk_widget_hide(widget_gtk(*c.arrow));
    sort_.order = order;
    const int32_t i = column_index(sort_.key);
    if (i >= 0) {
        // The picture points down; ascending shows it turned round.
        image_set_from_data(*columns_[i].arrow, images::abook_header_arrow, -1, -1,
                            order == 0 ? 180 : 0);
        gtk_widget_show(widget_gtk(*columns_[i].arrow));
    }
    if (host_ != nullptr)
        host_->set_sort(uint8_t(sort_.key), uint8_t(sort_.order));
}

abook_list_view_t::~abook_list_view_t() {
    drop_rows();
    g_object_unref(rows_box_);
}

void abook_list_view_t::drop_rows() {
    // The window may have been destroyed first, taking the rows out.
    for (auto& row : rows_)
        if (gtk_widget_get_parent(widget_gtk(*row)) == rows_box_)
            gtk_container_remove(GTK_CONTAINER(rows_box_), widget_gtk(*row));
    rows_.clear();
}

void abook_list_view_t::set_items(const abook_item_list_t& items,
                                  const abook_entry_list_t& entries) {
    if (shows(items, entries))
        return;
    entries_ = entries;
    items_ = items;
    rebuild();
}

void abook_list_view_t::rebuild() {
    const abook_item_list_t selected = selected_items();
    drop_rows();
    for (const abook::abook_view_entry_t& entry : entries_)
        for (const abook::abook_item_t& item : items_) {
            if (!entry.item.same_target(item))
                continue;
            // The row starts with its entry's state, not unknown until
            // the next update.
            abook::abook_view_entry_t shown = abook::abook_view_entry_t::from_item(item, false);
            shown.online_state = entry.online_state;
            shown.peer = entry.peer;
            base::ref_ptr_t<abook_item_row_t> row(new abook_item_row_t(
                *this, context_, host_or_none(host_), shown, item_options_t::in_address_book));
            row->on_select(abook_item_row_t::address_handler_t([](const base::string_t&) {}));
            row->on_activate(activation_handler());
            gtk_box_pack_start(GTK_BOX(rows_box_), widget_gtk(*row), FALSE, FALSE, 0);
            keep_selected(*row, item, selected);
            rows_.push_back(row);
        }
    gtk_widget_show_all(rows_box_);
}

void abook_list_view_t::update_entries(const abook_entry_list_t& entries) {
    // Rows follow the entries' order: each search starts after the last
    // match, so a whole page costs one pass.
    const size_t count = rows_.size();
    size_t next = 0;
    for (const abook::abook_view_entry_t& entry : entries)
        for (size_t k = 0; k < count; ++k) {
            const size_t i = (next + k) % count;
            if (rows_[i]->item().same_target(entry.item)) {
                rows_[i]->set_online_state(entry.online_state);
                next = i + 1;
                break;
            }
        }
}

// ---- abook_tile_view_t ----

abook_tile_view_t::abook_tile_view_t(const abook_widget_context_t& context,
                                     i_abook_view_host_t* host)
    : abook_view_base_t(context, host) {
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(content), 10);
    build_frame(content);
    gtk_widget_set_size_request(widget_gtk(*this), 270, 0);
    flow_ = gtk_flow_box_new();
    g_object_ref_sink(flow_);  // outlives a destroyed window
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(flow_), TRUE);
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(flow_), GTK_SELECTION_NONE);
    gtk_widget_set_halign(flow_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(content), flow_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), build_paging_bar(), FALSE, FALSE, 0);
    gtk_widget_show_all(widget_gtk(*this));
}

abook_tile_view_t::~abook_tile_view_t() {
    drop_tiles();
    g_object_unref(flow_);
}

void abook_tile_view_t::drop_tiles() {
    // The flow box wraps each tile in a child of its own: the tile leaves
    // it, then the child leaves the flow box.
    for (auto& tile : tiles_) {
        GtkWidget* holder = gtk_widget_get_parent(widget_gtk(*tile));
        if (holder == nullptr || gtk_widget_get_parent(holder) != flow_)
            continue;
        gtk_container_remove(GTK_CONTAINER(holder), widget_gtk(*tile));
        gtk_container_remove(GTK_CONTAINER(flow_), holder);
    }
    tiles_.clear();
}

void abook_tile_view_t::set_small_tiles(bool small) {
    previous_small_ = small_;
    small_ = small;
}

void abook_tile_view_t::sort_by_name_ascending() {
    if (host_ != nullptr)
        host_->set_sort(0, 0);
}

void abook_tile_view_t::sort_by_name_descending() {
    if (host_ != nullptr)
        host_->set_sort(0, 1);
}

void abook_tile_view_t::set_items(const abook_item_list_t& items,
                                  const abook_entry_list_t& entries) {
    if (small_ == previous_small_ && shows(items, entries))
        return;
    entries_ = entries;
    items_ = items;
    previous_small_ = small_;
    rebuild();
}

void abook_tile_view_t::rebuild() {
    const abook_item_list_t selected = selected_items();
    drop_tiles();
    const uint32_t options =
        item_options_t::in_address_book | (small_ ? item_options_t::small_or_plain : 0u);
    for (const abook::abook_view_entry_t& entry : entries_)
        for (const abook::abook_item_t& item : items_) {
            if (!entry.item.same_target(item))
                continue;
            base::ref_ptr_t<abook_item_tile_t> tile =
                abook_item_tile_t::from_item(*this, item, context_, host_or_none(host_), options);
            tile->set_online_state(entry.online_state);
            gtk_widget_show_all(widget_gtk(*tile));
            tile->on_select(abook_item_tile_t::address_handler_t([](const base::string_t&) {}));
            tile->on_activate(activation_handler());
            gtk_widget_set_hexpand(widget_gtk(*tile), FALSE);
            gtk_widget_set_can_focus(widget_gtk(*tile), FALSE);
            gtk_container_add(GTK_CONTAINER(flow_), widget_gtk(*tile));
            keep_selected(*tile, item, selected);
            tiles_.push_back(tile);
        }
    gtk_widget_show_all(flow_);
}

void abook_tile_view_t::update_entries(const abook_entry_list_t& entries) {
    if (same_entries(entries, entries_))
        return;
    if (same_targets(entries, entries_)) {
        // Only states changed: the tiles stay, with open menus and rename
        // fields.
        entries_ = entries;
        // Tiles were built in the entries' order, each entry's run of
        // tiles after the one before.
        // An entry without a tile leaves the position where it was.
        size_t next = 0;
        for (const abook::abook_view_entry_t& entry : entries_) {
            size_t i = next;
            while (i < tiles_.size() && !tiles_[i]->item().same_target(entry.item))
                ++i;
            if (i == tiles_.size())
                continue;
            while (i < tiles_.size() && tiles_[i]->item().same_target(entry.item))
                tiles_[i++]->set_online_state(entry.online_state);
            next = i;
        }
        return;
    }
    entries_ = entries;
    rebuild();
}

}  // namespace ui
