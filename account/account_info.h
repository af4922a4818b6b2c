// account/account_info.h: the account signed in on a desktop session, its
// stored text form, the immutable shared holder, and the framework
// interface of a user's account-information cache, which the processes of
// that user's desktop session read it from.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/object.h"

namespace base {
class config_store_t;
}

namespace account {

// The empty record (the default) stands for "nobody signed in".
struct account_info_t {
    // Bit of `flags`: the account signs in with a second factor.
    static constexpr uint64_t flag_second_factor = 2;

    bool empty() const;
    bool operator==(const account_info_t& other) const;

    // The stored form: eleven comma-separated pieces (state, flags as a
    // signed decimal, three texts, token in hex or "(null)", a constant 0,
    // plan, organisation, two texts). Texts are not escaped: a comma in a
    // text shifts the later pieces when read back, so the writers of
    // records refuse such texts before they get here.
    base::string_t to_text() const;
    // Reads `text` into `*info`; pieces the text does not reach keep their
    // values, and a lone state piece resets the record. False for a null
    // record, a bad state or flags piece (what was assigned before stays).
    [[nodiscard]] static bool from_text(const base::string_t& text, account_info_t* info);

    uint8_t state = 0;  // 0 signed out, 1 signed in, 2 registered
    uint64_t flags = 0;
    base::string_t text_a;  // login name
    base::string_t text_b, text_c;
    base::shared_buffer_t token;  // bearer credential: never logged
    base::string_t plan;
    base::string_t organisation;
    base::string_t text_f, text_g;
};

// Capitalises a plan name that starts with one of "b", "e", "f", "l", "p".
base::string_t normalize_plan_name(const base::string_t& plan);

// The login methods this system knows map to themselves, every other
// code to 0.
uint8_t check_login_method(uint8_t method);

// One record shared by the components of a desktop session; a changed
// account is published as a new holder.
class shared_account_info_t : public base::ref_counted_t {
public:
    // `store` is borrowed for the holder's life.
    shared_account_info_t(base::config_store_t* store, const account_info_t& info);
    ~shared_account_info_t() override;
    const account_info_t& info() const { return info_; }
    base::config_store_t* store() const { return store_; }

private:
    base::config_store_t* store_;
    const account_info_t info_;
    base::logger_t logger_;
};

constexpr quiver::iid_t iid_account_service{0xc29d105b44edc98cull, 0x270ba62c2e3847e9ull};
constexpr quiver::iid_t iid_account_info_cache{0xea61e5726f09c6adull, 0xd2815a35691a3718ull};

// A user's account information, sign-in methods and OAuth providers. The
// slot order after the framework's three operations is part of the wire
// of framework calls.
class i_account_info_cache_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_account_info_cache;
    virtual account_info_t get_account_info() = 0;
    virtual void set_account_info(const account_info_t& info) = 0;
    virtual std::vector<uint8_t> get_auth_methods() = 0;
    virtual void set_auth_methods(const std::vector<uint8_t>& methods) = 0;
    virtual std::vector<base::string_t> get_oauth_providers() = 0;
    virtual void set_oauth_providers(const std::vector<base::string_t>& providers) = 0;
};

// `base` with 1 added to its first half and `number` to its second (both
// modulo 2^64); `base` itself for 0xffffffff, which names nobody.
quiver::iid_t derived_object_id(const quiver::iid_t& base, uint32_t number);
// The id a user's cache is published under.
quiver::iid_t account_info_cache_object_id(uint32_t uid);

// The cache of user `uid` through the calling thread's or fiber's
// framework runtime: the local object storage under the user's id, then
// under the interface id, then the inter-process storage the same way.
// Null without a runtime, without a published object or when the object
// is not such a cache.
quiver::iface_ptr_t<i_account_info_cache_t> find_account_info_cache(uint32_t uid);

}  // namespace account
