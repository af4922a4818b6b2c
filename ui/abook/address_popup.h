// ui/abook/address_popup.h: the suggestions under an address entry: the
// recent sessions (and discovered clients) matching the typed text as
// plain rows, then the "Address Book" and "Close Session" rows. It keeps no
// model: every change of the text copies the lists again. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "abook/abook_entry.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "frontend/abook/abook_model.h"
#include "ui/abook/item_row.h"
#include "ui/abook/item_widget.h"
#include "ui/selection_group.h"
#include "ui/widget.h"

namespace abook {
class roster_model_t;
}

namespace ui {

// The address bar or the connect panel under whose entry the popup opens.
class i_address_popup_owner_t {
public:
    virtual ~i_address_popup_owner_t();
    // The "Address Book" row was clicked; the popup stays open.
    virtual void open_address_book() = 0;
    // A suggestion was chosen: its connect address.
    virtual void connect_to(const base::string_t& address) = 0;
};

// What the "Close Session" row ends; set while a session is shown.
class i_session_close_handler_t {
public:
    virtual ~i_session_close_handler_t();
    virtual void close_session() = 0;
};

// The clients found on the local network.
class i_discovered_peers_t {
public:
    virtual ~i_discovered_peers_t();
    // A copy, taken under the list's own lock.
    virtual std::vector<abook::abook_entry_t> discovered_peers() const = 0;
};

class address_popup_t : public window_base_t, public selection_group_t {
public:
    // At most this many recent sessions are suggested, then at most one
    // discovered client.
    static constexpr uint32_t max_recent = 10;
    // The height each suggestion row is given.
    static constexpr int32_t row_height = 38;

    // Borrowed and outliving the popup; each may be null (no owner: the
    // rows call nobody; no lists: nothing of theirs is suggested).
    address_popup_t(const abook_widget_context_t& context, i_address_popup_owner_t* owner,
                    abook::roster_model_t* recent, const i_discovered_peers_t* discovered);
    ~address_popup_t() override;

    // Makes the window and the fixed rows, once. "qx.features.address_book"
    // is read here only: the "Address Book" row exists or not for good.
    // `row_host` (may be null) gets the rows' menu operations.
    void build(i_abook_item_actions_t* row_host);

    // Under `anchor` with the suggestions for `text`; while shown, only the
    // suggestions follow the text. The first anchor is kept for the
    // popup's life: leaving it for neither it nor the popup hides.
    void show_below(GtkWidget* anchor, const base::string_t& text, bool include_discovered);
    // The "Close Session" row shows from the next fill while one is set.
    void set_close_handler(i_session_close_handler_t* handler) { close_handler_ = handler; }
    void clear_close_handler() { close_handler_ = nullptr; }

    // The monitor's update; a failed one changes nothing.
    void update_online_states(result_t result, const abook::online_states_t& states);
    // Kept and applied to every row of that client, now and after every
    // later fill.
    void apply_online_states(const abook::online_states_t& states);

    void hide();
    bool is_shown() const;
    // The text as given and the suggestions for it.
    const base::string_t& text() const { return text_; }
    std::vector<abook::abook_item_t> suggestions() const;

    // Parts, for the owners' tests.
    GtkWidget* window() const { return widget_gtk(*this); }
    uint32_t row_count() const { return uint32_t(rows_.size()); }
    abook_item_row_t& row(uint32_t index) const { return *rows_.at(index).get(); }
    // Null when the feature was off at build.
    GtkWidget* address_book_row() const;
    GtkWidget* close_row() const;

private:
    struct fixed_row_t {
        base::ref_ptr_t<clickable_event_box_t> box;
        bool built = false;
    };

    void build_fixed_row(fixed_row_t& row, const char* key, bool close);
    void fill_rows();
    // Rows past `keep` are hidden and kept for later fills; with `all`
    // every row leaves the box and lives until the next fill.
    void drop_rows(size_t keep, bool all);
    void set_row_colour(fixed_row_t& row, bool hovered);
    bool window_left(GtkWidget* widget, GdkEvent* event);

    abook_widget_context_t context_;
    i_address_popup_owner_t* owner_;
    abook::roster_model_t* recent_;
    const i_discovered_peers_t* discovered_;
    i_abook_item_actions_t* row_host_ = nullptr;
    i_session_close_handler_t* close_handler_ = nullptr;
    abook::online_states_t states_;
    bool include_discovered_ = true;
    base::string_t text_;

    base::ref_ptr_t<clickable_event_box_t> content_;
    GtkWidget* rows_box_ = nullptr;
    GtkWidget* fixed_box_ = nullptr;
    fixed_row_t address_book_row_;
    fixed_row_t close_row_;
    std::vector<base::ref_ptr_t<abook_item_row_t>> rows_;
    // Hidden rows after the shown ones, in box order.
    std::vector<base::ref_ptr_t<abook_item_row_t>> spare_;
    // The rows of the fill before: a row's own selection handler may
    // cause a refill, so they live one fill longer.
    std::vector<base::ref_ptr_t<abook_item_row_t>> retired_;
    // The first anchor, referenced until the popup goes.
    GtkWidget* anchor_ = nullptr;
    event_slot_t anchor_leave_;
    int32_t anchor_width_ = 0;
    // The size last asked of the window.
    int32_t shown_width_ = -1;
    int32_t shown_height_ = -1;
};

}  // namespace ui
