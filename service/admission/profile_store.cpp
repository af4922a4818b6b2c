#include "service/admission/profile_store.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "base/errors/exception.h"
#include "base/text/encoding.h"
#include "service/admission/access_password.h"

namespace service {
namespace {

const char* const base_ids[4] = {"_default", "_screen_sharing", "_full_access",
                                 "_unattended_access"};
const char* const scam_id = "_scam_protection";

base::string_t define_prefix() { return profile_key(base::string_t(), "define."); }

// Lenient flag: false when the text is no flag.
bool lenient_flag(const base::string_t& text, bool& value) {
    return base::string_to_bool(text, value);
}

bool texts_equal_ct(const base::string_t& a, const base::string_t& b) {
    if (a.empty() || a.length() != b.length())
        return false;
    return CRYPTO_memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

}  // namespace

profile_change_observer_t::~profile_change_observer_t() = default;

permission_profile_store_t::permission_profile_store_t(base::config_store_t* config,
                                                       profile_change_observer_t* observer)
    : config_(config), lists_(config), logger_("profiles"), observer_(observer) {
    if (config_)
        config_->watch_keys(base::string_t(profile_key_prefix).append(".*"), this);
}

permission_profile_store_t::~permission_profile_store_t() {
    if (config_)
        config_->unwatch_keys(this);
}

void permission_profile_store_t::on_key_changed(const base::string_t& key, int32_t layer) {
    if (observer_)
        observer_->on_profiles_changed(key, layer);
}

base::config_store_t& permission_profile_store_t::config(const char* operation) const {
    if (!config_)
        logger_.explode("%s on a detached profile store", operation);
    return *config_;
}

bool permission_profile_store_t::scoped_text(const base::string_t& id, const char* tail,
                                             base::string_t& value, uint8_t* locked) const {
    return config_->get_scoped(profile_key_prefix, id, tail, value, locked);
}

bool permission_profile_store_t::filtered(const base::string_t& id, const char* tail,
                                          bool hide_when) const {
    base::string_t text;
    if (!scoped_text(id, tail, text))
        return false;
    bool value = false;
    return !lenient_flag(text, value) || value == hide_when;
}

uint32_t permission_profile_store_t::read_u32(const char* key) const {
    base::config_value_t value(*lists_, key);
    return *value.load_u32();
}

base::string_t permission_profile_store_t::list_text(const char* key) const {
    base::string_t text;
    if (!lists_->get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr))
        logger_.explode("no value for the configuration key %s", key);
    return text;
}

void permission_profile_store_t::write_list(const char* key, const base::config_pairs_t& pairs) {
    (void)lists_->set_text(layer_user, key, base::config_list_format(pairs));
}

base::string_list_t permission_profile_store_t::list_ids(bool include_disabled, bool only_shown,
                                                         bool include_removed) {
    base::string_list_t out;
    if (!config_) {
        base::mutex_guard_t guard(mutex_);
        for (const copy_entry_t& e : copy_)
            out.append(e.id);
        return out;
    }
    base::config_pairs_t defines;
    config_->list_keys(defines, define_prefix());
    bool base_kept[4] = {};
    std::vector<std::pair<base::string_t, base::string_t>> admin, user;  // (name, id)
    for (const base::config_pair_t& d : defines) {
        const base::string_t& id = d.name;
        if (!include_removed && filtered(id, "removed", true))
            continue;
        if (!include_disabled && filtered(id, "enabled", false))
            continue;
        if (only_shown && filtered(id, "show_in_accept_window", false))
            continue;
        bool is_base = false;
        for (int i = 0; i < 4; ++i) {
            if (id == base_ids[i]) {
                base_kept[i] = true;
                is_base = true;
            }
        }
        if (is_base)
            continue;
        base::string_t name;
        uint8_t locked = 0;
        if (!config_->get_from(base::config_store_t::all_layers, define_prefix().append(id), name,
                               &locked, nullptr))
            continue;
        (locked ? admin : user).emplace_back(name, id);
    }
    auto by_name = [](const auto& a, const auto& b) {
        return strcmp(a.first.c_str(), b.first.c_str()) < 0;
    };
    std::sort(admin.begin(), admin.end(), by_name);
    std::sort(user.begin(), user.end(), by_name);
    for (int i = 0; i < 4; ++i)
        if (base_kept[i])
            out.append(base_ids[i]);
    for (const auto& a : admin)
        out.append(a.second);
    for (const auto& u : user)
        out.append(u.second);
    return out;
}

base::string_list_t permission_profile_store_t::profile_names(bool include_disabled,
                                                              bool only_shown) {
    base::string_list_t names;
    for (const base::string_t& id : list_ids(include_disabled, only_shown, false)) {
        if (screen_sharing_only_ && id != "_screen_sharing")
            continue;
        names.append(resolve_name(id));
    }
    return names;
}

base::string_list_t permission_profile_store_t::list_profiles(bool include_disabled,
                                                              bool only_shown, uint32_t limit) {
    base::string_list_t ids = list_ids(include_disabled, only_shown, false);
    while (ids.count() > limit)
        ids.erase(--ids.end());
    return ids;
}

base::string_list_t permission_profile_store_t::user_profile_names() {
    base::string_list_t names;
    for (const base::string_t& id : list_ids(true, false, false)) {
        const base::string_t name = resolve_name(id);
        if (!load_profile(name).name_locked())
            names.append(name);
    }
    return names;
}

uint32_t permission_profile_store_t::count_user_profiles() { return user_profile_names().count(); }

base::string_t permission_profile_store_t::profile_id(const base::string_t& name) {
    if (name == scam_id)
        return name;
    if (!config_) {
        base::mutex_guard_t guard(mutex_);
        for (const copy_entry_t& e : copy_)
            if (e.profile.name() == name)
                return e.id;
        return base::string_t();
    }
    for (const base::string_t& id : list_ids(true, false, true)) {
        base::string_t defined;
        if (config_->get_from(base::config_store_t::all_layers, define_prefix().append(id), defined,
                              nullptr, nullptr) &&
            defined == name)
            return id;
    }
    logger_.explode("no profile is named \"%s\"", name.c_str());
}

base::string_t permission_profile_store_t::resolve_name(const base::string_t& id) {
    if (id == scam_id)
        return id;
    base::string_t name;
    if (config_) {
        if (config_->get_from(base::config_store_t::all_layers, define_prefix().append(id), name,
                              nullptr, nullptr))
            return name;
    } else {
        base::mutex_guard_t guard(mutex_);
        for (const copy_entry_t& e : copy_)
            if (e.id == id)
                return e.profile.name();
    }
    logger_.explode("no profile has the id \"%s\"", id.c_str());
}

permission_profile_t permission_profile_store_t::load_profile(const base::string_t& name) {
    if (config_) {
        if (name == scam_id)
            return permission_profile_t::make_scam_protection(*config_);
        return permission_profile_t::load(*config_, profile_id(name));
    }
    base::mutex_guard_t guard(mutex_);
    for (const copy_entry_t& e : copy_)
        if (e.profile.name() == name)
            return e.profile;
    return permission_profile_t();
}

bool permission_profile_store_t::profile_exists(const base::string_t& name, bool* removed_out) {
    if (!config_) {
        base::mutex_guard_t guard(mutex_);
        for (const copy_entry_t& e : copy_)
            if (e.profile.name() == name)
                return true;
        return false;
    }
    base::config_pairs_t defines;
    config_->list_keys(defines, define_prefix());
    for (const base::config_pair_t& d : defines) {
        if (d.value != name)
            continue;
        base::string_t text;
        if (scoped_text(d.name, "removed", text) && text_to_bool(text)) {
            if (removed_out)
                *removed_out = true;
            return false;
        }
        return true;
    }
    return false;
}

bool permission_profile_store_t::has_any_password() {
    if (!config_) {
        base::mutex_guard_t guard(mutex_);
        for (const copy_entry_t& e : copy_)
            if (e.profile.is_enabled() && e.profile.has_password_hash())
                return true;
        return false;
    }
    base::string_t text;
    for (const base::string_t& id : list_ids(false, false, false))
        if (scoped_text(id, "pwd", text) && !text.empty())
            return true;
    return false;
}

bool permission_profile_store_t::has_locked_password() {
    if (!config_) {
        base::mutex_guard_t guard(mutex_);
        for (const copy_entry_t& e : copy_)
            if (e.profile.has_password_hash() && e.profile.password_locked())
                return true;
        return false;
    }
    base::string_t text;
    uint8_t locked = 0;
    for (const base::string_t& id : list_ids(false, false, false)) {
        if (scoped_text(id, "pwd", text, &locked) && !text.empty() && locked)
            return true;
        if (scoped_text(id, "salt", text, &locked) && !text.empty() && locked)
            return true;
    }
    return false;
}

bool permission_profile_store_t::verify_password(const base::string_t& password) {
    bool match = false;
    for (auto& [digest, salt] : password_digests()) {
        if (!match) {
            base::shared_buffer_t offered = password_digest(password, salt);
            match = digests_equal(digest, offered);
            offered.wipe();
        }
        digest.wipe();
        salt.wipe();
    }
    return match;
}

std::vector<std::pair<base::shared_buffer_t, base::shared_buffer_t>>
permission_profile_store_t::password_digests() {
    std::vector<std::pair<base::shared_buffer_t, base::shared_buffer_t>> out;
    const auto add = [this, &out](const base::string_t& hash, const base::string_t& salt,
                                  const char* key) {
        if (hash.empty())
            return;
        base::shared_buffer_t digest = base::from_hex(hash);
        if (digest.size() != password_digest_bytes) {
            logger_.error("%s does not hold a digest; it matches no password", key);
            digest.wipe();
            return;
        }
        out.emplace_back(std::move(digest), base::from_hex(salt));
    };
    if (!config_) {
        base::mutex_guard_t guard(mutex_);
        for (const copy_entry_t& e : copy_)
            if (e.profile.has_password_hash())
                add(e.profile.password_hash(), e.profile.password_salt(),
                    "the password digest of a profile");
        return out;
    }
    for (const base::string_t& id : list_ids(true, false, true)) {
        base::string_t hash, salt;
        // Without a salt the digest would be made over no salt at all:
        // such a profile matches no password.
        if (scoped_text(id, "pwd", hash) && !hash.empty() && scoped_text(id, "salt", salt))
            add(hash, salt, profile_key(id, "pwd").c_str());
        hash.wipe();
        salt.wipe();
    }
    return out;
}

bool permission_profile_store_t::find_by_password_hash(const base::string_t& hash_text,
                                                       permission_profile_t& profile_out,
                                                       base::string_t& name_out,
                                                       base::string_t* id_out) {
    if (!config_) {
        base::mutex_guard_t guard(mutex_);
        for (const copy_entry_t& e : copy_) {
            if (texts_equal_ct(e.profile.password_hash(), hash_text)) {
                profile_out = e.profile;
                name_out = e.profile.name();
                if (id_out)
                    *id_out = e.id;
                return true;
            }
        }
        return false;
    }
    for (const base::string_t& id : list_ids(false, false, false)) {
        base::string_t hash;
        if (!scoped_text(id, "pwd", hash) || !texts_equal_ct(hash, hash_text))
            continue;
        profile_out = permission_profile_t::load(*config_, id);
        name_out = profile_out.name();
        if (id_out)
            *id_out = id;
        return true;
    }
    return false;
}

void permission_profile_store_t::password_material(std::vector<base::shared_buffer_t>* salts,
                                                   std::vector<base::shared_buffer_t>* hashes) {
    if (config_) {
        base::config_value_t unattended(*config_, "qx.features.unattended");
        if (!unattended.load_bool())
            return;
    }
    // By id rather than by name: the same profiles in the same order as
    // profile_names, without listing again for every name.
    for (const base::string_t& id : list_ids(false, false, false)) {
        if (screen_sharing_only_ && id != "_screen_sharing")
            continue;
        permission_profile_t p;
        if (config_) {
            p = id == scam_id ? permission_profile_t::make_scam_protection(*config_)
                              : permission_profile_t::load(*config_, id);
        } else {
            base::mutex_guard_t guard(mutex_);
            for (const copy_entry_t& e : copy_)
                if (e.id == id)
                    p = e.profile;
        }
        if (!p.is_enabled() || !p.has_password_hash())
            continue;
        if (salts)
            salts->push_back(base::from_hex(p.password_salt()));
        if (hashes)
            hashes->push_back(base::from_hex(p.password_hash()));
    }
}

std::vector<base::shared_buffer_t> permission_profile_store_t::password_salts() {
    std::vector<base::shared_buffer_t> out;
    password_material(&out, nullptr);
    return out;
}

std::vector<base::shared_buffer_t> permission_profile_store_t::password_hashes() {
    std::vector<base::shared_buffer_t> out;
    password_material(nullptr, &out);
    return out;
}

bool permission_profile_store_t::previous_session_enabled() {
    return lists_ && read_u32("qx.security.permission_profiles.enable_previous_session") == 1;
}

permission_profile_t permission_profile_store_t::previous_session_profile(uint32_t client_id) {
    permission_profile_t p;
    // ID 0 is a peer that proved none: it has no previous session.
    if (client_id != 0 && previous_session_enabled()) {
        base::config_pairs_t pairs;
        base::config_list_parse(list_text("qx.security.permission_profiles.address_to_profile"),
                                pairs);
        const base::string_t name = base::string_t::format("%u", client_id);
        for (const base::config_pair_t& pair : pairs) {
            if (pair.name == name) {
                // A text that does not parse keeps what was read before the fault.
                (void)p.from_text(pair.value);
                break;
            }
        }
    }
    p.set_name("_previous_session");
    p.set_enabled(true);
    p.set_can_switch_profile(can_switch_);
    return p;
}

bool permission_profile_store_t::invitation_profile(const base::shared_buffer_t& token,
                                                    permission_profile_t& profile_out) {
    if (!lists_)
        return false;
    base::config_pairs_t pairs;
    base::config_list_parse(list_text("qx.security.permission_profiles.invitation"), pairs);
    const base::string_t name = base::to_hex(token);
    for (const base::config_pair_t& pair : pairs)
        if (pair.name == name)
            return profile_out.from_text(pair.value);
    return false;
}

void permission_profile_store_t::clear_address_to_profile() {
    config("clear_address_to_profile");
    write_list("qx.security.permission_profiles.address_to_profile", {});
}

uint32_t permission_profile_store_t::address_to_profile_count() {
    config("address_to_profile_count");
    base::config_pairs_t pairs;
    base::config_list_parse(list_text("qx.security.permission_profiles.address_to_profile"), pairs);
    return uint32_t(pairs.size());
}

void permission_profile_store_t::remove_invitation(const base::shared_buffer_t& token) {
    if (!lists_)
        return;
    const char* key = "qx.security.permission_profiles.invitation";
    base::config_pairs_t pairs;
    base::config_list_parse(list_text(key), pairs);
    const base::string_t name = base::to_hex(token);
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].name == name) {
            pairs.erase(pairs.begin() + long(i));
            break;
        }
    }
    write_list(key, pairs);
}

