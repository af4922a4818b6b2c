// spine/cache_service.h: the interface of the cache service, which keeps
// small named items for the service's components (the device identity's
// "device-id"), and the process-wide slot through which components reach
// the one registered. Until the cache service itself is built the slot is
// empty and its users take their retry paths; tests register their own.
#pragma once

#include <memory>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace spine {

class i_cache_service_t {
public:
    virtual ~i_cache_service_t();
    // The item `name`; false when it cannot be opened or read (a missing
    // item reads as an empty buffer).
    [[nodiscard]] virtual bool cache_read(const base::string_t& name,
                                          base::shared_buffer_t& out) = 0;
    // Replaces the item's bytes; false when it cannot be written.
    [[nodiscard]] virtual bool cache_write(const base::string_t& name,
                                           const base::shared_buffer_t& bytes) = 0;
};

// The registered cache service, null when none is; any thread.
std::shared_ptr<i_cache_service_t> cache_service();
// Registers `service` (null: none); the previous one is released.
void register_cache_service(std::shared_ptr<i_cache_service_t> service);

}  // namespace spine
