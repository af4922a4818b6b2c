// frontend/session/session_settings.cpp: per-client settings in list keys.
#include "frontend/session/session_settings.h"

#include "base/config/config_binding.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "vexnet/ip_address.h"

namespace session {
namespace {

constexpr const char* remember_key = "qx.session.remember_settings";

const base::logger_t& session_settings_logger() {
    static const base::logger_t logger("session.settings");
    return logger;
}

bool holds_char(const base::string_t& text, char c) {
    const char pattern[2] = {c, 0};
    return text.find(base::string_t(pattern)) >= 0;
}

}  // namespace

session_settings_t::session_settings_t(base::config_store_t& store) : store_(store) {}

base::string_t session_settings_t::own_client_text() const {
    return base::string_t::format("%u", client_id());
}

bool session_settings_t::remembers_session_settings() {
    base::config_entry_t remember(store_, user_conf_layer, remember_key);
    return remember.get_bool_all();
}

bool session_settings_t::parse_bool_strict(const base::string_t& text) {
    bool value = false;
    if (!base::string_to_bool(text, value))
        throw base::strconv_exception_t(text, "bool");
    return value;
}

void session_settings_t::write_entry(const char* key, const base::string_t& text) {
    if (!remembers_session_settings())
        return;
    base::config_list_t list(store_, user_conf_layer, key);
    (void)list.set(own_client_text(), text);
}

void session_settings_t::store_session_u32(const char* key, uint32_t value) {
    write_entry(key, base::string_t::format("%u", value));
}

void session_settings_t::store_session_bool(const char* key, bool value) {
    write_entry(key, value ? "true" : "false");
}

void session_settings_t::store_session_address(const char* key, const vexnet::ip_address_t& value) {
    write_entry(key, value.to_config_text());
}

bool session_settings_t::store_session_string(const char* key, const base::string_t& value) {
    if (holds_char(value, ';')) {
        // The list has no escape: the rest would read as other clients' entries.
        session_settings_logger().error("session setting %s: a value with \";\" is not stored",
                                        key);
        return false;
    }
    write_entry(key, value);
    return true;
}

bool session_settings_t::store_session_folder(const char* key, const base::string_t& path) {
    base::string_t stored = path;
    stored.replace_char(':', '*');
    return store_session_string(key, stored);
}

bool session_settings_t::entry(const base::string_t& client, const char* key,
                               base::string_t& text) {
    base::config_list_t list(store_, user_conf_layer, key);
    if (!remembers_session_settings()) {
        // Forget what was remembered; the file is written only if it changes.
        base::string_t old;
        if (list.get(client, old))
            list.remove(client);
        return false;
    }
    return list.get(client, text);
}

void session_settings_t::bad_entry(const char* key, const base::string_t& text, const char* type) {
    std::string id = std::string(key) + '\n' + text.c_str();
    {
        std::lock_guard<std::mutex> hold(logged_lock_);
        if (!logged_.insert(std::move(id)).second)
            return;
    }
    session_settings_logger().error(
        "session setting %s: entry \"%s\" is no %s, the global value is used", key, text.c_str(),
        type);
}

uint32_t session_settings_t::load_session_u32(const base::string_t& client,
                                              const char* fallback_key, const char* key) {
    base::string_t text;
    if (entry(client, key, text)) {
        uint32_t value = 0;
        if (base::string_to_u32(text, value))
            return value;
        bad_entry(key, text, "uint32_t");
    }
    base::config_value_t fallback(store_, fallback_key);
    return *fallback.load_u32(base::config_store_t::all_layers);
}

uint32_t session_settings_t::load_own_session_u32(const char* fallback_key, const char* key) {
    return load_session_u32(own_client_text(), fallback_key, key);
}

bool session_settings_t::load_session_bool(const base::string_t& client, const char* fallback_key,
                                           const char* key) {
    base::string_t text;
    if (entry(client, key, text)) {
        bool value = false;
        if (base::string_to_bool(text, value))
            return value;
        bad_entry(key, text, "bool");
    }
    base::config_entry_t fallback(store_, user_conf_layer, fallback_key);
    return fallback.get_bool_all();
}

bool session_settings_t::load_own_session_bool(const char* fallback_key, const char* key) {
    return load_session_bool(own_client_text(), fallback_key, key);
}

bool session_settings_t::load_session_bool_or(const base::string_t& client, bool fallback,
                                              const char* key) {
    base::string_t text;
    if (entry(client, key, text)) {
        bool value = false;
        if (base::string_to_bool(text, value))
            return value;
        bad_entry(key, text, "bool");
    }
    return fallback;
}

vexnet::ip_address_t session_settings_t::load_session_address(const base::string_t& client,
                                                              const char* fallback_key,
                                                              const char* key) {
    base::string_t text;
    if (entry(client, key, text)) {
        vexnet::ip_address_t value;
        if (vexnet::ip_address_t::parse_text(text, value))
            return value;
        bad_entry(key, text, "ip_address_t");
    }
    base::config_binding_t fallback(store_, user_conf_layer, fallback_key);
    const base::string_t global = fallback.load_string();
    try {
        return vexnet::ip_address_t::from_string(global);
    } catch (const base::strconv_exception_t&) {
        session_settings_logger().error("configuration key %s: \"%s\" is no address", fallback_key,
                                        global.c_str());
        throw;
    }
}

base::string_t session_settings_t::load_session_string(const base::string_t& client,
                                                       const char* fallback_key, const char* key) {
    base::string_t text;
    if (entry(client, key, text))
        return text;
    base::config_binding_t fallback(store_, user_conf_layer, fallback_key);
    return fallback.load_string();
}

base::string_t session_settings_t::load_session_folder(const base::string_t& client,
                                                       const char* fallback_key, const char* key) {
    base::string_t path = load_session_string(client, fallback_key, key);
    path.replace_char('*', ':');
    return path;
}

bool session_settings_t::has_session_entry(const base::string_t& client, const char* key) {
    if (!remembers_session_settings())
        return false;
    base::config_list_t list(store_, user_conf_layer, key);
    base::string_t text;
    return list.get(client, text);
}

bool session_settings_t::has_own_session_entry(const char* key) {
    return has_session_entry(own_client_text(), key);
}

}  // namespace session
