// telemetry/spine/user_data_notification.h: the notifications of the
// application (app_notification_t) and the user data the relay tells the
// client (user_data_notification_t: client ID and alias), their factories,
// and user_data_notifier_t, which sends each user-data message of the
// relay connection to the global notification hub and answers requests
// for the last one.
#pragma once

#include <mutex>

#include "base/text/string.h"
#include "quiver/message.h"
#include "quiver/msg_publisher.h"
#include "quiver/object.h"
#include "spine/notification_service.h"

namespace vexnet {
class relay_conn_t;
}

namespace telemetry {

constexpr quiver::iid_t app_notification_class{0xaa208fb205c3fc99ull, 0xd9a23aa655b2337full};
constexpr quiver::iid_t user_data_notification_class{0x448e7144a836a6ceull, 0x9fedd9c507644c4aull};

// A notification of the application, without data.
class app_notification_t final : public quiver::object_t<quiver::i_custom_marshal_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void marshal(quiver::i_message_writer_t&) override {}
    void unmarshal(quiver::i_message_reader_t&) override {}
    // [app, notification base].
    quiver::id_list_t class_ids() override;
};

class user_data_notification_t final : public quiver::object_t<quiver::i_custom_marshal_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    // The client ID, then the alias.
    void marshal(quiver::i_message_writer_t& writer) override;
    void unmarshal(quiver::i_message_reader_t& reader) override;
    // [user data, app, notification base].
    quiver::id_list_t class_ids() override;

    uint32_t client_id = 0;
    base::string_t alias;
};

// Lets objects of both classes arriving from other processes be rebuilt
// here; registering again replaces the factories.
void register_user_data_notification_factories();

// Answers requests for the user-data class with the last notification.
class user_data_provider_t final : public quiver::object_t<spine::i_notification_provider_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void on_request_notify(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<spine::i_notification_subscriber_t>& subscriber) override;

    // Makes `note` the last notification.
    void keep(const quiver::iface_ptr_t<user_data_notification_t>& note);
    quiver::iface_ptr_t<user_data_notification_t> last();

private:
    std::mutex lock_;
    quiver::iface_ptr_t<user_data_notification_t> last_;
};

// The service's component: listens to the relay connection and registers
// its provider with the global hub, found at its start.
class user_data_notifier_t : public quiver::msg_publisher_t {
public:
    // `relay` may be null (a service without network): nothing arrives.
    explicit user_data_notifier_t(vexnet::relay_conn_t* relay);
    ~user_data_notifier_t() override;

    const quiver::iface_ptr_t<user_data_provider_t>& provider() const { return provider_; }

protected:
    void on_fiber_start() override;
    void on_stop() override;
    void on_message(const fiber::msg_ref_t& message) override;

private:
    vexnet::relay_conn_t* relay_;
    quiver::iface_ptr_t<user_data_provider_t> provider_;
    // The hub the provider was registered with.
    quiver::iface_ptr_t<spine::i_notification_service_t> hub_;
};

}  // namespace telemetry
