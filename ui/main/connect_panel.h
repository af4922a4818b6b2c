// ui/main/connect_panel.h: the start page of the front end: one scrolling
// page with the tile grid (own address to share, the connect entry, the
// information tiles) above the favourites, recent-session and discovered
// sections. The panel reads its settings where it uses them: a malformed
// value (a remote configuration, an edited file) is logged and the built-in
// default is used, so a bad value never leaves the window without its start
// page. GUI thread only, except where noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "abook/records.h"
#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/math/color.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/abook/item_row.h"
#include "ui/abook/item_tile.h"
#include "ui/executor.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/connect_page.h"
#include "ui/main/share_menu.h"
#include "ui/message_record.h"
#include "ui/selection_group.h"

namespace ui {
class bordered_box_t;
class gui_app_t;
class message_source_t;
class message_tile_t;
class tile_grid_t;
}  // namespace ui

namespace ui::main {

// The clients found on the local network.
class discovery_source_t {
public:
    virtual ~discovery_source_t() = default;
    // 0 running, 1 stopped, 2 starting, 255 not known yet.
    virtual uint32_t state() const = 0;
    virtual std::vector<abook::abook_item_t> peers() const = 0;
    // The discovery records of the peers (picture, user and computer
    // names), which their compact tiles show; none: tiles from the items
    // alone.
    virtual std::vector<abook::abook_entry_t> peer_records() const { return {}; }
};

// Where the panel asks for the online states of the clients it shows; the
// answers come back through connect_panel_t::on_online_states.
class online_status_source_t {
public:
    virtual ~online_status_source_t() = default;
    virtual void watch_clients(const std::vector<uint32_t>& client_ids) = 0;
};

// This installation as the share tile shows it.
struct own_identity_t {
    uint32_t client_id = 0;
    base::string_t alias;
};

// A setting read that never throws: a value that is missing or does not
// parse gives `fallback`, a malformed one with a log line naming the key.
bool setting_flag(const base::config_store_t& config, const char* key, bool fallback);
uint64_t setting_u64(const base::config_store_t& config, const char* key, uint64_t fallback);
// "category.code", each decimal or "#" and hex digits.
std::pair<uint32_t, uint32_t> setting_result(const base::config_store_t& config, const char* key,
                                             std::pair<uint32_t, uint32_t> fallback);

// This installation's client ID ("qx.vexnet.id", 0 until the relay gave
// one; a malformed value is logged and reads 0) and alias.
own_identity_t own_identity_of(const base::config_store_t& config);
// The own address as the share tile shows it: the alias when it holds "@"
// and `alias_or_id` is off, else the client ID grouped by thousands.
base::string_t own_address_text(const own_identity_t& identity, bool alias_or_id);
// "mailto:?subject=...&body=..." with every byte but letters, digits and
// "-._~" percent-encoded, so that "?", "&", "#" or a line break in the
// texts stay text.
base::string_t invitation_mailto(const base::string_t& subject, const base::string_t& body);
// A version number of four 16-bit parts (major in the top part) as
// "major.minor.patch".
base::string_t version_text(uint64_t version);

struct connect_panel_parts_t {
    // Borrowed for the panel's lifetime; may be null where noted.
    i_abook_item_actions_t* actions = nullptr;  // required: the connect page
    i_frontend_t* frontend = nullptr;           // required
    i_panel_switch_t* panels = nullptr;
    roster_source_t* roster = nullptr;         // null: no favourites, no recent
    discovery_source_t* discovery = nullptr;   // null: no discovered section
    online_status_source_t* online = nullptr;  // null: states never asked
    std::function<own_identity_t()> identity;  // null: ID 0, no alias
    uint64_t own_version = 0;                  // this program's version number
    uint32_t telemetry_consent = 0;            // 0: not asked yet
    message_source_t* messages = nullptr;      // null: no message tiles
};

class connect_panel_t : public i_connect_panel_view_t, public selection_group_t {
public:
    // Section force bits of refresh_sections.
    static constexpr uint32_t force_discovered = 2;
    static constexpr uint32_t force_favourites = 4;
    static constexpr uint32_t force_recent = 8;

