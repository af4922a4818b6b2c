#include "service/admission/permission_profile.h"

#include <cstring>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"
#include "base/text/translation.h"
#include "service/admission/profile_store.h"

namespace service {
namespace {

struct builtin_row_t {
    const char* id;
    const char* key;
    const char* english;
};

const builtin_row_t builtin_rows[builtin_profile_count] = {
    {"_default", "qx.cfg.sec.perm.profile.names.default", "Default"},
    {"_full_access", "qx.cfg.sec.perm.profile.names.full_access", "Full Access"},
    {"_screen_sharing", "qx.cfg.sec.perm.profile.names.screen_sharing", "Screen Sharing"},
    {"_unattended_access", "qx.cfg.sec.perm.profile.names.unattended_access", "Unattended Access"},
    {"_previous_session", "qx.cfg.sec.perm.profile.names.previous_session", "Previous Session"},
    {"_custom_permissions", "qx.cfg.sec.perm.profile.names.custom_permissions",
     "Custom Permissions"},
    {"_scam_protection", "qx.cfg.sec.perm.profile.names.scam_protection", "Possible Scam Detected"},
    {"_session_invitation", "qx.cfg.sec.perm.profile.names.session_invitation",
     "Session Invitation"},
    {"_file_transfer", "qx.cfg.sec.perm.profile.names.file_transfer", "File Transfer"},
};

base::string_t translated(const builtin_row_t& row, const base::translation_table_t* translator) {
    return translator ? translator->lookup(row.key) : base::string_t(row.english);
}

// The 15 legacy flags in migration order, each with its permission index.
struct legacy_flag_t {
    const char* flag;
    uint32_t index;
};
const legacy_flag_t legacy_flags[15] = {
    {"hear_audio", perm_audio},
    {"control_input", perm_input},
    {"sync_clipbrd", perm_clipboard},
    {"clipboard.files", perm_clipboard_files},
    {"block_input", perm_block_input},
    {"restart", perm_restart},
    {"file_manager", perm_file_manager},
    {"lock_account", perm_lock_desk},
    {"sysinfo", perm_sysinfo},
    {"whiteboard", perm_whiteboard},
    {"tcp_tunnel", perm_tcp_tunnel},
    {"vpn", perm_vpn},
    {"user_pointer", perm_user_pointer},
    {"privacy_feature", perm_privacy_feature},
    {"record_session", perm_record_session},
};

// Scoped lookup of P.id.tail falling back to P.tail per layer.
bool scoped(const base::config_store_t& config, const base::string_t& id,
            const base::string_t& tail, base::string_t& value, bool& locked) {
    uint8_t cell = 0;
    if (!config.get_scoped(profile_key_prefix, id, tail, value, &cell))
        return false;
    locked = cell != 0;
    return true;
}

bool plain(const base::config_store_t& config, const base::string_t& key, base::string_t& value,
           bool& locked) {
    uint8_t cell = 0;
    if (!config.get_from(base::config_store_t::all_layers, key, value, &cell, nullptr))
        return false;
    locked = cell != 0;
    return true;
}

int32_t flag_value(const base::string_t& text) { return text_to_bool(text) ? 1 : 0; }

void write_value(base::config_store_t& config, const base::string_t& key, int32_t value) {
    if (value == value_undefined)
        return;
    (void)config.set_text(layer_system, key, value == value_denied ? "0" : "1");
}

void write_values(base::prot::data_writer_be_t& writer, const int32_t* values) {
    writer.write_u32(permission_count * 4);
    for (uint32_t i = 0; i < permission_count; ++i) {
        const uint32_t v = uint32_t(values[i]);
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        writer.write_bytes(le, 4);
    }
}

// The name's bytes exactly as written (the reader's text read would drop
// a trailing NUL, so a name would change on every round trip). A length
// beyond the bytes present fails before anything is allocated.
bool read_name(base::prot::data_reader_be_t& reader, base::string_t& name) {
    uint32_t length = 0;
    reader.read_u32(length);
    if (reader.failed() || length > reader.remaining())
        return false;
    name = base::string_t::from_bytes(reinterpret_cast<const char*>(reader.current()), length);
    return reader.skip(length);
}

bool read_values(base::prot::data_reader_be_t& reader, int32_t* values) {
    uint32_t length = 0;
    reader.read_u32(length);
    if (reader.failed() || length != permission_count * 4)
        return false;
    uint8_t raw[permission_count * 4];
    reader.read_bytes(raw, sizeof raw);
    if (reader.failed())
        return false;
    for (uint32_t i = 0; i < permission_count; ++i) {
        const uint8_t* p = raw + 4 * i;
        values[i] = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                            uint32_t(p[3]) << 24);
    }
    return true;
}

}  // namespace

