#include "spine/notification_service.h"

namespace spine {

quiver::iid_t notification_service_object_id(uint32_t session) {
    quiver::iid_t id = iid_notification_service;
    if (session == global_notification_session)
        return id;
    // Unsigned sums wrap, as every process computes them alike.
    id.first += 1;
    id.second += uint64_t(session);
    return id;
}

}  // namespace spine
