// service/admission/profile_store.h: the view of the permission-profile keys that a
// process builds over its configuration store: listing in display order,
// names and ids, loading, the password questions of admission, the
// previous-session and invitation profiles, the one-time layout
// conversion, a frozen in-process copy (the store is then detached and
// reads no key again), and the editing operations with the name rules.
//
// Profile ids: the four base profiles "_default", "_screen_sharing",
// "_full_access", "_unattended_access" (locked built-in table);
// administrator profiles (definition from a locked layer); user profiles
// (definition in system.conf, id 64 random bits in upper-case hex);
// "_scam_protection" (built in code).
//
// Digests and salts of profile passwords are written into service.conf
// (0600), never into system.conf, which every local user may read: a
// digest is all a peer needs to answer the password challenge.
//
// A store is used by the thread of its owner; only the detached copy is
// guarded (its queries may come from other threads).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"
#include "base/threads/lock.h"
#include "service/admission/permission_profile.h"

namespace base {
class translation_table_t;
}

namespace service {

// Told of every change under "qx.security.permission_profiles.*" while the
// store is attached, on the thread that made the change.
class profile_change_observer_t {
public:
    virtual ~profile_change_observer_t();
    virtual void on_profiles_changed(const base::string_t& key, int32_t layer) = 0;
};

// The verdict on a name for a new or renamed profile.
struct name_check_result_t {
    bool ok = true;
    base::string_t message;  // translated reason when refused with a translator
};

class permission_profile_store_t final : private base::config_watcher_t {
public:
    // `config` is borrowed and must outlive the store: after detaching, the
    // previous-session and invitation lists are still read from it (they
    // are not profile keys). `observer` is borrowed too.
    explicit permission_profile_store_t(base::config_store_t* config,
                                        profile_change_observer_t* observer = nullptr);
    permission_profile_store_t(const permission_profile_store_t&) = delete;
    permission_profile_store_t& operator=(const permission_profile_store_t&) = delete;
    ~permission_profile_store_t() override;

    bool attached() const { return config_ != nullptr; }

    // --- Listing and lookup. Flags in the filters are read leniently (an
    // invalid removed/enabled/show value hides the profile).

    // Base ids first ("_default", "_screen_sharing", "_full_access",
    // "_unattended_access"), then administrator profiles, then user
    // profiles, each group by name in byte order. Detached: the copy's ids.
    base::string_list_t list_ids(bool include_disabled, bool only_shown, bool include_removed);
    // The names of list_ids(..., false); only "_screen_sharing" while
    // screen_sharing_only is set.
    base::string_list_t profile_names(bool include_disabled, bool only_shown);
    base::string_list_t list_profiles(bool include_disabled, bool only_shown,
                                      uint32_t limit = 0x7fffffff);
    base::string_list_t user_profile_names();
    uint32_t count_user_profiles();
    bool has_user_profiles() { return count_user_profiles() != 0; }
    // The id of the profile named `name` (explodes when none is).
    base::string_t profile_id(const base::string_t& name);
    // The name of `id` (explodes when none is).
    base::string_t resolve_name(const base::string_t& id);
    permission_profile_t load_profile(const base::string_t& name);
    permission_profile_t load_default_profile() { return load_profile("_default"); }
    // Defined and not removed; a removed one sets *removed_out. A removed
    // value that is not a flag throws base::strconv_exception_t ("bool").
    bool profile_exists(const base::string_t& name, bool* removed_out = nullptr);
    bool has_profile(const base::string_t& name, bool* removed_out = nullptr) {
        return profile_exists(name, removed_out);
    }
    bool default_profile_exists() { return profile_exists("_default"); }
    void set_screen_sharing_only(bool on) { screen_sharing_only_ = on; }

