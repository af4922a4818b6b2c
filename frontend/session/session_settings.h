// frontend/session/session_settings.h: the viewer's settings kept per
// remote client. Each setting is one list key "qx.session.<name>" in
// user.conf (layer 7) whose entries are "<client id>:<value>" joined by
// ";"; a client without an entry reads the setting's global fallback key.
//
// Values: unsigned 32-bit as "%u" (read also as "#" and hex), flags as
// "true"/"false" (read also "t", "f", 0, 1), addresses in the settings
// form of vexnet::ip_address_t, texts unchanged, folders with ":" stored
// as "*". A text holding ";" would split into entries of other clients:
// it is refused with a log line and nothing is written.
//
// An entry that does not convert answers the fallback and is logged once
// per key and text; it stays until the next write replaces it, so one bad
// entry never breaks every session with that peer. With
// "qx.session.remember_settings" off nothing is written, reads remove the
// client's entry (writing the key back only when there was one) and
// answer the fallback.
//
// Nothing is cached: every call reads the key's current text. Any thread;
// the store serialises its layers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "base/text/string.h"

namespace base {
class config_store_t;
}
namespace vexnet {
struct ip_address_t;
}

namespace session {

// The layer of user.conf, where per-client settings and tokens are written.
inline constexpr int32_t user_conf_layer = 7;

class session_settings_t {
public:
    // The store is borrowed and must outlive the settings.
    explicit session_settings_t(base::config_store_t& store);

    // The remote client whose entries the writes and the own reads name;
    // 0 until the session information arrives.
    void set_client_id(uint32_t id) { client_id_.store(id); }
    uint32_t client_id() const { return client_id_.load(); }
    // "%u" of the client ID.
    base::string_t own_client_text() const;

    bool remembers_session_settings();

    void store_session_u32(const char* key, uint32_t value);
    void store_session_bool(const char* key, bool value);
    void store_session_address(const char* key, const vexnet::ip_address_t& value);
    // Refused (false, logged) when the text holds ";".
    bool store_session_string(const char* key, const base::string_t& value);
    // A folder path: ":" is stored as "*".
    bool store_session_folder(const char* key, const base::string_t& path);

    uint32_t load_session_u32(const base::string_t& client, const char* fallback_key,
                              const char* key);
    uint32_t load_own_session_u32(const char* fallback_key, const char* key);
    bool load_session_bool(const base::string_t& client, const char* fallback_key, const char* key);
    bool load_own_session_bool(const char* fallback_key, const char* key);
    // The entry, else `fallback` (no fallback key is read).
    bool load_session_bool_or(const base::string_t& client, bool fallback, const char* key);
    vexnet::ip_address_t load_session_address(const base::string_t& client,
                                              const char* fallback_key, const char* key);
    base::string_t load_session_string(const base::string_t& client, const char* fallback_key,
                                       const char* key);
    // Every "*" read back as ":".
    base::string_t load_session_folder(const base::string_t& client, const char* fallback_key,
                                       const char* key);
    bool has_session_entry(const base::string_t& client, const char* key);
    bool has_own_session_entry(const char* key);

    // "true"/"t", "false"/"f", or a number (decimal, "#" hex) of 0 or 1;
    // anything else throws base::strconv_exception_t naming "bool".
    static bool parse_bool_strict(const base::string_t& text);

private:
    // The client's entry text. False when there is none or remembering is
    // off (the entry is then removed).
    bool entry(const base::string_t& client, const char* key, base::string_t& text);
    void write_entry(const char* key, const base::string_t& text);
    // Logs a bad entry the first time this key holds this text.
    void bad_entry(const char* key, const base::string_t& text, const char* type);

    base::config_store_t& store_;
    std::atomic<uint32_t> client_id_{0};
    std::mutex logged_lock_;
    std::set<std::string> logged_;
};

}  // namespace session