    // Tiles of the grid, in their page order.
    enum tile_t : uint32_t {
        tile_share,
        tile_connect,
        tile_install,
        tile_password,
        tile_whats_new,
        tile_telemetry,
        tile_count
    };
    enum section_id_t : uint32_t { section_favourites, section_recent, section_discovered };
    // The channels whose in-app messages show as tiles, in page order.
    static constexpr uint32_t message_tile_channels[] = {0, 10, 11, 12, 13, 1, 20, 21, 22, 23};

    // Once in the panel's life, while "qx.features.motd" is on: listens to
    // the message source and fills each message tile from it.
    void refresh_message_tiles();
    // Any thread. A message of a tile's channel updates that tile (shown
    // again) and the page; other channels are ignored.
    void on_message_added(const inapp_message_t& message);
    // Any thread: the channel's tile is hidden and the page refreshed.
    void on_message_gone(uint32_t channel);
    // Null for a channel without a tile.
    message_tile_t* message_tile(uint32_t channel) const;

    connect_panel_t(gui_app_t& app, const connect_panel_parts_t& parts);
    connect_panel_t(const connect_panel_t&) = delete;
    connect_panel_t& operator=(const connect_panel_t&) = delete;
    ~connect_panel_t() override;

    // The scrolled window of the page.
    GtkWidget* widget() const { return scrolled_; }

    // Places the tiles, then the sections that have entries; rebuilds the
    // sections whose entries changed or whose bit is in `mask`.
    void refresh_sections(uint32_t mask);
    void update_share_tile();
    void update_install_tile();
    void arrange_tiles();

    // Section header actions.
    void toggle_show_all(section_id_t section);
    // 0 large tiles, 1 rows, 2 small tiles; any other value shows no items.
    void set_view_mode(section_id_t section, int mode);

    // Discovery and online-state reports; any thread.
    void on_discovery_changed();
    void on_discovery_state(uint32_t state);
    void on_online_states(const std::vector<std::pair<uint32_t, uint8_t>>& states);
    std::vector<uint32_t> shown_client_ids() const;

    // Share-tile operations, also the share menu's entries.
    void copy_own_address();
    // The invitation text naming the shown address, on the clipboard.
    void copy_invitation_text();
    void invite_by_email();
    void show_claim_alias();
    void show_privacy_settings();
    // The what's-new tile's link: the welcome tab.
    void show_whats_new();
    void toggle_alias_or_id();
    // The own-address field's context menu; null without a share tile.
    share_menu_t* share_menu() const { return share_menu_.get(); }

    // i_connect_panel_view_t
    std::vector<abook::abook_item_t> selected_items() const override;
    void put_address(const base::string_t& text) override;
    void hide_suggestions() override {}
    void set_vpn_available(bool available) override;

    // For tests and the main window.
    bool tile_placed(tile_t tile) const;
    // The grid's placed tiles, then the sections on the page, as widget
    // names ("share_tile", ..., "favourites", "recent", "discovered").
    std::vector<std::string> page_order() const;
    uint32_t section_tile_count(section_id_t section) const;
    uint32_t section_row_count(section_id_t section) const;
    // The online state shown by every item of `client_id` (tiles and rows).
    std::vector<uint8_t> shown_states(uint32_t client_id) const;
    // The section's index-th item (tile or row); null past the end.
    selectable_t* section_item(section_id_t section, uint32_t index) const;
    GtkWidget* tile_widget(tile_t tile) const { return tiles_[tile]; }
    GtkWidget* own_address_field() const { return own_address_; }
    GtkWidget* address_entry() const { return address_entry_; }
    GtkWidget* install_label() const { return install_label_; }
    GtkWidget* install_link() const { return install_link_; }

private:
    struct section_t;
    // The share menu's entries, carried out by the panel.
    struct share_listener_t final : i_share_menu_listener_t {
        explicit share_listener_t(connect_panel_t& owner) : panel(owner) {}
        void copy_address() override { panel.copy_own_address(); }
        void copy_invitation() override { panel.copy_invitation_text(); }
        void invite_by_email() override { panel.invite_by_email(); }
        void choose_alias() override { panel.show_claim_alias(); }
        void change_user_picture() override { panel.show_privacy_settings(); }
        void toggle_alias_or_id() override { panel.toggle_alias_or_id(); }
        connect_panel_t& panel;
    };