    // --- Passwords.
    bool has_any_password();
    bool has_locked_password();
    // Whether `password` is the password of some defined profile, disabled
    // and removed ones included. Keeps no state between calls.
    bool verify_password(const base::string_t& password);
    // What verify_password compares against, decoded: the (32-byte digest,
    // salt) of every defined profile with a password, disabled and removed
    // ones included. A digest that is not 32 bytes of hex is left out
    // (logged, never its value). The caller wipes the buffers.
    std::vector<std::pair<base::shared_buffer_t, base::shared_buffer_t>> password_digests();
    // The first enabled, non-removed profile whose stored digest text
    // equals `hash_text` (compared in constant time); outputs untouched
    // when none does.
    bool find_by_password_hash(const base::string_t& hash_text, permission_profile_t& profile_out,
                               base::string_t& name_out, base::string_t* id_out = nullptr);
    // Salts and digests of the enabled profiles with a password, position
    // by position; both empty while qx.features.unattended is false.
    std::vector<base::shared_buffer_t> password_salts();
    std::vector<base::shared_buffer_t> password_hashes();

    // --- Previous-session and invitation profiles (user.conf lists); these
    // work on a detached store too, except the two address_to_profile list
    // operations of the settings window, which explode there.
    bool previous_session_enabled();
    permission_profile_t previous_session_profile(uint32_t client_id);
    bool invitation_profile(const base::shared_buffer_t& token, permission_profile_t& profile_out);
    void clear_address_to_profile();
    uint32_t address_to_profile_count();
    void remove_invitation(const base::shared_buffer_t& token);
    std::vector<base::shared_buffer_t> invitation_tokens();

    // --- Detaching and conversion.
    // Freezes the enabled, non-removed profiles and "_scam_protection"
    // into the copy and drops the configuration; nothing on a detached
    // store. An invalid shared can_switch_profile throws (store attached).
    void take_snapshot();
    // Version 0 -> 1 of the key layout: the legacy flags into system.conf,
    // sas granted for "_default" and "_unattended_access". Also moves any
    // profile digest or salt found in system.conf into service.conf.
    void migrate_layout();

    // --- Editing (attached only: a detached store explodes).
    name_check_result_t check_new_name(const base::string_t& name,
                                       const base::translation_table_t* translator);
    void create_profile(const base::string_t& name);
    void rename_profile(const base::string_t& old_name, const base::string_t& new_name);
    [[nodiscard]] bool remove_profile(const base::string_t& name);
    void set_permissions(const base::string_t& name, const permission_profile_t& profile);
    void set_profile_enabled(const base::string_t& name, const permission_profile_t& profile);
    // "" removes. A password that already verifies explodes: no two
    // profiles share one, and callers test first.
    void set_profile_password(const base::string_t& name, const base::string_t& password);
    base::string_t new_profile_id();

    // The 64-bit draws of new_profile_id (tests inject collisions).
    using random_source_t = uint64_t (*)();
    void set_random_source(random_source_t source) { random_ = source; }

private:
    struct copy_entry_t {
        base::string_t id;
        permission_profile_t profile;
    };

    void on_key_changed(const base::string_t& key, int32_t layer) override;
    base::config_store_t& config(const char* operation) const;
    void put_copy(const base::string_t& id, const permission_profile_t& profile);
    bool scoped_text(const base::string_t& id, const char* tail, base::string_t& value,
                     uint8_t* locked = nullptr) const;
    // The lenient filter of list_ids: true when the key is found and is
    // not a valid flag or has the value `hide_when`.
    bool filtered(const base::string_t& id, const char* tail, bool hide_when) const;
    uint32_t read_u32(const char* key) const;
    base::string_t list_text(const char* key) const;
    void write_list(const char* key, const base::config_pairs_t& pairs);
    void password_material(std::vector<base::shared_buffer_t>* salts,
                           std::vector<base::shared_buffer_t>* hashes);
    void move_secrets_out_of_system_conf();

    base::config_store_t* config_;  // null once detached
    base::config_store_t* lists_;   // the lists' store, kept after detaching
    base::logger_t logger_;
    profile_change_observer_t* observer_;
    mutable base::recursive_mutex_t mutex_;  // guards copy_
    std::vector<copy_entry_t> copy_;
    bool can_switch_ = true;
    bool screen_sharing_only_ = false;
    random_source_t random_ = nullptr;
};

}  // namespace service