const char* const profile_key_prefix = "qx.security.permission_profiles";

base::string_t profile_key(const base::string_t& id, const char* tail) {
    base::string_t key(profile_key_prefix);
    key.append(".");
    if (!id.empty()) {
        key.append(id);
        key.append(".");
    }
    key.append(tail);
    return key;
}

permission_values_t undefined_permission_values() {
    permission_values_t values;
    for (uint32_t i = 0; i < permission_count; ++i)
        values.append(uint32_t(value_undefined));
    return values;
}

permission_values_t permission_values_from_list(const uint32_t (&values)[permission_count]) {
    permission_values_t out = undefined_permission_values();
    for (uint32_t i = 0; i < permission_count; ++i)
        out[permission_edit_order[i]] = values[i];
    return out;
}

bool text_to_bool(const base::string_t& text) {
    bool value = false;
    if (!base::string_to_bool(text, value))
        throw base::strconv_exception_t(text, "bool");
    return value;
}

permission_profile_t::permission_profile_t() = default;

permission_profile_t permission_profile_t::make_undefined() {
    permission_profile_t p;
    for (uint32_t i = 0; i < permission_count; ++i)
        p.permissions_[i] = p.changeable_[i] = value_undefined;
    p.enabled_ = p.show_ = p.can_switch_ = value_undefined;
    return p;
}

permission_profile_t permission_profile_t::load(const base::config_store_t& config,
                                                const base::string_t& id) {
    permission_profile_t p;
    base::string_t text;
    bool locked = false;
    if (plain(config, profile_key(base::string_t(), "define.").append(id), text, locked)) {
        p.name_ = text;
        p.name_locked_ = locked;
    }
    if (id == "_unattended_access") {
        if (plain(config, "qx.vexnet.pwd_hash", text, locked)) {
            p.password_hash_ = text;
            p.password_hash_locked_ = locked;
            if (plain(config, "qx.vexnet.pwd_salt", text, locked)) {
                p.password_salt_ = text;
                p.password_salt_locked_ = locked;
            } else {
                // A digest without its salt can never be verified.
                p.password_hash_.clear();
                p.password_hash_locked_ = false;
            }
        }
    } else if (scoped(config, id, "pwd", text, locked)) {
        p.password_hash_ = text;
        p.password_hash_locked_ = locked;
        if (scoped(config, id, "salt", text, locked)) {
            p.password_salt_ = text;
            p.password_salt_locked_ = locked;
        }
    }
    for (uint32_t i = 0; i < permission_count; ++i) {
        const base::string_t word(permission_name(i));
        if (scoped(config, id, base::string_t("permissions.").append(word), text, locked)) {
            p.permissions_[i] = flag_value(text);
            p.permission_locked_[i] = locked;
        }
        if (scoped(config, id, base::string_t("changeable_in_accept_window.").append(word), text,
                   locked))
            p.changeable_[i] = flag_value(text);
    }
    if (scoped(config, id, "enabled", text, locked)) {
        p.enabled_ = flag_value(text);
        p.enabled_locked_ = locked;
    }
    if (scoped(config, id, "show_in_accept_window", text, locked)) {
        p.show_ = flag_value(text);
        p.show_locked_ = locked;
    }
    if (scoped(config, id, "can_switch_profile", text, locked)) {
        p.can_switch_ = flag_value(text);
        p.can_switch_locked_ = locked;
    }
    return p;
}

