// telemetry/spine/notification_service.h: the notification hubs of the
// service. One global hub and one per desktop session that has connected;
// a notification sent to the global hub reaches its subscribers and then
// every session hub's, one sent to a session hub that hub's only; a
// request to a session hub is answered by its providers, then by the
// global hub's.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "quiver/apartment.h"
#include "quiver/object.h"
#include "spine/notification_service.h"

namespace telemetry {

class notification_service_t final : public quiver::object_t<spine::i_notification_service_t> {
public:
    // `session`: a desktop session, or spine::global_notification_session.
    // Registers a watcher of vanished processes with the caller's
    // framework runtime, when it has one.
    explicit notification_service_t(uint32_t session);
    ~notification_service_t() override;

    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void notification_subscribe(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<spine::i_notification_subscriber_t>& subscriber) override;
    void notification_unsubscribe(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<spine::i_notification_subscriber_t>& subscriber) override;
    void notification_register_provider(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<spine::i_notification_provider_t>& provider) override;
    void notification_unregister_provider(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<spine::i_notification_provider_t>& provider) override;
    void notify(const quiver::iface_ptr_t<quiver::i_base_t>& notification) override;
    void request_notify(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<spine::i_notification_subscriber_t>& subscriber) override;

    // The global hub's children; replaces an existing one.
    void add_child(uint32_t session, const quiver::iface_ptr_t<notification_service_t>& child);
    uint32_t session() const { return session_; }
    // Drops the entries whose objects are proxies of a process that went
    // away, and the lists that become empty.
    void sweep();

    // For tests: how many entries the type's lists hold (0 when absent).
    size_t subscriber_count(const quiver::iid_t& type);
    size_t provider_count(const quiver::iid_t& type);
    size_t child_count();

private:
    class observer_t;
    template <typename T>
    using table_t = std::map<quiver::iid_t, std::vector<quiver::iface_ptr_t<T>>>;

    uint32_t session_;
    // Callbacks run outside the lock, over copies taken when a delivery
    // begins: a subscriber may change the tables from its callback.
    std::mutex lock_;
    std::map<uint32_t, quiver::iface_ptr_t<notification_service_t>> children_;
    table_t<spine::i_notification_subscriber_t> subscribers_;
    table_t<spine::i_notification_provider_t> providers_;
    // Holds only a plain pointer back to the hub, so the runtime's list of
    // watchers keeps no hub alive.
    quiver::iface_ptr_t<observer_t> observer_;
};

// Stores `hub` under the session's key in the process's table and, when
// the caller has a framework runtime, in its in-process and inter-process
// object storages. False when a storage of the runtime refused it.
bool publish_notification_service(uint32_t session,
                                  const quiver::iface_ptr_t<spine::i_notification_service_t>& hub);
// The process's table first, then the caller's storages (in-process, then
// inter-process); empty when none holds it.
quiver::iface_ptr_t<spine::i_notification_service_t> find_notification_service(uint32_t session);
// Withdraws every hub from the process's table and forgets the global
// hub of the last start (a stopping service).
void withdraw_notification_services();

// What the notifications component does: makes and publishes the global
// hub at its start, and a session's hub the first time a process of that
// desktop session connects. Both return the hub (the existing one when
// there is one).
quiver::iface_ptr_t<notification_service_t> start_global_notification_service();
quiver::iface_ptr_t<spine::i_notification_service_t> ensure_notification_service(
    uint32_t session, const quiver::iface_ptr_t<notification_service_t>& global);
// The same with the global hub of the last start; empty before a start
// and after withdraw_notification_services.
quiver::iface_ptr_t<spine::i_notification_service_t> ensure_notification_service(uint32_t session);

}  // namespace telemetry
