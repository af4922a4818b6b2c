// service/admission/permission_profile.h: one permission profile (17 permission
// values with their locked flags, the accept window's changeable values,
// the enabled, show and switch flags, an optional password digest), how
// it is read from the layered configuration, its text form, the built-in
// profile ids and display names, and the migration between the legacy
// per-permission flags (qx.security[.uaccess].FLAG) and the profile keys.
//
// Values are signed 32-bit: 0 denied/off, 1 granted/on, 2 undefined; a
// value is true when it is neither 0 nor 2. A record is a plain value.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/array.h"
#include "base/text/string.h"
#include "service/admission/permission_names.h"

namespace base {
class config_store_t;
class translation_table_t;
}  // namespace base

namespace service {

class permission_profile_store_t;

// Layer ids of the configuration that these primitives write or read.
enum config_layer_t : int32_t {
    layer_defaults = 1,   // built-in default table
    layer_system = 6,     // system.conf, readable by every local user
    layer_user = 7,       // user.conf
    layer_service = 8,    // service.conf, 0600: digests, salts, keys
    layer_profiles = 12,  // built-in profile definitions (locked)
};

// "qx.security.permission_profiles", the group of every profile key.
extern const char* const profile_key_prefix;
// profile_key_prefix "." id "." tail; without id, the shared key.
base::string_t profile_key(const base::string_t& id, const char* tail);

constexpr int32_t value_denied = 0;
constexpr int32_t value_granted = 1;
constexpr int32_t value_undefined = 2;

class permission_profile_t {
public:
    // Empty texts, every value 0, nothing locked.
    permission_profile_t();
    // Every permission, changeable and flag value 2.
    static permission_profile_t make_undefined();
    // The profile `id` as the configuration gives it: own keys falling back
    // per layer to the shared ones, locked flags from the layers; values no
    // layer holds stay 0. A flag text that is not a flag throws
    // base::strconv_exception_t ("bool").
    static permission_profile_t load(const base::config_store_t& config, const base::string_t& id);
    // "_scam_protection": enabled, nothing granted, not shown; switch and
    // changeable values from the shared keys. Throws as load does.
    static permission_profile_t make_scam_protection(const base::config_store_t& config);
    // The store's lookup by name (the name the other layers call it by).
    static permission_profile_t find(permission_profile_store_t& store, const base::string_t& name);

    const base::string_t& name() const { return name_; }
    void set_name(const base::string_t& name) { name_ = name; }
    bool name_locked() const { return name_locked_; }

    base::string_t password_hash() const { return password_hash_; }
    base::string_t password_salt() const { return password_salt_; }
    void set_password_hash(const base::string_t& hex) { password_hash_ = hex; }
    void set_password_salt(const base::string_t& hex) { password_salt_ = hex; }
    bool has_password_hash() const { return !password_hash_.empty(); }
    bool password_locked() const { return password_hash_locked_ || password_salt_locked_; }

    // Index 0..16 (callers never pass others).
    bool get_permission(uint32_t index, bool* locked = nullptr) const;
    void set_permission(uint32_t index, bool on) { permissions_[index] = on ? 1 : 0; }
    bool has_permission_value(uint32_t index) const { return permissions_[index] != 2; }
    bool permission_locked(uint32_t index) const { return permission_locked_[index]; }
    bool is_changeable(uint32_t index) const { return is_true(changeable_[index]); }
    void set_changeable(uint32_t index, bool on) { changeable_[index] = on ? 1 : 0; }
    bool has_changeable_value(uint32_t index) const { return changeable_[index] != 2; }

    bool is_enabled() const { return is_true(enabled_); }
    void set_enabled(bool on) { enabled_ = on ? 1 : 0; }
    bool has_enabled_value() const { return enabled_ != 2; }
    bool enabled_locked() const { return enabled_locked_; }
    bool shows_in_accept_window() const { return is_true(show_); }
    void set_show_in_accept_window(bool on) { show_ = on ? 1 : 0; }
    bool has_show_value() const { return show_ != 2; }
    bool show_locked() const { return show_locked_; }
    bool can_switch_profile() const { return is_true(can_switch_); }
    void set_can_switch_profile(bool on) { can_switch_ = on ? 1 : 0; }
    bool has_can_switch_value() const { return can_switch_ != 2; }
    bool can_switch_locked() const { return can_switch_locked_; }

    // The raw values (0, 1 or 2).
    int32_t permission_value(uint32_t index) const { return permissions_[index]; }
    int32_t changeable_value(uint32_t index) const { return changeable_[index]; }
    int32_t enabled_value() const { return enabled_; }
    int32_t show_value() const { return show_; }
    int32_t can_switch_value() const { return can_switch_; }
    void set_permission_value(uint32_t index, int32_t value) { permissions_[index] = value; }

    // Indices whose value is exactly 1, ascending.
    std::vector<uint32_t> granted_permissions() const;

