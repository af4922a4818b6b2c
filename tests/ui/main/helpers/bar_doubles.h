// tests/ui/main/helpers/bar_doubles.h: recording stand-ins for what the
// main bar reaches (the active session, the front end, the panel switch,
// the dropdown, the roster), each answering what its fields say and
// writing every call into one shared log.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ui/main/bar_interfaces.h"
#include "ui/main/main_bar.h"

namespace test {

using bar_log_t = std::vector<std::string>;

inline service::feature_state_t feature_bits(uint32_t bits) {
    service::feature_state_t state;
    state.assign_bits(bits);
    return state;
}

// Every getter answers its field; the defaults are those of a main window
// without an active session.
struct recording_session_t : ui::main::i_active_session_t {
    explicit recording_session_t(bar_log_t& shared) : log(shared) {}
    bar_log_t& log;
    void note(const std::string& call) { log.push_back(call); }
    void note(const std::string& call, uint64_t value) {
        log.push_back(call + "(" + std::to_string(value) + ")");
    }

    bool active = false;
    bool adaptive = false, adaptive_available = false;
    service::feature_state_t audio = feature_bits(0), block_input, clipboard, clipboard_files,
                             input, lock_desk, privacy, sas, restart, tcp_tunnel;
    bool split = false, follow_cursor = false, follow_focus = false, follow_focus_available = false;
    uint32_t cursor_mode = 0, keyboard = 0, quality = 1, view = 1, os_kind = 0;
    bool lossless_on = false, lossless_can = false, night = false, hotkeys = false;
    bool playback = false, restart_can = false, elevation_can = false, switch_can = false,
         tunnel_can = false, screenshot_can = false, vpn_can = false, unread_chat = false,
         recording_can = false, recording = false;

