// frontend/session/session_preferences.cpp: the per-peer session choices.
#include "frontend/session/session_preferences.h"

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "frontend/session/session_features.h"
#include "frontend/session/session_settings.h"
#include "input/layout_ids.h"
#include "vexnet/ip_address.h"

namespace session {
namespace {

const base::logger_t& session_preferences_logger() {
    static const base::logger_t logger("session.frontend");
    return logger;
}

struct vpn_key_t {
    const char* key;
    const char* fallback;
};
constexpr vpn_key_t vpn_keys[] = {
    {"qx.session.vpn_start_ip", "qx.vpn.start_ip"},
    {"qx.session.vpn_client_ip", "qx.vpn.client_ip"},
    {"qx.session.vpn_server_ip", "qx.vpn.server_ip"},
    {"qx.session.vpn_default_netmask", "qx.vpn.default_netmask"},
};

constexpr uint32_t sort_descending_bit = 0x20;

}  // namespace

session_preferences_t::session_preferences_t(session_settings_t& settings,
                                             base::config_store_t& store)
    : settings_(settings), store_(store) {}

bool session_preferences_t::peer_takes_translated_keys() const {
    const uint64_t caps = caps_.load();
    return (caps >> cap_keyboard2 & 1) && (caps >> cap_keyboard_unicode & 1);
}

void session_preferences_t::set_keyboard_mode(uint32_t mode) {
    if (!peer_takes_translated_keys())
        mode = kbd_automatic;
    kbd_mode_ = mode;
    settings_.store_session_u32("qx.session.kbd_mode", mode);
}

bool session_preferences_t::translates_keys() const {
    if (!peer_takes_translated_keys())
        return false;
    switch (kbd_mode_.load()) {
    case kbd_as_is: return false;
    case kbd_translated: return true;
    default: {
        std::lock_guard<std::mutex> hold(keyboard_lock_);
        return layouts_differ_;
    }
    }
}

bool session_preferences_t::set_remote_keyboard_layout(uint32_t id) {
    std::lock_guard<std::mutex> hold(keyboard_lock_);
    if (id == remote_layout_)
        return false;
    remote_layout_ = id;
    compare_layouts();
    return true;
}

bool session_preferences_t::set_local_keyboard_layout(uint32_t id) {
    std::lock_guard<std::mutex> hold(keyboard_lock_);
    if (id == local_layout_)
        return false;
    local_layout_ = id;
    compare_layouts();
    return true;
}

uint32_t session_preferences_t::remote_keyboard_layout() const {
    std::lock_guard<std::mutex> hold(keyboard_lock_);
    return remote_layout_;
}

void session_preferences_t::compare_layouts() {
    // Until both ends reported, the last verdict stands.
    if (local_layout_ == no_layout || remote_layout_ == no_layout)
        return;
    const base::logger_t& log = session_preferences_logger();
    if (local_layout_ == remote_layout_ && local_layout_ != 0) {
        log.info("both ends use layout %s (keyboard mode %u)", input::layout_name(local_layout_),
                 kbd_mode_.load());
        layouts_differ_ = false;
    } else {
        log.info("local layout %s, remote layout %s (keyboard mode %u)",
                 input::layout_name(local_layout_), input::layout_name(remote_layout_),
                 kbd_mode_.load());
        layouts_differ_ = true;
    }
}

void session_preferences_t::set_file_sort_order(uint32_t column, bool remote, bool descending) {
    settings_.store_session_u32(
        remote ? "qx.session.remote_file_sort_order" : "qx.session.local_file_sort_order",
        column | (descending ? sort_descending_bit : 0));
}

uint32_t session_preferences_t::file_sort_order(bool remote, bool& descending) {
    const uint32_t code = remote
                              ? settings_.load_own_session_u32("qx.files.remote_file_sort_order",
                                                               "qx.session.remote_file_sort_order")
                              : settings_.load_own_session_u32("qx.files.local_file_sort_order",
                                                               "qx.session.local_file_sort_order");
    descending = code & sort_descending_bit;
    return code & 0x0f;
}

bool session_preferences_t::set_browser_start_path(bool remote, const base::string_t& path) {
    return settings_.store_session_folder(
        remote ? "qx.session.remote_browser_start_path" : "qx.session.local_browser_start_path",
        path);
}

base::string_t session_preferences_t::browser_start_path(bool remote) {
    const base::string_t own = settings_.own_client_text();
    return remote ? settings_.load_session_folder(own, "qx.files.remote_browser_start_path",
                                                  "qx.session.remote_browser_start_path")
                  : settings_.load_session_folder(own, "qx.files.local_browser_start_path",
                                                  "qx.session.local_browser_start_path");
}

void session_preferences_t::set_vpn_auto_config(bool on) {
    settings_.store_session_bool("qx.session.vpn_auto_config", on);
}

bool session_preferences_t::vpn_auto_config() {
    return settings_.load_own_session_bool("qx.vpn.auto_config", "qx.session.vpn_auto_config");
}

void session_preferences_t::set_vpn_address(vpn_address_t which,
                                            const vexnet::ip_address_t& address) {
    settings_.store_session_address(vpn_keys[which].key, address);
}

vexnet::ip_address_t session_preferences_t::vpn_address(vpn_address_t which) {
    return settings_.load_session_address(settings_.own_client_text(), vpn_keys[which].fallback,
                                          vpn_keys[which].key);
}

void session_preferences_t::set_auto_keyboard(bool on) {
    auto_keyboard_ = on;
    settings_.store_session_bool("qx.session.auto_keyboard", on);
}

void session_preferences_t::set_show_keyboard(bool on) {
    settings_.store_session_bool("qx.session.show_keyboard", on);
}

void session_preferences_t::set_night_mode(bool on) {
    night_mode_ = on;
    settings_.store_session_bool("qx.session.night_mode", on);
}

bool session_preferences_t::query_night_mode() {
    if (settings_.load_own_session_bool("qx.image.night_mode", "qx.session.night_mode"))
        night_mode_ = true;
    return night_mode_.load();
}

void session_preferences_t::set_suppress_keys(bool on) {
    if (settings_.remembers_session_settings())
        settings_.store_session_bool("qx.session.suppress_keys", on);
    else if (!store_.set_text(user_conf_layer, "qx.image.suppress_keys", on ? "true" : "false"))
        session_preferences_logger().error("cannot write qx.image.suppress_keys");
}

bool session_preferences_t::query_suppress_keys() {
    return settings_.load_own_session_bool("qx.image.suppress_keys", "qx.session.suppress_keys");
}

bool session_preferences_t::query_lock_remote_account() {
    return settings_.load_own_session_bool("qx.security.sess.lock_remote_account",
                                           "qx.session.lock_remote_account");
}

}  // namespace session
