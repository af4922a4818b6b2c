// account/account_info_cache.h: a user's account information, sign-in
// methods and OAuth providers, kept in three settings of the user's file
// (layer 7) and re-read whenever the store reports a change of one of
// them. The tray's instance is published through the framework; every GUI
// process's account client holds its own over the same file.
#pragma once

#include <cstdint>
#include <vector>

#include "account/account_info.h"
#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/threads/lock.h"

namespace account {

// The store layer of the user's own file (user.conf), which holds the
// account's values.
constexpr int32_t user_conf_layer = 7;

// Told after the cache re-read a changed setting, on the thread that
// reported the change, with the cache's mutex no longer held by the read
// (but still held by a set of the same cache that caused it).
class account_info_cache_owner_t {
public:
    virtual ~account_info_cache_owner_t();
    virtual void info_changed() = 0;
    virtual void auth_methods_changed() = 0;
    virtual void oauth_providers_changed() = 0;
};

class account_info_cache_t : public quiver::object_t<i_account_info_cache_t>,
                             private base::config_watcher_t {
public:
    static constexpr const char* key_info = "qx.account.info";
    static constexpr const char* key_auth_methods = "qx.account.auth_methods";
    static constexpr const char* key_oauth_providers = "qx.account.oauth_provider";

    // `store` and `owner` (may be null) are borrowed for the cache's life.
    // Reads the three settings at once.
    account_info_cache_t(base::config_store_t& store, account_info_cache_owner_t* owner);
    ~account_info_cache_t() override;

    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;

    // The empty record while qx.vexnet.relay.type is 1 (the cached one
    // stays).
    account_info_t get_account_info() override;
    // Writes the setting; the cached value follows from the store's change
    // report, which reaches the owner before this returns.
    void set_account_info(const account_info_t& info) override;
    std::vector<uint8_t> get_auth_methods() override;
    void set_auth_methods(const std::vector<uint8_t>& methods) override;
    std::vector<base::string_t> get_oauth_providers() override;
    void set_oauth_providers(const std::vector<base::string_t>& providers) override;

    // The stored form of a value text: its UTF-8 bytes and a NUL, in
    // lower-case hex. The value text of stored hex: "" for a missing key,
    // an empty text or hex that does not decode; a leading byte-order
    // mark and a trailing NUL are dropped.
    static base::string_t encode_value(const base::string_t& text);
    static base::string_t decode_value(const base::string_t& stored);
    // "1,3," for the codes 1 and 3. Reading stops at the first piece that
    // is no number up to 255 (false; the codes before it are kept).
    static base::string_t auth_methods_text(const std::vector<uint8_t>& methods);
    [[nodiscard]] static bool parse_auth_methods(const base::string_t& text,
                                                 std::vector<uint8_t>& methods);

private:
    void on_key_changed(const base::string_t& key, int32_t layer) override;
    base::string_t read_value(const char* key) const;
    void write_value(const char* key, const base::string_t& text);
    bool read_info();
    bool read_auth_methods();
    void read_oauth_providers();

    base::logger_t logger_;
    base::config_store_t& store_;
    account_info_cache_owner_t* owner_;
    base::recursive_mutex_t mutex_;
    account_info_t info_;
    std::vector<uint8_t> auth_methods_;
    std::vector<base::string_t> oauth_providers_;
};

}  // namespace account
