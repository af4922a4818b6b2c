// The editing operations of the profile store and the name rules.
#include <cstring>

#include "base/crypto/crypto.h"
#include "base/text/encoding.h"
#include "base/text/translation.h"
#include "service/admission/access_password.h"
#include "service/admission/profile_store.h"

namespace service {
namespace {

bool is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

base::string_t trimmed(const base::string_t& text) {
    const char* p = text.c_str();
    uint32_t begin = 0, end = text.length();
    while (begin < end && is_space(p[begin]))
        ++begin;
    while (end > begin && is_space(p[end - 1]))
        --end;
    return base::string_t::from_bytes(p + begin, end - begin);
}

bool starts_with(const base::string_t& text, const char* prefix) {
    return strncmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// The display names a new profile may not take.
const builtin_profile_t reserved_names[] = {
    profile_default,
    profile_full_access,
    profile_screen_sharing,
    profile_unattended_access,
    profile_previous_session,
    profile_custom_permissions,
    profile_session_invitation,
    profile_file_transfer,
};

name_check_result_t refused(const base::translation_table_t* translator, const char* key,
                            const base::string_t& fill = base::string_t()) {
    name_check_result_t result;
    result.ok = false;
    if (translator) {
        // The fill is user text: substituted, never used as a format.
        result.message = translator->lookup(key);
        result.message.replace_all("%s", fill);
    }
    return result;
}

const char* const profile_tails[] = {
    "enabled", "removed", "can_switch_profile", "show_in_accept_window", "pwd", "salt"};

}  // namespace

name_check_result_t permission_profile_store_t::check_new_name(
    const base::string_t& name, const base::translation_table_t* translator) {
    const base::string_t text = trimmed(name);
    base::string_t illegal;
    for (char ch : {':', ';', '=', '.', ','})
        if (memchr(text.c_str(), ch, text.length()))
            illegal.append(&ch, 1);
    bool exists = false;
    if (translator)
        for (builtin_profile_t which : reserved_names)
            exists = exists || profile_display_name(builtin_profile_id(which), translator) == text;
    bool removed = false;
    exists = exists || profile_exists(text, &removed);
    if (exists)
        return refused(translator, "qx.cfg.sec.perm.profile.error.already_exists");
    if (removed)
        return refused(translator, "qx.cfg.sec.perm.profile.error.removed");
    if (!illegal.empty())
        return refused(translator, "qx.cfg.sec.perm.profile.error.illegal_char", illegal);
    if (starts_with(text, "_"))
        return refused(translator, "qx.cfg.sec.perm.profile.error.must_not_start_with", "_");
    if (starts_with(text, "--"))
        return refused(translator, "qx.cfg.sec.perm.profile.error.must_not_start_with", "--");
    if (text.empty())
        return refused(translator, "qx.cfg.sec.perm.profile.error.empty");
    if (text.length() > 128)
        return refused(translator, "qx.cfg.sec.perm.profile.error.too_long");
    return name_check_result_t();
}

base::string_t permission_profile_store_t::new_profile_id() {
    config("new_profile_id");
    const base::string_list_t ids = list_ids(true, false, false);
    for (int attempt = 0; attempt < 512; ++attempt) {
        const uint64_t draw = random_ ? random_() : base::random_u64();
        const base::string_t candidate =
            base::string_t::format("%llX", static_cast<unsigned long long>(draw));
        bool taken = false;
        for (const base::string_t& id : ids)
            taken = taken || id == candidate;
        if (!taken)
            return candidate;
    }
    logger_.explode("no free profile id after 512 draws");
}

void permission_profile_store_t::create_profile(const base::string_t& name) {
    base::config_store_t& store = config("create_profile");
    if (read_u32("qx.security.permission_profiles.can_create") == 0)
        return;
    const base::string_t id = name == "_unattended_access" ? name : new_profile_id();
    (void)store.set_text(layer_system, profile_key(base::string_t(), "define.").append(id), name);
}

void permission_profile_store_t::rename_profile(const base::string_t& old_name,
                                                const base::string_t& new_name) {
    base::config_store_t& store = config("rename_profile");
    if (read_u32("qx.security.permission_profiles.can_create") == 0)
        return;
    if (!profile_exists(old_name) || !check_new_name(new_name, nullptr).ok)
        return;
    (void)store.set_text(layer_system,
                         profile_key(base::string_t(), "define.").append(profile_id(old_name)),
                         new_name);
}

bool permission_profile_store_t::remove_profile(const base::string_t& name) {
    base::config_store_t& store = config("remove_profile");
    if (!profile_exists(name)) {
        logger_.warning("no profile \"%s\" to remove", name.c_str());
        return false;
    }
    base::config_batch_t batch(store);
    const base::string_t id = profile_id(name);
    (void)store.unset(profile_key(base::string_t(), "define.").append(id));
    for (const char* group : {"permissions.", "changeable_in_accept_window."}) {
        for (uint32_t index : permission_edit_order) {
            base::string_t tail(group);
            tail.append(permission_name(index));
            (void)store.unset(profile_key(id, tail.c_str()));
        }
    }
    for (const char* tail : profile_tails)
        (void)store.unset(profile_key(id, tail));
    if (name == "_unattended_access") {
        (void)store.unset("qx.vexnet.pwd_hash");
        (void)store.unset("qx.vexnet.pwd_salt");
    }
    return true;
}

void permission_profile_store_t::set_permissions(const base::string_t& name,
                                                 const permission_profile_t& profile) {
    base::config_store_t& store = config("set_permissions");
    base::config_batch_t batch(store);
    permission_profile_t copy = profile;
    // Without input these mean nothing and must not linger granted.
    if (copy.permission_value(perm_input) == value_denied)
        for (uint32_t index :
             {perm_block_input, perm_sas, perm_lock_desk, perm_privacy_feature, perm_restart})
            copy.set_permission_value(index, value_denied);
    const base::string_t id = profile_id(name);
    for (uint32_t index : permission_edit_order) {
        base::string_t tail("permissions.");
        tail.append(permission_name(index));
        write_permission_value(store, profile_key(id, tail.c_str()), index, copy);
    }
    if (name == "_default")
        write_legacy_permission_flags(store, "", copy);
    else if (name == "_unattended_access")
        write_legacy_permission_flags(store, ".uaccess", copy);
}

void permission_profile_store_t::set_profile_enabled(const base::string_t& name,
                                                     const permission_profile_t& profile) {
    base::config_store_t& store = config("set_profile_enabled");
    if (profile.enabled_value() == value_undefined)
        return;
    (void)store.set_text(layer_system, profile_key(profile_id(name), "enabled"),
                         profile.enabled_value() == value_denied ? "0" : "1");
}

void permission_profile_store_t::set_profile_password(const base::string_t& name,
                                                      const base::string_t& password) {
    base::config_store_t& store = config("set_profile_password");
    if (verify_password(password))
        logger_.explode("a profile already has the password given for \"%s\"", name.c_str());
    base::config_batch_t batch(store);
    const base::string_t id = profile_id(name);
    const base::string_t pwd_key = profile_key(id, "pwd");
    const base::string_t salt_key = profile_key(id, "salt");
    const bool unattended = name == "_unattended_access";
    if (password.empty()) {
        (void)store.unset(pwd_key);
        (void)store.unset(salt_key);
        if (unattended) {
            (void)store.unset("qx.vexnet.pwd_hash");
            (void)store.unset("qx.vexnet.pwd_salt");
        }
        logger_.info("the password of \"%s\" was removed", name.c_str());
        return;
    }
    auto [hash, salt] = hash_password_text(password);
    bool written = store.set_text(layer_service, pwd_key, hash);
    written = store.set_text(layer_service, salt_key, salt) && written;
    if (unattended) {
        written = store.set_text(layer_service, "qx.vexnet.pwd_hash", hash) && written;
        written = store.set_text(layer_service, "qx.vexnet.pwd_salt", salt) && written;
    }
    hash.wipe();
    salt.wipe();
    if (!written) {
        logger_.error("the password of \"%s\" could not be written to service.conf", name.c_str());
        return;
    }
    // An older copy in system.conf would be readable by every local user.
    for (const base::string_t* key : {&pwd_key, &salt_key}) {
        base::string_t old;
        if (store.get_from(layer_system, *key, old, nullptr, nullptr) && !old.empty())
            (void)store.set_text(layer_system, *key, "");
        old.wipe();
    }
    logger_.info("the password of \"%s\" was set", name.c_str());
}

}  // namespace service
