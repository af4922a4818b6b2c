// ui/abook/item_views.h: the two views of one page of address-book
// entries: abook_list_view_t (rows) and abook_tile_view_t (big or small
// tiles), each in a scrolled window over a paging bar. They keep copies of
// the page's items and the model's display entries, rebuild every widget
// when what is shown changes, keep the selection by target, connect on a
// double click and send page requests to their host. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "abook/records.h"
#include "base/memory/ref_counted.h"
#include "frontend/abook/view_entry.h"
#include "ui/abook/item_row.h"
#include "ui/abook/item_tile.h"
#include "ui/abook/item_widget.h"
#include "ui/icon_widget.h"
#include "ui/selection_group.h"
#include "ui/widget.h"

namespace ui {

using abook_item_list_t = std::vector<abook::abook_item_t>;
using abook_entry_list_t = std::vector<abook::abook_view_entry_t>;

// 0 first page of several, 1 a middle page, 2 the last of several, 3 the
// only page.
enum paging_state_t : uint32_t {
    paging_first = 0,
    paging_middle = 1,
    paging_last = 2,
    paging_single = 3,
};

class i_abook_view_t {
public:
    virtual ~i_abook_view_t();
    // The page's items in the order of the display entries.
    virtual void set_items(const abook_item_list_t& items, const abook_entry_list_t& entries) = 0;
    // The display entries changed (mostly their online states).
    virtual void update_entries(const abook_entry_list_t& entries) = 0;
};

// What both views share: the scrolled window, the paging bar, the
// selection and the copies of what they show.
class abook_view_base_t : public container_t, public i_abook_view_t, public selection_group_t {
public:
    abook_view_base_t(const abook_widget_context_t& context, i_abook_view_host_t* host);
    ~abook_view_base_t() override;

    // Copies of the selected widgets' items, in widget order.
    abook_item_list_t selected_items() const;
    // Selects every widget whose item has the target of one of `items`,
    // keeping the others selected.
    void select_items(const abook_item_list_t& items);
    void deselect_all_items();
    // Any other value changes nothing.
    void set_paging_state(uint32_t state);

    // The rows or tiles, in order.
    virtual uint32_t widget_count() const = 0;
    virtual selectable_t& member(uint32_t index) const = 0;
    virtual const abook::abook_item_t& member_item(uint32_t index) const = 0;
    GtkWidget* paging_bar() const { return paging_bar_; }
    icon_widget_t& previous_button() const { return *previous_.get(); }
    icon_widget_t& next_button() const { return *next_.get(); }
    GtkWidget* previous_spacer() const { return previous_spacer_; }
    GtkWidget* next_spacer() const { return next_spacer_; }
    GtkWidget* viewport() const { return viewport_; }

protected:
    // The content under the scrolled window; the paging bar is packed by
    // the view.
    void build_frame(GtkWidget* content);
    GtkWidget* build_paging_bar();
    // Whether a fill with these lists would show the same as now.
    bool shows(const abook_item_list_t& items, const abook_entry_list_t& entries) const;
    // The double click of a row or tile: connect to what its address
    // names, without its name or tags.
    void activate(const base::string_t& address);
    abook_item_row_t::address_handler_t activation_handler();
    // The selected widgets' items before a rebuild; selects a new widget
    // whose item has the target of one of them.
    void keep_selected(selectable_t& member, const abook::abook_item_t& item,
                       const abook_item_list_t& selected) const;

    abook_widget_context_t context_;
    i_abook_view_host_t* host_;
    abook_item_list_t items_;
    abook_entry_list_t entries_;

private:
    bool empty_area_pressed(GtkWidget* widget, GdkEvent* event);