permission_profile_t permission_profile_t::make_scam_protection(
    const base::config_store_t& config) {
    permission_profile_t p;
    p.name_ = builtin_profile_id(profile_scam_protection);
    p.enabled_ = 1;
    base::string_t text;
    if (config.get_from(base::config_store_t::all_layers,
                        profile_key(base::string_t(), "can_switch_profile"), text, nullptr,
                        nullptr))
        p.can_switch_ = flag_value(text);
    for (uint32_t i = 0; i < permission_count; ++i) {
        base::string_t tail("changeable_in_accept_window.");
        tail.append(permission_name(i));
        if (config.get_from(base::config_store_t::all_layers,
                            profile_key(base::string_t(), tail.c_str()), text, nullptr, nullptr))
            p.changeable_[i] = flag_value(text);
    }
    return p;
}

permission_profile_t permission_profile_t::find(permission_profile_store_t& store,
                                                const base::string_t& name) {
    return store.load_profile(name);
}

bool permission_profile_t::get_permission(uint32_t index, bool* locked) const {
    if (locked)
        *locked = permission_locked_[index];
    return is_true(permissions_[index]);
}

std::vector<uint32_t> permission_profile_t::granted_permissions() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < permission_count; ++i)
        if (permissions_[i] == value_granted)
            out.push_back(i);
    return out;
}

base::string_t permission_profile_t::to_text() const {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    writer.write_string(name_);
    write_values(writer, permissions_);
    writer.write_u32(permission_count);
    for (bool locked : permission_locked_)
        writer.write_u8(locked ? 1 : 0);
    write_values(writer, changeable_);
    writer.write_u32(uint32_t(enabled_));
    writer.write_u32(uint32_t(show_));
    writer.write_u32(uint32_t(can_switch_));
    writer.write_u32(enabled_locked_ ? 1 : 0);
    writer.write_u32(show_locked_ ? 1 : 0);
    writer.write_u32(can_switch_locked_ ? 1 : 0);
    return base::to_hex(base::shared_buffer_t::from_bytes(bytes.read_pointer(), bytes.readable()));
}

bool permission_profile_t::from_text(const base::string_t& text) {
    const base::shared_buffer_t bytes = base::from_hex(text);
    if (!bytes.has_storage())
        return false;
    base::prot::data_reader_be_t reader(bytes);
    base::string_t name;
    if (!read_name(reader, name))
        return false;
    name_ = name;
    if (!read_values(reader, permissions_))
        return false;
    uint32_t length = 0;
    reader.read_u32(length);
    if (reader.failed() || length != permission_count)
        return false;
    uint8_t locked[permission_count];
    reader.read_bytes(locked, sizeof locked);
    if (reader.failed())
        return false;
    for (uint32_t i = 0; i < permission_count; ++i)
        permission_locked_[i] = locked[i] != 0;
    if (!read_values(reader, changeable_))
        return false;
    uint32_t flags[6] = {};
    for (uint32_t& f : flags)
        reader.read_u32(f);
    if (reader.failed())
        return false;
    enabled_ = int32_t(flags[0]);
    show_ = int32_t(flags[1]);
    can_switch_ = int32_t(flags[2]);
    enabled_locked_ = flags[3] != 0;
    show_locked_ = flags[4] != 0;
    can_switch_locked_ = flags[5] != 0;
    return true;
}

permission_profile_t permission_profile_t::decode(const base::string_t& text) {
    permission_profile_t p;
    if (!p.from_text(text))
        throw base::strconv_exception_t(text.length() > 64 ? text.substr(0, 64) : text,
                                        "app::permission_profile_t");
    return p;
}

const char* builtin_profile_id(builtin_profile_t which) {
    return which < builtin_profile_count ? builtin_rows[which].id : "";
}

bool is_classic_builtin_profile(const base::string_t& id) {
    for (uint32_t i = profile_default; i <= profile_unattended_access; ++i)
        if (id == builtin_rows[i].id)
            return true;
    return false;
}

base::string_t profile_display_name(const base::string_t& id,
                                    const base::translation_table_t* translator) {
    for (const builtin_row_t& row : builtin_rows)
        if (id == row.id)
            return translated(row, translator);
    return id;
}

