// ui/abook/chooser_popup.h: the list of the user's address books that
// opens below the address bar's book button, with "Create new Address
// Book..." and "Manage Address Books..." under it. The rows are filled
// anew at every show; each carries its book's id, so a list that changed
// meanwhile never selects another book than the one clicked. GUI thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "abook/records.h"
#include "base/memory/list.h"
#include "base/memory/ref_counted.h"
#include "ui/button.h"
#include "ui/widget.h"

namespace ui {

class event_box_layout_t;
class gui_app_t;

// The main window: what the chooser's rows and entries ask of it.
class abook_chooser_listener_t {
public:
    virtual ~abook_chooser_listener_t();
    // The book with that id becomes the current one.
    virtual void select_address_book(uint64_t roster_id) = 0;
    virtual void create_address_book() = 0;
    virtual void manage_address_books() = 0;
    // A copy of the model's books, in its order.
    virtual base::list_t<abook::abook_roster_t> address_books() = 0;
};

// One book's row.
class abook_chooser_row_t : public image_button_t {
public:
    abook_chooser_row_t(abook_chooser_listener_t* owner, uint64_t roster_id);
    ~abook_chooser_row_t() override;
    uint64_t roster_id() const { return roster_id_; }

private:
    abook_chooser_listener_t* owner_;
    uint64_t roster_id_;
};

class abook_chooser_popup_t : public window_base_t {
public:
    static constexpr int32_t width = 250;
    static constexpr int32_t row_height = 25;
    // Above this many books the rows scroll.
    static constexpr uint32_t max_unscrolled = 20;

    // Both borrowed; `owner` may be null (no books, the entries do
    // nothing).
    abook_chooser_popup_t(gui_app_t& app, abook_chooser_listener_t* owner);
    ~abook_chooser_popup_t() override;

    void build();
    // Fills the rows and shows the window with its top-left corner at the
    // anchor's bottom-left one.
    void show_at(GtkWidget* anchor);
    bool is_visible() const { return visible_; }
    void hide();

    // Parts, for the owner's tests.
    GtkWidget* window() const { return widget_gtk(*this); }
    uint32_t row_count() const { return uint32_t(rows_.size()); }
    abook_chooser_row_t& row(uint32_t index) const { return *rows_.at(index).get(); }
    image_button_t& create_entry() const { return *create_.get(); }
    image_button_t& manage_entry() const { return *manage_.get(); }
    GtkWidget* scrolled_window() const { return scrolled_; }
    // The size the window was last given.
    int32_t asked_height() const { return asked_height_; }

private:
    void fill_rows();
    bool pointer_gone(GtkWidget* widget, GdkEvent* event);

    gui_app_t& app_;
    abook_chooser_listener_t* owner_;
    std::vector<base::ref_ptr_t<abook_chooser_row_t>> rows_;
    base::ref_ptr_t<event_box_layout_t> content_;
    base::ref_ptr_t<event_box_layout_t> rows_box_;
    base::ref_ptr_t<event_box_layout_t> separator_;
    base::ref_ptr_t<image_button_t> create_;
    base::ref_ptr_t<image_button_t> manage_;
    GtkWidget* scrolled_ = nullptr;
    bool visible_ = false;
    int32_t asked_height_ = 0;
};

}  // namespace ui
