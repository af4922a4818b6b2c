// spine/notification_service.h: the framework interfaces of the
// notification hubs, through which components and plug-ins of every
// process subscribe to notification types, offer the current state of a
// type and send notifications. A notification is any object that marshals
// itself (quiver::i_custom_marshal_t): its class ID list, most specific
// first, names the types it belongs to.
#pragma once

#include <cstdint>

#include "quiver/object.h"

namespace spine {

constexpr quiver::iid_t iid_notification_service{0xb4f5a01820185cf8ull, 0x06f3500249daf176ull};
constexpr quiver::iid_t iid_notification_provider{0x1ce678d5b3bdf754ull, 0x29f8136a025b71a2ull};
constexpr quiver::iid_t iid_notification_subscriber{0x08ec7721c17e08fbull, 0x45e4bb56b6b0570eull};
// The last ID of every notification's class ID list.
constexpr quiver::iid_t notification_base_id{0x3267d40094acf17bull, 0x0b216adcd03c21c3ull};

// The session value of the global hub; every other value is a desktop
// session's.
constexpr uint32_t global_notification_session = 0xFFFFFFFFu;

class i_notification_subscriber_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_notification_subscriber;
    virtual void on_notify(const quiver::iface_ptr_t<quiver::i_base_t>& notification) = 0;

protected:
    ~i_notification_subscriber_t() = default;
};

class i_notification_provider_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_notification_provider;
    // Expected to answer through the subscriber's on_notify with the
    // current notification of `type`, when it has one.
    virtual void on_request_notify(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<i_notification_subscriber_t>& subscriber) = 0;

protected:
    ~i_notification_provider_t() = default;
};

// None of the operations reports a result: across processes they are
// posted without waiting.
class i_notification_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_notification_service;
    // Appended to the type's list (a second call lists it twice).
    virtual void notification_subscribe(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<i_notification_subscriber_t>& subscriber) = 0;
    // Removes the first entry of that very object; nothing when absent.
    virtual void notification_unsubscribe(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<i_notification_subscriber_t>& subscriber) = 0;
    virtual void notification_register_provider(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<i_notification_provider_t>& provider) = 0;
    virtual void notification_unregister_provider(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<i_notification_provider_t>& provider) = 0;
    // Hands the notification to the subscribers of each type it belongs
    // to; the global hub then to every desktop session's hub.
    virtual void notify(const quiver::iface_ptr_t<quiver::i_base_t>& notification) = 0;
    // Asks the providers of `type` to answer `subscriber`; a desktop
    // session's hub then asks the global hub's too.
    virtual void request_notify(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<i_notification_subscriber_t>& subscriber) = 0;

protected:
    ~i_notification_service_t() = default;
};

// The object-storage key of a desktop session's hub, or of the global one
// for global_notification_session.
quiver::iid_t notification_service_object_id(uint32_t session);

}  // namespace spine