base::string_t profile_id_from_display_name(const base::string_t& text,
                                            const base::translation_table_t* translator) {
    for (const builtin_row_t& row : builtin_rows)
        if (translated(row, translator) == text)
            return row.id;
    return text;
}

base::string_t resolve_profile_name(permission_profile_store_t& store, const base::string_t& id) {
    return store.resolve_name(id);
}

base::string_t permission_summary_text(const permission_profile_t& profile) {
    base::string_t text("\n\t");
    for (uint32_t i = 0; i < permission_count; ++i)
        text.append(base::string_t::format("%s%s", permission_display_name(i),
                                           profile.get_permission(i) ? ": Y;\n\t" : ": N;\n\t"));
    return text;
}

void migrate_legacy_permissions(base::config_store_t& config, int32_t write_layer,
                                int32_t read_layer) {
    if (read_layer == 0)
        read_layer = write_layer;
    base::config_batch_t batch(config);
    migrate_profile_flags(config, "", false, write_layer, read_layer, "_default");
    base::string_t hash, salt;
    const bool with_password =
        config.get_from(uint32_t(read_layer), "qx.vexnet.pwd_hash", hash, nullptr, nullptr) &&
        config.get_from(uint32_t(read_layer), "qx.vexnet.pwd_salt", salt, nullptr, nullptr) &&
        !hash.empty() && !salt.empty();
    hash.wipe();
    salt.wipe();
    migrate_profile_flags(config, ".uaccess", with_password, write_layer, read_layer,
                          "_unattended_access");
}

void migrate_profile_flags(base::config_store_t& config, const char* scope, bool with_password,
                           int32_t write_layer, int32_t read_layer, const base::string_t& id) {
    base::config_batch_t batch(config);
    for (const legacy_flag_t& f : legacy_flags) {
        const base::string_t from = base::string_t::format("qx.security%s.%s", scope, f.flag);
        base::string_t tail("permissions.");
        tail.append(permission_name(f.index));
        copy_setting_flag(config, write_layer, read_layer, from, profile_key(id, tail.c_str()));
    }
    if (with_password) {
        // The digest is a password equivalent: never into system.conf.
        const int32_t secret_layer = write_layer == layer_system ? layer_service : write_layer;
        copy_setting_text(config, secret_layer, read_layer, "qx.vexnet.pwd_hash",
                          profile_key(id, "pwd"));
        copy_setting_text(config, secret_layer, read_layer, "qx.vexnet.pwd_salt",
                          profile_key(id, "salt"));
    }
}

void copy_setting_flag(base::config_store_t& config, int32_t write_layer, int32_t read_layer,
                       const base::string_t& from, const base::string_t& to) {
    base::string_t text;
    if (!config.get_from(uint32_t(read_layer), from, text, nullptr, nullptr))
        return;
    (void)config.set_text(write_layer, to, text_to_bool(text) ? "1" : "0");
}

void copy_setting_text(base::config_store_t& config, int32_t write_layer, int32_t read_layer,
                       const base::string_t& from, const base::string_t& to) {
    base::string_t text;
    if (!config.get_from(uint32_t(read_layer), from, text, nullptr, nullptr))
        return;
    (void)config.set_text(write_layer, to, text);
    text.wipe();
}

void write_legacy_permission_flags(base::config_store_t& config, const char* scope,
                                   const permission_profile_t& profile) {
    base::config_batch_t batch(config);
    for (const legacy_flag_t& f : legacy_flags)
        (void)config.set_text(layer_system,
                              base::string_t::format("qx.security%s.%s", scope, f.flag),
                              profile.get_permission(f.index) ? "true" : "false");
}

void write_permission_value(base::config_store_t& config, const base::string_t& key, uint32_t index,
                            const permission_profile_t& profile) {
    write_value(config, key, profile.permission_value(index));
}

void write_changeable_value(base::config_store_t& config, const base::string_t& key, uint32_t index,
                            const permission_profile_t& profile) {
    write_value(config, key, profile.changeable_value(index));
}

}  // namespace service
