// ui/main/bar_interfaces.h: what the main bar and its menus ask of the
// main window and the front end. The main window (or, in tests, a
// recording double) implements them; the bar only forwards. All calls on
// the GTK main thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "abook/records.h"
#include "base/text/string.h"
#include "service/admission/feature_state.h"

typedef struct _GtkWidget GtkWidget;

namespace ui::main {

// The session shown in the active tab. Without an active session (or
// before its controller exists) every getter answers the default named on
// its line and every other call does nothing.
class i_active_session_t {
public:
    virtual ~i_active_session_t() = default;

    virtual bool has_active_session() const = 0;  // false
    virtual void adapt_resolution() = 0;
    virtual bool adaptive_quality() const = 0;            // false
    virtual bool adaptive_quality_available() const = 0;  // false
    virtual void set_adaptive_quality(bool on) = 0;
    // Supported only (the default feature_state_t) unless noted.
    virtual service::feature_state_t audio_state() const = 0;  // bits 0
    virtual void set_audio(bool on) = 0;
    virtual service::feature_state_t block_input_state() const = 0;
    virtual void set_block_input(bool on) = 0;
    virtual service::feature_state_t clipboard_state() const = 0;
    virtual service::feature_state_t clipboard_files_state() const = 0;
    virtual bool clipboard_split() const = 0;  // false
    virtual void set_clipboard(bool on) = 0;
    virtual void set_clipboard_files(bool on) = 0;
    virtual service::feature_state_t input_state() const = 0;
    virtual void set_input(bool on) = 0;
    virtual service::feature_state_t lock_desk_state() const = 0;
    virtual void set_lock_desk(bool on) = 0;
    virtual service::feature_state_t privacy_state() const = 0;
    virtual void set_privacy(bool on) = 0;
    virtual service::feature_state_t sas_state() const = 0;
    virtual service::feature_state_t restart_state() const = 0;
    virtual service::feature_state_t tcp_tunnel_state() const = 0;
    // The bar shows its whiteboard button only while this is supported
    // and allowed.
    virtual service::feature_state_t whiteboard_state() const { return {}; }
    virtual bool follow_remote_cursor() const = 0;           // false
    virtual bool follow_remote_focus() const = 0;            // false
    virtual bool follow_remote_focus_available() const = 0;  // false
    virtual void set_follow_remote_cursor(bool on) = 0;
    virtual void set_follow_remote_focus(bool on) = 0;
    // 0 disabled, 1 shown, 2 shown on movement; 0.
    virtual uint32_t remote_cursor_mode() const = 0;
    virtual void set_remote_cursor_mode(uint32_t mode) = 0;
    // 0 auto, 1 remote, 2 local; 0.
    virtual uint32_t keyboard_mode() const = 0;
    virtual void set_keyboard_mode(uint32_t mode) = 0;
    virtual bool lossless() const = 0;            // false
    virtual bool lossless_available() const = 0;  // false
    virtual void set_lossless(bool on) = 0;
    virtual bool night_mode() const = 0;  // false
    virtual void set_night_mode(bool on) = 0;
    // 0 best, 1 balanced, 2 speed; 1.
    virtual uint32_t quality_preset() const = 0;
    virtual void set_quality_preset(uint32_t preset) = 0;
    virtual bool transmit_hotkeys() const = 0;  // false
    virtual void set_transmit_hotkeys(bool on) = 0;
    // 0 original, 1 stretch, 2 shrink; 1.
    virtual uint32_t view_mode() const = 0;
    virtual void set_view_mode(uint32_t mode) = 0;
    virtual uint32_t peer_os_kind() const = 0;  // 0; 6 is Android
    virtual bool is_playback() const = 0;       // false
    virtual bool remote_restart_available() const = 0;
    virtual bool request_elevation_available() const = 0;
    virtual bool switch_sides_available() const = 0;
    virtual bool tcp_tunnel_available() const = 0;
    virtual bool screenshot_available() const = 0;
    virtual bool vpn_available() const = 0;
    virtual void send_ctrl_alt_del() = 0;
    // An "op_key" event with `code`, a release when `pressed` is false.
    virtual void send_key(uint32_t code, bool pressed) = 0;
    virtual void take_screenshot() = 0;
    virtual void open_vpn() = 0;
    virtual void request_elevation() = 0;
    virtual void switch_sides() = 0;
    virtual void remote_restart() = 0;
    virtual void open_tcp_tunnel() = 0;
    virtual bool has_unread_chat() const = 0;
    // Opens the session's chat popup with its top left corner at (x, y) of
    // the screen (under the bar's chat button).
    virtual void show_chat(int32_t x, int32_t y) = 0;
    virtual void show_whiteboard() = 0;
    virtual void hide_whiteboard() = 0;
    virtual bool recording_supported() const = 0;
    virtual bool is_recording() const = 0;
    virtual void toggle_recording() = 0;
    virtual void quit() = 0;
    virtual void set_password() = 0;
    virtual void show_about() = 0;
    virtual void show_address_book() = 0;
    virtual void show_session_recordings() = 0;
    virtual void show_settings_page(uint32_t page) = 0;
    virtual void toggle_fullscreen(bool force) = 0;
};

// Told when a popup of the bar opens or closes, so the active session
// window stops and resumes grabbing the keyboard.
class i_popup_observer_t {
public:
    virtual ~i_popup_observer_t() = default;
    virtual void popup_shown() = 0;
    virtual void popup_hidden() = 0;
};

// Address-book panel and active-session services of the main window.
class i_bar_delegate_t {
public:
    virtual ~i_bar_delegate_t() = default;
    virtual void attach_session_to_popover() = 0;
    // The session the popovers show has ended: they close, since nothing
    // they show or offer holds any more.
    virtual void close_session_popovers() {}
    virtual void open_session_file_manager() = 0;
    virtual void add_address_book_entry() = 0;
    virtual void set_address_book_filter(const base::string_t& text) = 0;
    virtual void first_page() = 0;
    virtual void previous_page() = 0;
    virtual void next_page() = 0;
    virtual void last_page() = 0;
};

// Panel kinds of the main window's notebook.
enum panel_kind_t : uint32_t {
    panel_connect = 0,
    panel_welcome = 3,
    panel_alias = 4,
    panel_settings = 5,
    panel_notices = 6,
    panel_address_book = 8,
    panel_recordings = 9,
    panel_session = 10,
};

// The usage event's category of a shown panel or view.
constexpr uint16_t usage_panel_shown = 0x0203;
// A panel's name in usage events; null for a kind without a panel.
constexpr const char* panel_usage_name(uint32_t kind) {
    switch (kind) {
    case panel_connect: return "connect_panel";
    case panel_welcome: return "welcome_panel";
    case panel_alias: return "claim_alias_panel";
    case panel_settings: return "settings_panel";
    case panel_notices: return "foss_panel";
    case panel_address_book: return "address_book_panel";
    case panel_recordings: return "playback_browser_panel";
    case panel_session: return "session_page";
    default: return nullptr;
    }
}

// The main window's notebook of panels.
class i_panel_switch_t {
public:
    virtual ~i_panel_switch_t() = default;
    virtual void show_panel(uint32_t kind, uint32_t page) = 0;
    virtual void close_panel(uint32_t kind) = 0;
    virtual bool has_session_tab() const = 0;
};

// The menus the session box and the main-menu button pop up.
enum class bar_menu_t : uint32_t { actions, keyboard, display, permissions, application, count };

// A menu of the bar: it recomputes its entries and pops up under
// `anchor` (or does nothing, e.g. without an active-session interface).
class i_bar_menu_t {
public:
    virtual ~i_bar_menu_t() = default;
    virtual void popup(GtkWidget* anchor) = 0;
    // The GtkMenu, owned by the menu object; null before it is built.
    virtual GtkWidget* menu_widget() = 0;
};

// Session kinds of the front end's connect.
enum session_kind_t : uint32_t {
    session_kind_file_transfer = 10,
    session_kind_remote = 125,
    session_kind_vpn = 200,
};

// The front end's connect, its session and process launcher.
class i_frontend_t {
public:
    virtual ~i_frontend_t() = default;
    // `address` as the user typed it: cleaning, parsing and reporting
    // errors are the front end's.
    virtual void connect(const base::string_t& address, uint32_t kind,
                         const base::string_t* password, uint32_t flags,
                         const std::vector<uint8_t>& data, const base::string_t& first,
                         const base::string_t& second) = 0;
    virtual bool has_session() const = 0;
    // A further front-end process: mode 0 "--frontend", 1 "--file-transfer".
    virtual void launch_frontend(const base::string_t& address, uint32_t mode) = 0;
    virtual bool vpn_available() const = 0;
};

// The address dropdown below the entry, null until it is built into
// this program (its calls are then skipped).
class i_address_dropdown_t {
public:
    virtual ~i_address_dropdown_t() = default;
    virtual bool is_mapped() const = 0;
    virtual void hide() = 0;
    // Refilters when mapped, else attaches below `anchor` and fills.
    virtual void show_or_update(GtkWidget* anchor, const base::string_t& text, uint32_t flag,
                                bool session_mode) = 0;
    // The main window's session interface in a session tab, else null.
    virtual void set_session(void* session) = 0;
    // Marks its rows by client ID.
    virtual void set_online_states(const std::vector<std::pair<uint32_t, uint8_t>>& states) = 0;
};

// The recent sessions and favourites the bar's star reads and changes.
class roster_source_t {
public:
    virtual ~roster_source_t() = default;
    // The recent session under `text`; an item without an address when
    // none matches.
    virtual abook::abook_item_t find(const base::string_t& text) const = 0;
    virtual bool is_favourite(const abook::abook_item_t& item) const = 0;
    virtual void toggle_favourite(const abook::abook_item_t& item) = 0;
    virtual std::vector<abook::abook_item_t> favourites() const = 0;
    virtual std::vector<abook::abook_item_t> recent() const = 0;
    virtual void set_favourite(const abook::abook_item_t& item, bool on) = 0;
    virtual void remove_recent(const abook::abook_item_t& item) = 0;
    virtual void rename(const abook::abook_item_t& item, const base::string_t& name) = 0;
};

}  // namespace ui::main