    void build_skeleton();
    void build_share_tile();
    void build_connect_tile();
    void build_info_tiles();
    void fill_whats_new_tile();
    // The consent tile: title, close button, text, the link to the privacy
    // settings. Closing or following the link hides it for good.
    void fill_telemetry_tile();
    void on_telemetry_tile_close();
    void on_telemetry_settings_link();
    static constexpr int32_t telemetry_tile_layer = 7;  // user.conf
    void build_section(section_t& section, const char* title_key, const char* name);
    void rebuild_section(section_t& section, const std::vector<abook::abook_item_t>& selected);
    void apply_stored_states();
    void connect_from_entry();
    // Which of the menu's alias entries the installation and alias allow.
    void update_share_menu();
    // Button 3 pops the share menu up, button 1 focuses the field; true
    // when the release was handled.
    bool on_own_address_released(unsigned button);
    // Runs `job` on the GUI thread (at once when called there).
    void on_gui(const std::function<void()>& job);
    // How a tile's body is drawn: a border (the tile group's colour) on
    // the body colour, 150 pixels high.
    struct tile_look_t {
        base::color_t border;
        base::color_t body;
        int width = 212;
        double line_width = 1;
        const char* text_colour = "#000000";  // of the title
    };
    GtkWidget* make_tile(tile_t which, const char* name, const base::string_t& title,
                         const tile_look_t& look);
    // The colour text of `key` (`fallback` when unset); a text that is no
    // colour is logged and the page grey used.
    base::color_t group_colour(const char* key, const char* fallback) const;

    gui_app_t& app_;
    connect_panel_parts_t parts_;
    base::logger_t logger_;
    ui_dispatcher_t dispatcher_;

    GtkWidget* scrolled_ = nullptr;
    GtkWidget* page_box_ = nullptr;
    std::unique_ptr<tile_grid_t> tile_grid_;
    class message_listener_t;
    std::unique_ptr<message_listener_t> message_listener_;
    struct message_node_t {
        uint32_t channel = 0;
        std::unique_ptr<message_tile_t> tile;
        // Gone from the source or closed by the user: off the page until
        // a message arrives again.
        bool gone = false;
    };
    std::vector<message_node_t> message_tiles_;
    std::atomic<bool> messages_listened_{false};
    GtkWidget* grid_ = nullptr;  // tile_grid_'s widget
    GtkWidget* spacer_ = nullptr;
    GtkWidget* tiles_[tile_count] = {};
    GtkWidget* own_address_ = nullptr;
    GtkWidget* address_entry_ = nullptr;
    GtkWidget* vpn_button_ = nullptr;
    GtkWidget* install_label_ = nullptr;
    GtkWidget* install_link_ = nullptr;
    std::unique_ptr<section_t> sections_[3];
    std::unique_ptr<bordered_box_t> bodies_[tile_count];
    share_listener_t share_listener_{*this};
    std::unique_ptr<share_menu_t> share_menu_;

    bool accept_built_ = false;
    bool connect_built_ = false;
    bool discovery_running_ = false;
    bool alias_or_id_ = false;
    std::vector<std::pair<uint32_t, uint8_t>> online_states_;
    std::vector<std::unique_ptr<base::config_binding_t>> bindings_;
};

}  // namespace ui::main
