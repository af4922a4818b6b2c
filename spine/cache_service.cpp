#include "spine/cache_service.h"

namespace spine {

quiver::iid_t cache_service_object_id(int64_t desktop_session) {
    quiver::iid_t id = iid_cache_service;
    if (desktop_session == -1)
        return id;
    // Unsigned sums wrap, as every process computes them alike.
    id.first += 1;
    id.second += uint64_t(desktop_session);
    return id;
}

}  // namespace spine
