// account/account_info.h: the account signed in on a desktop session, and
// the framework interface of a desktop session's account-information
// cache, which the processes of that desktop session read it from.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/object.h"

namespace account {

// Empty: nobody is signed in (or nothing is known).
struct account_info_t {
    bool empty() const { return account_id == 0 && name.empty() && picture.size() == 0; }
    bool operator==(const account_info_t& other) const {
        return account_id == other.account_id && name == other.name &&
               picture_text == other.picture_text && picture.equals(other.picture);
    }

    uint32_t account_id = 0;
    base::string_t name;
    // The part a session record passes on to its peer.
    base::string_t picture_text;
    base::shared_buffer_t picture;
};

class i_account_info_cache_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid{0xea61e5726f09c6adull, 0xd2815a35691a3718ull};
    // Stores `info` as the desktop session's account information.
    virtual void set_account_info(const account_info_t& info) = 0;
};

// The object id a desktop session's cache is published under: the
// interface id with 1 added to its first half and the desktop session to
// its second (both modulo 2^64); the interface id itself for 0xffffffff,
// which names no desktop session.
quiver::iid_t account_info_cache_object_id(uint32_t desktop_session);

// The cache of `desktop_session` through the calling thread's or fiber's
// framework runtime: its local object storage first, then its second one.
// Null without a runtime, without a published object or when the object
// is not such a cache.
quiver::iface_ptr_t<i_account_info_cache_t> find_account_info_cache(uint32_t desktop_session);

}  // namespace account
