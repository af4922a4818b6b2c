// ui/abook/view_menus.h: the toolbar's drop-down menus of the address
// book: the sort direction and the view form, which report the choice to
// their listener, and the page size, which writes "qx.abook.items_per_page"
// into user.conf itself. GUI thread only.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "ui/menu.h"

namespace ui {

class gui_app_t;

// What the main window does with the sort and view choices.
class i_abook_menu_listener_t {
public:
    virtual ~i_abook_menu_listener_t();
    virtual void sort_ascending() = 0;
    virtual void sort_descending() = 0;
    virtual void show_big_tiles() = 0;
    virtual void show_list() = 0;
    virtual void show_small_tiles() = 0;
};

// Ascending, descending.
class abook_sort_menu_t : public menu_t {
public:
    // `listener` may be null: the entries then do nothing.
    abook_sort_menu_t(gui_app_t& app, i_abook_menu_listener_t* listener);
    ~abook_sort_menu_t() override;
    void build();
    image_menu_item_t& ascending() const { return *ascending_.get(); }
    image_menu_item_t& descending() const { return *descending_.get(); }

private:
    gui_app_t& app_;
    i_abook_menu_listener_t* listener_;
    base::ref_ptr_t<image_menu_item_t> ascending_;
    base::ref_ptr_t<image_menu_item_t> descending_;
};

// Big tiles, small tiles, list (in that order on screen).
class abook_view_menu_t : public menu_t {
public:
    abook_view_menu_t(gui_app_t& app, i_abook_menu_listener_t* listener);
    ~abook_view_menu_t() override;
    void build();
    image_menu_item_t& big_tiles() const { return *big_tiles_.get(); }
    image_menu_item_t& list() const { return *list_.get(); }
    image_menu_item_t& small_tiles() const { return *small_tiles_.get(); }

private:
    gui_app_t& app_;
    i_abook_menu_listener_t* listener_;
    base::ref_ptr_t<image_menu_item_t> big_tiles_;
    base::ref_ptr_t<image_menu_item_t> list_;
    base::ref_ptr_t<image_menu_item_t> small_tiles_;
};

// 10, 25, 50, 100, 250 entries per page.
class abook_page_size_menu_t : public menu_t {
public:
    static constexpr uint32_t size_count = 5;
    static constexpr uint32_t sizes[size_count] = {10, 25, 50, 100, 250};

    // The listener is kept for symmetry with the other menus, never called.
    abook_page_size_menu_t(gui_app_t& app, i_abook_menu_listener_t* listener);
    ~abook_page_size_menu_t() override;
    void build();
    menu_item_t& entry(uint32_t index) const { return *entries_[index].get(); }
    uint32_t last_chosen() const { return last_chosen_; }
    i_abook_menu_listener_t* listener() const { return listener_; }

private:
    void choose(uint32_t size);

    gui_app_t& app_;
    i_abook_menu_listener_t* listener_;
    uint32_t last_chosen_ = 0;
    base::ref_ptr_t<menu_item_t> entries_[size_count];
};

}  // namespace ui