    // Lower-case hex of a big-endian stream: name, 68 bytes of permission
    // values (each little-endian), 17 locked bytes, 68 bytes of changeable
    // values, six u32 flags. Passwords and name_locked are not in it.
    base::string_t to_text() const;
    // False on malformed hex, a short stream or block lengths other than
    // 68, 17, 68 (the record may then be partly filled). Lengths are
    // checked against the bytes present before anything is copied.
    [[nodiscard]] bool from_text(const base::string_t& text);
    // from_text, else base::strconv_exception_t ("app::permission_profile_t").
    static permission_profile_t decode(const base::string_t& text);

private:
    static bool is_true(int32_t value) { return value != 0 && value != 2; }

    base::string_t name_;
    bool name_locked_ = false;
    base::string_t password_hash_;
    bool password_hash_locked_ = false;
    base::string_t password_salt_;
    bool password_salt_locked_ = false;
    int32_t permissions_[permission_count] = {};
    bool permission_locked_[permission_count] = {};
    int32_t changeable_[permission_count] = {};
    int32_t enabled_ = 0;
    bool enabled_locked_ = false;
    int32_t show_ = 0;
    bool show_locked_ = false;
    int32_t can_switch_ = 0;
    bool can_switch_locked_ = false;
};

// 17 values in permission index order.
using permission_values_t = base::array_t<uint32_t>;
// Every value 2.
permission_values_t undefined_permission_values();
// From 17 values in the order audio, input, clipboard, clipboard_files,
// block_input, sas, restart, file_manager, lock_desk, sysinfo, whiteboard,
// tcp_tunnel, vpn, user_pointer, privacy_feature, record_session,
// modify_forbidden_windows.
permission_values_t permission_values_from_list(const uint32_t (&values)[permission_count]);

// The common flag conversion: base::string_to_bool, else
// base::strconv_exception_t ("bool").
bool text_to_bool(const base::string_t& text);

// --- Built-in profiles.
enum builtin_profile_t : uint32_t {
    profile_default,
    profile_full_access,
    profile_screen_sharing,
    profile_unattended_access,
    profile_previous_session,
    profile_custom_permissions,
    profile_scam_protection,
    profile_session_invitation,
    profile_file_transfer,
    builtin_profile_count,
};
const char* builtin_profile_id(builtin_profile_t which);
// The four profiles of the built-in definitions table.
bool is_classic_builtin_profile(const base::string_t& id);
// The translated display name of a built-in id; any other id unchanged.
// Without a translator the English text.
base::string_t profile_display_name(const base::string_t& id,
                                    const base::translation_table_t* translator);
// The id whose translated display name equals `text`, else `text`.
base::string_t profile_id_from_display_name(const base::string_t& text,
                                            const base::translation_table_t* translator);
// The name the store gives `id` (explodes for an id nobody bears).
base::string_t resolve_profile_name(permission_profile_store_t& store, const base::string_t& id);
// "\n\t" then "<display name>: Y;\n\t" or ": N;\n\t" per permission.
base::string_t permission_summary_text(const permission_profile_t& profile);

// --- Legacy flags and migration. Writes go into `write_layer`; a copied
// password pair goes into service.conf when the write layer is system.conf
// (a digest is a password equivalent and system.conf is world-readable).

// The two profiles "_default" (qx.security.FLAG) and "_unattended_access"
// (qx.security.uaccess.FLAG, with the access password when both its keys
// are non-empty in the read layer), in one change batch. `read_layer` 0
// reads `write_layer`. A flag that is not a flag throws
// base::strconv_exception_t ("bool"); writes made stay.
void migrate_legacy_permissions(base::config_store_t& config, int32_t write_layer,
                                int32_t read_layer = 0);
void migrate_profile_flags(base::config_store_t& config, const char* scope, bool with_password,
                           int32_t write_layer, int32_t read_layer, const base::string_t& id);
// The legacy flag `from` of the read layer alone, as "1"/"0" under `to`.
void copy_setting_flag(base::config_store_t& config, int32_t write_layer, int32_t read_layer,
                       const base::string_t& from, const base::string_t& to);
// The text of `from` in the read layer alone, unchanged under `to`.
void copy_setting_text(base::config_store_t& config, int32_t write_layer, int32_t read_layer,
                       const base::string_t& from, const base::string_t& to);
// qx.security<scope>.FLAG = "true"/"false" in system.conf for the 15 flags.
void write_legacy_permission_flags(base::config_store_t& config, const char* scope,
                                   const permission_profile_t& profile);
// "0" or "1" into system.conf; nothing for an undefined value.
void write_permission_value(base::config_store_t& config, const base::string_t& key, uint32_t index,
                            const permission_profile_t& profile);
void write_changeable_value(base::config_store_t& config, const base::string_t& key, uint32_t index,
                            const permission_profile_t& profile);

}  // namespace service

namespace app {
// The name the rest of the system knows the record by.
using permission_profile_t = service::permission_profile_t;
}  // namespace app
