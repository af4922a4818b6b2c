// frontend/session/session_preferences.h: the viewer's choices for one
// session that live in the per-peer settings (keyboard mode and layouts,
// file lists, VPN addresses, night mode, key suppression, account lock),
// with the few members they cache. The controller owns one and hands it
// to the window actions; widget updates stay with the controller.
//
// Any thread: the keyboard members are guarded by their own lock, the
// rest is read from the store on every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/text/string.h"

namespace base {
class config_store_t;
}
namespace vexnet {
struct ip_address_t;
}

namespace session {

class session_settings_t;

// Keyboard modes.
enum keyboard_mode_t : uint32_t {
    kbd_automatic = 0,  // translate when the two layouts differ
    kbd_as_is = 1,
    kbd_translated = 2,
};

// The VPN addresses kept per peer.
enum vpn_address_t : uint32_t { vpn_start_ip, vpn_client_ip, vpn_server_ip, vpn_netmask };

class session_preferences_t {
public:
    static constexpr uint32_t no_layout = 0xffffffff;

    // Both borrowed for the preferences' life.
    session_preferences_t(session_settings_t& settings, base::config_store_t& store);

    // The peer's capability word decides whether translated keys are taken.
    void set_caps(uint64_t caps) { caps_.store(caps); }
    bool peer_takes_translated_keys() const;

    // A peer without translated keys gets mode 0 (stored so).
    void set_keyboard_mode(uint32_t mode);
    uint32_t keyboard_mode() const { return kbd_mode_.load(); }
    bool translates_keys() const;
    // The layouts of both ends; false when the layout did not change.
    bool set_remote_keyboard_layout(uint32_t id);
    bool set_local_keyboard_layout(uint32_t id);
    uint32_t remote_keyboard_layout() const;

    // Column (bits 0-3) and direction (bit 5) of the local or remote list.
    void set_file_sort_order(uint32_t column, bool remote, bool descending);
    uint32_t file_sort_order(bool remote, bool& descending);
    bool set_browser_start_path(bool remote, const base::string_t& path);
    base::string_t browser_start_path(bool remote);

    void set_vpn_auto_config(bool on);
    bool vpn_auto_config();
    void set_vpn_address(vpn_address_t which, const vexnet::ip_address_t& address);
    vexnet::ip_address_t vpn_address(vpn_address_t which);

    void set_auto_keyboard(bool on);
    bool auto_keyboard() const { return auto_keyboard_.load(); }
    void set_show_keyboard(bool on);
    void set_night_mode(bool on);
    // The member, which a stored true turns on until set_night_mode(false).
    bool query_night_mode();
    // With remembering off the global key takes the choice instead.
    void set_suppress_keys(bool on);
    bool query_suppress_keys();
    bool query_lock_remote_account();

private:
    void compare_layouts();

    session_settings_t& settings_;
    base::config_store_t& store_;
    std::atomic<uint64_t> caps_{0};
    std::atomic<uint32_t> kbd_mode_{kbd_automatic};
    mutable std::mutex keyboard_lock_;
    uint32_t local_layout_ = no_layout;
    uint32_t remote_layout_ = no_layout;
    bool layouts_differ_ = false;
    std::atomic<bool> auto_keyboard_{true};
    std::atomic<bool> night_mode_{false};
};

}  // namespace session
