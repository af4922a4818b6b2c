// spine/cache_service.h: the framework interfaces of the cache service,
// which keeps small named items for components and plug-ins (the device
// identity's "device-id"): the service hands out one object per item.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/object.h"

namespace spine {

constexpr quiver::iid_t iid_cache{0x7615aa3965cbca87ull, 0x501ea98e496f437dull};
constexpr quiver::iid_t iid_cache_service{0xfa3d8345946510a3ull, 0xafac0f0bde24657cull};

// Cache scopes: a per-user cache of a desktop user, the machine's global
// one.
constexpr int32_t cache_per_user = 0;
constexpr int32_t cache_global = 1;

// One named item.
class i_cache_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_cache;
    virtual int32_t cache_get_type() = 0;
    virtual base::string_t cache_get_name() = 0;
    // The stored bytes; a buffer without storage when nothing valid is
    // stored (missing and damaged items look alike).
    virtual base::shared_buffer_t cache_read() = 0;
    // Replaces the item; a buffer without storage removes it. False when
    // it cannot be written (nothing of it stays then).
    virtual bool cache_write(const base::shared_buffer_t& bytes) = 0;
    // Removes the item; always true.
    virtual bool cache_clear() = 0;

protected:
    ~i_cache_t() = default;
};

class i_cache_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_cache_service;
    // The item `name` of scope `type`; the same object for the same name.
    // Null for a name that is no plain file name, a scope the service
    // cannot reach, or a service without a folder.
    virtual quiver::iface_ptr_t<i_cache_t> cache_open(int32_t type, const base::string_t& name) = 0;

protected:
    ~i_cache_service_t() = default;
};

// The object ID of the cache service of a desktop session's user, or of
// the global one for -1.
quiver::iid_t cache_service_object_id(int64_t desktop_session);

}  // namespace spine
