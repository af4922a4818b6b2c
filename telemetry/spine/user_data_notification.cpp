#include "telemetry/spine/user_data_notification.h"

#include "quiver/registries.h"
#include "telemetry/spine/notification_service.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"

namespace telemetry {

namespace {

quiver::id_list_t ids_of(std::initializer_list<quiver::iid_t> ids) {
    quiver::id_list_t out;
    for (const quiver::iid_t& id : ids)
        out.append(id);
    return out;
}

quiver::iface_ptr_t<quiver::i_base_t> make_app_notification() {
    return quiver::query<quiver::i_base_t>(
        quiver::iface_ptr_t<quiver::i_custom_marshal_t>(new app_notification_t));
}

quiver::iface_ptr_t<quiver::i_base_t> make_user_data_notification() {
    return quiver::query<quiver::i_base_t>(
        quiver::iface_ptr_t<quiver::i_custom_marshal_t>(new user_data_notification_t));
}

}  // namespace

quiver::i_base_t* app_notification_t::query_interface(const quiver::iid_t& id) {
    if (id == app_notification_class || id == spine::notification_base_id ||
        id == quiver::i_custom_marshal_t::iid || id == quiver::i_base_t::iid)
        return answer(static_cast<quiver::i_custom_marshal_t*>(this));
    return nullptr;
}

quiver::id_list_t app_notification_t::class_ids() {
    return ids_of({app_notification_class, spine::notification_base_id});
}

quiver::i_base_t* user_data_notification_t::query_interface(const quiver::iid_t& id) {
    if (id == user_data_notification_class || id == app_notification_class ||
        id == spine::notification_base_id || id == quiver::i_custom_marshal_t::iid ||
        id == quiver::i_base_t::iid)
        return answer(static_cast<quiver::i_custom_marshal_t*>(this));
    return nullptr;
}

void user_data_notification_t::marshal(quiver::i_message_writer_t& writer) {
    writer.write_u32(client_id);
    writer.write_string(alias);
}

void user_data_notification_t::unmarshal(quiver::i_message_reader_t& reader) {
    client_id = reader.read_u32();
    reader.read_string(alias);
}

quiver::id_list_t user_data_notification_t::class_ids() {
    return ids_of(
        {user_data_notification_class, app_notification_class, spine::notification_base_id});
}

void register_user_data_notification_factories() {
    quiver::global_factory_registry_t& registry = quiver::get_global_factory_registry();
    registry.register_class(app_notification_class,
                            quiver::make_object_factory(&make_app_notification));
    registry.register_class(user_data_notification_class,
                            quiver::make_object_factory(&make_user_data_notification));
}

quiver::i_base_t* user_data_provider_t::query_interface(const quiver::iid_t& id) {
    if (id == spine::i_notification_provider_t::iid || id == quiver::i_base_t::iid)
        return answer(static_cast<spine::i_notification_provider_t*>(this));
    return nullptr;
}

void user_data_provider_t::on_request_notify(
    const quiver::iid_t& type,
    const quiver::iface_ptr_t<spine::i_notification_subscriber_t>& subscriber) {
    if (type != user_data_notification_class || !subscriber)
        return;
    quiver::iface_ptr_t<user_data_notification_t> note = last();
    if (note)
        subscriber->on_notify(quiver::query<quiver::i_base_t>(note));
}

void user_data_provider_t::keep(const quiver::iface_ptr_t<user_data_notification_t>& note) {
    quiver::iface_ptr_t<user_data_notification_t> previous;
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::move(last_);
    last_ = note;
}

quiver::iface_ptr_t<user_data_notification_t> user_data_provider_t::last() {
    std::lock_guard<std::mutex> guard(lock_);
    return last_;
}

user_data_notifier_t::user_data_notifier_t(vexnet::relay_conn_t* relay)
    : msg_publisher_t(true, "", false), relay_(relay), provider_(new user_data_provider_t) {
    register_user_data_notification_factories();
}

user_data_notifier_t::~user_data_notifier_t() = default;

void user_data_notifier_t::on_fiber_start() {
    if (relay_)
        relay_->subscribe(fiber::current());
    hub_ = find_notification_service(spine::global_notification_session);
    if (hub_)
        hub_->notification_register_provider(
            user_data_notification_class,
            quiver::iface_ptr_t<spine::i_notification_provider_t>(provider_.peek()));
    else
        logger_.warning("no global notification hub: user data is kept, not sent");
}

void user_data_notifier_t::on_stop() {
    if (relay_)
        relay_->unsubscribe(fiber::current(), false);
    if (hub_)
        hub_->notification_unregister_provider(
            user_data_notification_class,
            quiver::iface_ptr_t<spine::i_notification_provider_t>(provider_.peek()));
    hub_ = nullptr;
}

void user_data_notifier_t::on_message(const fiber::msg_ref_t& message) {
    auto* user = fiber::msg_as<vexnet::relay_ntf::user_data_msg_t>(message);
    if (!user)
        return;
    quiver::iface_ptr_t<user_data_notification_t> note(new user_data_notification_t);
    note->client_id = user->client_id;
    note->alias = user->alias;
    provider_->keep(note);
    if (auto global = find_notification_service(spine::global_notification_session))
        global->notify(quiver::query<quiver::i_base_t>(note));
}

}  // namespace telemetry
