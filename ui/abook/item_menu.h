// ui/abook/item_menu.h: the context menu of one address-book entry, owned
// by the row or tile that shows the entry. Built once with the widget from
// its feature switches and two of its option bytes; each entry reports its
// activation to the widget, which calls its host or acts on itself. GUI
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "ui/abook/item_widget.h"
#include "ui/menu.h"

namespace ui {

// In the order of construction.
enum class item_menu_entry_t : uint8_t {
    connect,
    browse_files,
    vpn,
    wake,
    remove,
    add_to_desktop,
    rename,
    add_to_address_book,
    manage_tags,
    tcp_tunnel,
    favourite_add,
    favourite_remove,
    copy,
    move,
};
inline constexpr uint32_t item_menu_entry_count = 14;

// Carries out the host's part of `entry` for `item`; false for the
// entries the widget carries out itself (wake, rename).
bool run_host_entry(item_menu_entry_t entry, i_abook_item_actions_t& host,
                    const abook::abook_item_t& item);

// The row and the tile differ in the remove icon and in the power-on
// entry, which the tile hides while its entry is online.
enum class item_form_t : uint8_t { row, tile };

class abook_item_menu_t : public menu_t {
public:
    using entry_handler_t = base::callback_t<void(item_menu_entry_t)>;

    abook_item_menu_t();
    ~abook_item_menu_t() override;

    // Creates the fourteen entries and appends those the switches allow,
    // in screen order: connect, browse files, VPN, TCP tunnel (all only
    // with connect on), copy, the favourite pair, add to address book or
    // manage tags and move, add to desktop, power on (connect and woq on,
    // and a waker), rename and remove (not for a session entry).
    void build(const abook_widget_context_t& context, const item_features_t& features,
               bool in_address_book, bool session_entry, item_form_t form,
               const entry_handler_t& on_entry);

    // Appended (and so shown at some time).
    bool has(item_menu_entry_t entry) const;
    bool is_visible(item_menu_entry_t entry) const;
    // The appended entries in screen order.
    const std::vector<item_menu_entry_t>& order() const { return order_; }
    image_menu_item_t& item(item_menu_entry_t entry) const;

    // Before every popup: shows exactly one of the favourite pair.
    void prepare(bool favourite);
    // The power-on entry of the tile form (nothing when not appended).
    void set_wake_visible(bool visible);

    // At the pointer of the triggering event (null: the current one).
    void popup_at_pointer(const GdkEvent* trigger);

private:
    void append(item_menu_entry_t entry);

    base::ref_ptr_t<image_menu_item_t> items_[item_menu_entry_count];
    std::vector<item_menu_entry_t> order_;
    entry_handler_t on_entry_;
};

}  // namespace ui
