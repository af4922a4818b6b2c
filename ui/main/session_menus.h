// ui/main/session_menus.h: the menus the main bar's session buttons pop
// up. They never reach a session directly: every read and change goes
// through the main window's i_active_session_t, which answers defaults
// without an active session. Each popup first recomputes visibility,
// sensitivity, check marks and radio selections from it. GUI thread only.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "base/memory/ref_counted.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/menu_items.h"
#include "ui/menu.h"

namespace ui::main {

// A boolean setting over every layer, read now; missing or unreadable
// gives `fallback`.
bool config_flag(const gui_app_t& app, const char* key, bool fallback = true);

// What the five menus share: the GtkMenu, the owned entries, building
// helpers and the popup under the bar's button.
class session_menu_t : public menu_t, public i_bar_menu_t {
public:
    // `session` is borrowed and may be null (the menu then never pops up,
    // unless `needs_session` is false).
    session_menu_t(gui_app_t& app, i_active_session_t* session, bool needs_session);
    ~session_menu_t() override;

    // Refreshes, then shows the menu under `anchor`, left-aligned with it.
    void popup(GtkWidget* anchor) override;
    GtkWidget* menu_widget() override { return widget_gtk(*this); }
    // The entries in menu order.
    const std::vector<menu_item_t*>& entries() const { return order_; }

protected:
    virtual void refresh() {}
    void begin_build();
    void end_build();
    image_menu_item_t& add_plain(const char* key, const base::closure_t& action);
    check_menu_item_t& add_check(const char* key, uint32_t feature_state,
                                 const base::callback_t<void(bool)>& action);
    radio_menu_item_t& add_radio(const char* key,
                                 const base::locked_ref_ptr_t<toggle_group_t>& group,
                                 const base::callback_t<void()>& action);
    menu_item_t& add_separator();

    gui_app_t& app_;
    i_active_session_t* session_;

private:
    void append(menu_item_t* item);

    bool needs_session_;
    std::vector<base::ref_ptr_t<menu_item_t>> owned_;
    std::vector<menu_item_t*> order_;
};

// Keyboard mode and, for an Android peer, its special keys.
class keyboard_menu_t : public session_menu_t {
public:
    keyboard_menu_t(gui_app_t& app, i_active_session_t* session);
    ~keyboard_menu_t() override;
    void build();

    radio_menu_item_t* mode_entry(uint32_t mode) { return modes_[mode % 3]; }
    // The special keys, Back ... OK.
    const std::vector<image_menu_item_t*>& key_entries() const { return keys_; }
    menu_item_t* separator() { return separator_; }

private:
    void refresh() override;
    void release_keys();

    base::locked_ref_ptr_t<toggle_group_t> group_;
    radio_menu_item_t* modes_[3] = {};
    menu_item_t* separator_ = nullptr;
    std::vector<image_menu_item_t*> keys_;
    // Codes pressed through an entry and not yet released.
    std::set<uint32_t> down_;
};

class display_menu_t : public session_menu_t {
public:
    display_menu_t(gui_app_t& app, i_active_session_t* session);
    ~display_menu_t() override;
    void build();
    // Greys "Full-screen" and "Auto-adapt resolution" while connecting.
    void set_restricted(bool restricted);

    image_menu_item_t* fullscreen = nullptr;
    radio_menu_item_t* views[3] = {};  // original, stretch, shrink
    image_menu_item_t* adapt = nullptr;
    check_menu_item_t* night = nullptr;
    menu_item_t* first_separator = nullptr;
    radio_menu_item_t* qualities[3] = {};  // by preset: best, balanced, speed
    check_menu_item_t* adaptive = nullptr;
    check_menu_item_t* lossless = nullptr;
    menu_item_t* second_separator = nullptr;
    radio_menu_item_t* cursors[3] = {};  // disabled, shown, on movement
    check_menu_item_t* follow_cursor = nullptr;
    check_menu_item_t* follow_focus = nullptr;

private:
    void refresh() override;

    base::locked_ref_ptr_t<toggle_group_t> view_group_, quality_group_, cursor_group_;
};

// One-shot actions on the remote side.
class actions_menu_t : public session_menu_t {
public:
    actions_menu_t(gui_app_t& app, i_active_session_t* session);
    ~actions_menu_t() override;
    void build();

    image_menu_item_t* elevation = nullptr;
    image_menu_item_t* switch_sides = nullptr;
    image_menu_item_t* ctrl_alt_del = nullptr;
    image_menu_item_t* screenshot = nullptr;
    image_menu_item_t* restart = nullptr;
    image_menu_item_t* tunnel = nullptr;  // null when "qx.features.tcp_tun" was off
    image_menu_item_t* vpn = nullptr;     // null when "qx.features.vpn" was off

private:
    void refresh() override;
};

// What this side may do in the session, switched on and off.
class permissions_menu_t : public session_menu_t {
public:
    permissions_menu_t(gui_app_t& app, i_active_session_t* session);
    ~permissions_menu_t() override;
    void build();

    check_menu_item_t* sound = nullptr;
    check_menu_item_t* input = nullptr;
    check_menu_item_t* clipboard = nullptr;
    check_menu_item_t* clipboard_files = nullptr;
    check_menu_item_t* block_input = nullptr;
    check_menu_item_t* privacy = nullptr;
    check_menu_item_t* lock_desk = nullptr;
    check_menu_item_t* hotkeys = nullptr;

private:
    void refresh() override;
    void on_clipboard(bool on);
    void show_clipboard_files(bool split);
};

// Settings, address book, recordings, help, about and exit; pops up
// without an active-session interface too.
class application_menu_t : public session_menu_t {
public:
    application_menu_t(gui_app_t& app, i_active_session_t* session);
    ~application_menu_t() override;
    void build();
};

}  // namespace ui::main
