// ui/abook/item_widget.h: what every widget showing one address-book entry
// shares: its option word, the context it is built in (application, wake
// requests, VPN availability), the feature switches it reads once, and the
// interfaces through which it reaches its host. GUI thread only.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "base/text/string.h"

namespace base {
class config_store_t;
}

namespace ui {

class gui_app_t;

// The construction word of rows and tiles: four flag bytes, a byte counts
// as set when it is not 0.
struct item_options_t {
    // Byte 0: the entry belongs to the address book shown (manage tags and
    // move in place of add to address book; a big thumbnail has no star).
    static constexpr uint32_t in_address_book = 0x00000001u;
    // Byte 1: built from a discovered peer's record (compact picture; no
    // rename, no remove).
    static constexpr uint32_t session_entry = 0x00000100u;
    // Byte 2: tile in the small size; row in the plain look.
    static constexpr uint32_t small_or_plain = 0x00010000u;
    // Byte 3: starts selected.
    static constexpr uint32_t selected = 0x01000000u;

    constexpr item_options_t(uint32_t w = 0) : word(w) {}  // NOLINT: a plain word converts

    constexpr bool byte_set(int index) const { return ((word >> (8 * index)) & 0xffu) != 0; }
    constexpr bool is_in_address_book() const { return byte_set(0); }
    constexpr bool is_session_entry() const { return byte_set(1); }
    constexpr bool is_small() const { return byte_set(2); }
    constexpr bool is_plain_look() const { return byte_set(2); }
    constexpr bool is_selected() const { return byte_set(3); }

    uint32_t word;
};

// Sends the local service the wake requests of one client (the account
// manager does; tests count them).
class i_client_waker_t {
public:
    virtual ~i_client_waker_t();
    virtual void wake_client(uint32_t client_id) = 0;
    virtual void stop_wake(uint32_t client_id) = 0;
};

// What rows, tiles, pictures and menus are built with. Without a waker the
// menus have no power-on entry.
struct abook_widget_context_t {
    gui_app_t& app;
    i_client_waker_t* waker = nullptr;
    bool vpn_available = false;
};

// The feature switches an entry widget reads once, when it is built
// (every layer; a key that no layer holds or that is not a flag keeps the
// built-in default).
struct item_features_t {
    bool connect = true;
    bool woq = false;
    bool address_book = true;
    bool tcp_tun = true;
    bool vpn = true;
    bool file_manager = true;

    static item_features_t read(const base::config_store_t& config);
};

// A flag of any layer; `fallback` when no layer holds it or it is not a
// flag.
bool feature_on(const base::config_store_t& config, const char* key, bool fallback);

// The entry operations of a host; each gets the widget's own item.
class i_abook_item_actions_t {
public:
    virtual ~i_abook_item_actions_t();
    virtual void connect_item(const abook::abook_item_t& item) = 0;
    virtual void browse_files(const abook::abook_item_t& item) = 0;
    virtual void start_vpn(const abook::abook_item_t& item) = 0;
    virtual void copy_addresses(const abook::abook_item_t& item) = 0;
    virtual void remove_items(const abook::abook_item_t& item) = 0;
    virtual void rename_item(const abook::abook_item_t& item, const base::string_t& name) = 0;
    virtual bool is_favourite(const abook::abook_item_t& item) = 0;
    virtual void toggle_favourite(const abook::abook_item_t& item) = 0;
    virtual void add_to_address_book(const abook::abook_item_t& item) = 0;
    virtual void move_items(const abook::abook_item_t& item) = 0;
    virtual void add_desktop_links(const abook::abook_item_t& item) = 0;
    virtual void manage_tags(const abook::abook_item_t& item) = 0;
    virtual void setup_tcp_tunnel(const abook::abook_item_t& item) = 0;
};

// The host of an item view: the entry operations and the view's own.
class i_abook_view_host_t : public i_abook_item_actions_t {
public:
    ~i_abook_view_host_t() override;
    virtual void deselect_all() = 0;
    // sort key 0 name, 1 client ID, 2 alias, 4 online state; order 0
    // ascending, 1 descending.
    virtual void set_sort(uint8_t key, uint8_t order) = 0;
    virtual void previous_page() = 0;
    virtual void next_page() = 0;
};

// `host`, or one that does nothing when it is null: the widgets need one
// to call.
i_abook_view_host_t& host_or_none(i_abook_view_host_t* host);

// "Quenlix alias: %s\nQuenlix ID: %d" of the item.
base::string_t item_tooltip(const gui_app_t& app, const abook::abook_item_t& item);

}  // namespace ui