std::vector<base::shared_buffer_t> permission_profile_store_t::invitation_tokens() {
    std::vector<base::shared_buffer_t> out;
    if (!lists_)
        return out;
    base::config_pairs_t pairs;
    base::config_list_parse(list_text("qx.security.permission_profiles.invitation"), pairs);
    for (const base::config_pair_t& pair : pairs)
        out.push_back(base::from_hex(pair.name));
    return out;
}

void permission_profile_store_t::put_copy(const base::string_t& id,
                                          const permission_profile_t& profile) {
    base::mutex_guard_t guard(mutex_);
    for (copy_entry_t& e : copy_) {
        if (e.id == id) {
            e.profile = profile;
            return;
        }
    }
    copy_.push_back({id, profile});
}

void permission_profile_store_t::take_snapshot() {
    if (!config_)
        return;
    for (const base::string_t& id : list_ids(false, false, false))
        put_copy(id, permission_profile_t::load(*config_, id));
    put_copy(scam_id, permission_profile_t::make_scam_protection(*config_));
    base::string_t text;
    if (config_->get_from(base::config_store_t::all_layers,
                          profile_key(base::string_t(), "can_switch_profile"), text, nullptr,
                          nullptr))
        can_switch_ = text_to_bool(text);
    config_->unwatch_keys(this);
    config_ = nullptr;
}