    bool has_active_session() const override { return active; }
    void adapt_resolution() override { note("adapt_resolution"); }
    bool adaptive_quality() const override { return adaptive; }
    bool adaptive_quality_available() const override { return adaptive_available; }
    void set_adaptive_quality(bool on) override { note("set_adaptive_quality", on); }
    service::feature_state_t audio_state() const override { return audio; }
    void set_audio(bool on) override { note("set_audio", on); }
    service::feature_state_t block_input_state() const override { return block_input; }
    void set_block_input(bool on) override { note("set_block_input", on); }
    service::feature_state_t clipboard_state() const override { return clipboard; }
    service::feature_state_t clipboard_files_state() const override { return clipboard_files; }
    bool clipboard_split() const override { return split; }
    void set_clipboard(bool on) override { note("set_clipboard", on); }
    void set_clipboard_files(bool on) override { note("set_clipboard_files", on); }
    service::feature_state_t input_state() const override { return input; }
    void set_input(bool on) override { note("set_input", on); }
    service::feature_state_t lock_desk_state() const override { return lock_desk; }
    void set_lock_desk(bool on) override { note("set_lock_desk", on); }
    service::feature_state_t privacy_state() const override { return privacy; }
    void set_privacy(bool on) override { note("set_privacy", on); }
    service::feature_state_t sas_state() const override { return sas; }
    service::feature_state_t restart_state() const override { return restart; }
    service::feature_state_t tcp_tunnel_state() const override { return tcp_tunnel; }
    bool follow_remote_cursor() const override { return follow_cursor; }
    bool follow_remote_focus() const override { return follow_focus; }
    bool follow_remote_focus_available() const override { return follow_focus_available; }
    void set_follow_remote_cursor(bool on) override { note("set_follow_remote_cursor", on); }
    void set_follow_remote_focus(bool on) override { note("set_follow_remote_focus", on); }
    uint32_t remote_cursor_mode() const override { return cursor_mode; }
    void set_remote_cursor_mode(uint32_t mode) override { note("set_remote_cursor_mode", mode); }
    uint32_t keyboard_mode() const override { return keyboard; }
    void set_keyboard_mode(uint32_t mode) override { note("set_keyboard_mode", mode); }
    bool lossless() const override { return lossless_on; }
    bool lossless_available() const override { return lossless_can; }
    void set_lossless(bool on) override { note("set_lossless", on); }
    bool night_mode() const override { return night; }
    void set_night_mode(bool on) override { note("set_night_mode", on); }
    uint32_t quality_preset() const override { return quality; }
    void set_quality_preset(uint32_t preset) override { note("set_quality_preset", preset); }
    bool transmit_hotkeys() const override { return hotkeys; }
    void set_transmit_hotkeys(bool on) override { note("set_transmit_hotkeys", on); }
    uint32_t view_mode() const override { return view; }
    void set_view_mode(uint32_t mode) override { note("set_view_mode", mode); }
    uint32_t peer_os_kind() const override { return os_kind; }
    bool is_playback() const override { return playback; }
    bool remote_restart_available() const override { return restart_can; }
    bool request_elevation_available() const override { return elevation_can; }
    bool switch_sides_available() const override { return switch_can; }
    bool tcp_tunnel_available() const override { return tunnel_can; }
    bool screenshot_available() const override { return screenshot_can; }
    bool vpn_available() const override { return vpn_can; }
    void send_ctrl_alt_del() override { note("send_ctrl_alt_del"); }
    void send_key(uint32_t code, bool pressed) override {
        note("send_key(" + std::to_string(code) + "," + (pressed ? "1" : "0") + ")");
    }
    void take_screenshot() override { note("take_screenshot"); }
    void open_vpn() override { note("open_vpn"); }
    void request_elevation() override { note("request_elevation"); }
    void switch_sides() override { note("switch_sides"); }
    void remote_restart() override { note("remote_restart"); }
    void open_tcp_tunnel() override { note("open_tcp_tunnel"); }
    bool has_unread_chat() const override { return unread_chat; }
    void show_chat(int32_t, int32_t) override { note("show_chat"); }
    void show_whiteboard() override { note("show_whiteboard"); }
    void hide_whiteboard() override { note("hide_whiteboard"); }
    bool recording_supported() const override { return recording_can; }
    bool is_recording() const override { return recording; }
    void toggle_recording() override {
        note("toggle_recording");
        recording = !recording;
    }
    void quit() override { note("quit"); }
    void set_password() override { note("set_password"); }
    void show_about() override { note("show_about"); }
    void show_address_book() override { note("show_address_book"); }
    void show_session_recordings() override { note("show_session_recordings"); }
    void show_settings_page(uint32_t page) override { note("show_settings_page", page); }
    void toggle_fullscreen(bool force) override { note("toggle_fullscreen", force); }
};

struct recording_frontend_t : ui::main::i_frontend_t {
    explicit recording_frontend_t(bar_log_t& shared) : log(shared) {}
    bar_log_t& log;
    bool session = false;
    bool vpn = true;
    // A connect leaves a session controller behind, as the front end does.
    bool connect_makes_session = true;
    void connect(const base::string_t& address, uint32_t kind, const base::string_t* password,
                 uint32_t flags, const std::vector<uint8_t>& data, const base::string_t& first,
                 const base::string_t& second) override {
        log.push_back("connect(" + std::string(address.c_str()) + "," + std::to_string(kind) +
                      (password ? ",password" : "") + "," + std::to_string(flags) + "," +
                      std::to_string(data.size()) + first.c_str() + second.c_str() + ")");
        if (connect_makes_session)
            session = true;
    }
    bool has_session() const override { return session; }
    void launch_frontend(const base::string_t& address, uint32_t mode) override {
        log.push_back("launch(" + std::string(address.c_str()) + "," + std::to_string(mode) + ")");
    }
    bool vpn_available() const override { return vpn; }
};

struct recording_panels_t : ui::main::i_panel_switch_t {
    explicit recording_panels_t(bar_log_t& shared) : log(shared) {}
    bar_log_t& log;
    bool session_tab = false;
    void show_panel(uint32_t kind, uint32_t page) override {
        log.push_back("show_panel(" + std::to_string(kind) + "," + std::to_string(page) + ")");
    }
    void close_panel(uint32_t kind) override {
        log.push_back("close_panel(" + std::to_string(kind) + ")");
    }
    bool has_session_tab() const override { return session_tab; }
};

struct recording_delegate_t : ui::main::i_bar_delegate_t {
    explicit recording_delegate_t(bar_log_t& shared) : log(shared) {}
    bar_log_t& log;
    void attach_session_to_popover() override { log.push_back("attach_session_to_popover"); }
    void close_session_popovers() override { log.push_back("close_session_popovers"); }
    void open_session_file_manager() override { log.push_back("open_session_file_manager"); }
    void add_address_book_entry() override { log.push_back("add_address_book_entry"); }
    void set_address_book_filter(const base::string_t& text) override {
        log.push_back("filter(" + std::string(text.c_str()) + ")");
    }
    void first_page() override { log.push_back("first_page"); }
    void previous_page() override { log.push_back("previous_page"); }
    void next_page() override { log.push_back("next_page"); }
    void last_page() override { log.push_back("last_page"); }
};

struct recording_popups_t : ui::main::i_popup_observer_t {
    explicit recording_popups_t(bar_log_t& shared) : log(shared) {}
    bar_log_t& log;
    void popup_shown() override { log.push_back("popup_shown"); }
    void popup_hidden() override { log.push_back("popup_hidden"); }
};

struct recording_dropdown_t : ui::main::i_address_dropdown_t {
    explicit recording_dropdown_t(bar_log_t& shared) : log(shared) {}
    bar_log_t& log;
    bool mapped = false;
    bool is_mapped() const override { return mapped; }
    void hide() override {
        mapped = false;
        log.push_back("dropdown_hide");
    }
    void show_or_update(GtkWidget*, const base::string_t& text, uint32_t flag,
                        bool session_mode) override {
        mapped = true;
        log.push_back("dropdown_show(" + std::string(text.c_str()) + "," + std::to_string(flag) +
                      "," + (session_mode ? "1" : "0") + ")");
    }
    void set_session(void* session) override { has_session = session != nullptr; }
    void set_online_states(const std::vector<std::pair<uint32_t, uint8_t>>& states) override {
        log.push_back("online_states(" + std::to_string(states.size()) + ")");
    }
    bool has_session = false;
};

// Recent sessions by their address text; favourites by address.
struct fake_roster_t : ui::main::roster_source_t {
    explicit fake_roster_t(bar_log_t& shared) : log(shared) {}
    bar_log_t& log;
    std::vector<abook::abook_item_t> items;
    std::set<std::string> favourite_addresses;
    void add(uint32_t client_id) {
        abook::abook_item_t item;
        item.client_id = client_id;
        items.push_back(item);
    }
    abook::abook_item_t find(const base::string_t& text) const override {
        for (const auto& item : items)
            if (item.address() == text)
                return item;
        return abook::abook_item_t();
    }
    bool is_favourite(const abook::abook_item_t& item) const override {
        return favourite_addresses.count(item.address().c_str()) != 0;
    }
    void toggle_favourite(const abook::abook_item_t& item) override {
        log.push_back("toggle_favourite(" + std::string(item.address().c_str()) + ")");
        const std::string key = item.address().c_str();
        if (!favourite_addresses.erase(key))
            favourite_addresses.insert(key);
    }
    std::vector<abook::abook_item_t> favourites() const override { return {}; }
    std::vector<abook::abook_item_t> recent() const override { return items; }
    void set_favourite(const abook::abook_item_t&, bool) override {}
    void remove_recent(const abook::abook_item_t&) override {}
    void rename(const abook::abook_item_t&, const base::string_t&) override {}
};

// Every double over one log, and the parts that hand them to a bar.
struct bar_doubles_t {
    bar_log_t log;
    recording_session_t session{log};
    recording_frontend_t frontend{log};
    recording_panels_t panels{log};
    recording_delegate_t delegate{log};
    recording_popups_t popups{log};
    recording_dropdown_t dropdown{log};
    fake_roster_t roster{log};
    ui::main::main_bar_parts_t parts() {
        ui::main::main_bar_parts_t p;
        p.session = &session;
        p.popups = &popups;
        p.delegate = &delegate;
        p.panels = &panels;
        p.frontend = &frontend;
        p.roster = &roster;
        p.dropdown = &dropdown;
        return p;
    }
};

}  // namespace test