    clickable_event_box_t viewport_holder_;
    GtkWidget* viewport_ = nullptr;
    GtkWidget* paging_bar_ = nullptr;
    GtkWidget* previous_spacer_ = nullptr;
    GtkWidget* next_spacer_ = nullptr;
    base::ref_ptr_t<icon_widget_t> previous_;
    base::ref_ptr_t<icon_widget_t> next_;
};

// The list view's sort: key 0 name, 1 client ID, 2 alias, 4 online state;
// order 0 ascending, 1 descending.
struct abook_sort_state_t {
    int32_t key = 0;
    int32_t order = 0;
};

class abook_list_view_t : public abook_view_base_t {
public:
    // The header's columns, left to right.
    static constexpr uint32_t sort_column_count = 4;
    static constexpr int32_t sort_column_keys[sort_column_count] = {4, 0, 2, 1};

    abook_list_view_t(const abook_widget_context_t& context, i_abook_view_host_t* host);
    ~abook_list_view_t() override;

    // Starts at name ascending with no arrow; the model keeps its own.
    abook_sort_state_t sort_state() const { return sort_; }
    // By the current key; the arrow of its column shows the direction and
    // the host hears the pair.
    void sort_ascending();
    void sort_descending();
    GtkWidget* header() const { return widget_gtk(*header_); }
    // The column and the arrow of a sort key; null for any other key.
    GtkWidget* sort_column(int32_t key) const;
    GtkWidget* sort_arrow(int32_t key) const;

    void set_items(const abook_item_list_t& items, const abook_entry_list_t& entries) override;
    // The first row of each entry's target takes its state; nothing is
    // rebuilt.
    void update_entries(const abook_entry_list_t& entries) override;

    uint32_t widget_count() const override { return uint32_t(rows_.size()); }
    selectable_t& member(uint32_t index) const override { return row(index); }
    const abook::abook_item_t& member_item(uint32_t index) const override {
        return row(index).item();
    }
    uint32_t row_count() const { return uint32_t(rows_.size()); }
    abook_item_row_t& row(uint32_t index) const { return *rows_.at(index).get(); }

private:
    // One sort control of the header: a press counts only while the
    // pointer is on it, a release only on the column that was pressed.
    struct sort_column_t {
        base::ref_ptr_t<clickable_event_box_t> box;
        base::ref_ptr_t<plain_widget_t> arrow;
        bool hovered = false;
        bool pressed = false;
    };

    GtkWidget* build_header();
    void build_sort_column(uint32_t index, GtkWidget* content);
    int32_t column_index(int32_t key) const;
    void set_sort(int32_t order);
    void rebuild();
    void drop_rows();

    base::ref_ptr_t<clickable_event_box_t> header_;
    sort_column_t columns_[sort_column_count];
    abook_sort_state_t sort_;
    GtkWidget* rows_box_ = nullptr;
    std::vector<base::ref_ptr_t<abook_item_row_t>> rows_;
};

class abook_tile_view_t : public abook_view_base_t {
public:
    abook_tile_view_t(const abook_widget_context_t& context, i_abook_view_host_t* host);
    ~abook_tile_view_t() override;

    void set_items(const abook_item_list_t& items, const abook_entry_list_t& entries) override;
    // Only states changed: set in place (open menus and rename fields
    // stay); anything else rebuilds.
    void update_entries(const abook_entry_list_t& entries) override;
    // Takes effect at the next fill, which then rebuilds.
    void set_small_tiles(bool small);
    bool small_tiles() const { return small_; }
    void sort_by_name_ascending();
    void sort_by_name_descending();

    uint32_t widget_count() const override { return uint32_t(tiles_.size()); }
    selectable_t& member(uint32_t index) const override { return tile(index); }
    const abook::abook_item_t& member_item(uint32_t index) const override {
        return tile(index).item();
    }
    uint32_t tile_count() const { return uint32_t(tiles_.size()); }
    abook_item_tile_t& tile(uint32_t index) const { return *tiles_.at(index).get(); }

private:
    void rebuild();
    void drop_tiles();

    bool small_ = false;
    bool previous_small_ = false;
    GtkWidget* flow_ = nullptr;
    std::vector<base::ref_ptr_t<abook_item_tile_t>> tiles_;
};

}  // namespace ui