void permission_profile_store_t::move_secrets_out_of_system_conf() {
    base::config_pairs_t defines;
    config_->list_keys(defines, define_prefix());
    for (const base::config_pair_t& d : defines) {
        for (const char* tail : {"pwd", "salt"}) {
            const base::string_t key = profile_key(d.name, tail);
            base::string_t in_system, in_service;
            if (!config_->get_from(layer_system, key, in_system, nullptr, nullptr) ||
                in_system.empty())
                continue;
            // service.conf outranks system.conf: a value already there is the
            // one in force and stays.
            const bool kept = config_->get_from(layer_service, key, in_service, nullptr, nullptr) ||
                              config_->set_text(layer_service, key, in_system);
            in_system.wipe();
            in_service.wipe();
            if (!kept) {
                logger_.error("%s cannot be moved to service.conf", key.c_str());
                continue;
            }
            (void)config_->set_text(layer_system, key, "");
            logger_.info("%s moved from system.conf to service.conf", key.c_str());
        }
    }
}

void permission_profile_store_t::migrate_layout() {
    base::config_store_t& store = config("migrate_layout");
    base::config_batch_t batch(store);
    move_secrets_out_of_system_conf();
    if (read_u32("qx.security.permission_profiles.version") != 0)
        return;
    logger_.info("converting the permission profiles to layout 1");
    migrate_legacy_permissions(store, layer_system);
    migrate_legacy_permissions(store, layer_system, layer_service);
    (void)store.set_text(layer_system, "qx.security.permission_profiles._default.permissions.sas",
                         "1");
    (void)store.set_text(layer_system,
                         "qx.security.permission_profiles._unattended_access.permissions.sas", "1");
    (void)store.set_text(layer_system, "qx.security.permission_profiles.version", "1");
}

}  // namespace service
