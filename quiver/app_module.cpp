#include "quiver/app_module.h"

#include "base/log/log.h"
#include "quiver/except.h"
#include "quiver/registries.h"
#include "quiver/runtime.h"

namespace app {

using quiver::except_t;
using quiver::i_base_t;
using quiver::iface_ptr_t;
using quiver::iid_t;

namespace {

// What a proxy without its apartment does with a call that may be
// dropped: throw unless the calling thread's runtime says otherwise.
void on_disconnected_call() {
    iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime || runtime->get_raise_errors())
        throw except_t(quiver::rpc_e_disconnected);
}

// The target behind an export handle of `context`, or empty.
iface_ptr_t<i_base_t> resolve_target(const iface_ptr_t<quiver::i_rpc_apartment_t>& context,
                                     uint64_t handle) {
    // The invoker's own holder, used on the apartment's thread: no copy.
    iface_ptr_t<quiver::i_export_table_t> exports =
        quiver::query<quiver::i_export_table_t>(context.peek());
    return exports ? exports->resolve(handle) : iface_ptr_t<i_base_t>();
}

// Points `target` and `face` at the object behind `handle` (both empty
// for an unknown handle, `face` also for an object without the face). A
// reused invoker keeps them for the handle it resolved last: the apartment
// drops its kept invokers whenever an export goes.
void resolve_face(const iface_ptr_t<quiver::i_rpc_apartment_t>& context, uint64_t handle,
                  uint64_t& resolved, iface_ptr_t<i_base_t>& target, i_server_time_t*& face) {
    if (handle == resolved && target)
        return;
    resolved = handle;
    target.reset_unshared(resolve_target(context, handle));
    // Uncounted: `target` holds the object.
    face = quiver::query<i_server_time_t>(target.peek()).peek();
}

const base::logger_t& invoker_logger() {
    static const base::logger_t logger("invoker");
    return logger;
}

}  // namespace

// Proxy

server_time_proxy_t::server_time_proxy_t(const iface_ptr_t<quiver::i_rpc_apartment_t>& apartment,
                                         const quiver::rpc_stub_address_t& address)
    : channel_(apartment), address_(address) {
    if (apartment)
        local_ = apartment->get_rpc_address();
}

server_time_proxy_t::~server_time_proxy_t() {
    iface_ptr_t<quiver::i_rpc_apartment_t> channel = channel_.load();
    if (!channel)
        return;
    try {
        channel->release_rpc_stub(address_);
    } catch (const except_t& e) {
        // Released on a foreign thread: the count comes back when the
        // apartment closes or logs out.
        base::logger_t("quiver proxy")
            .error("release_rpc_stub of %s failed: %s",
                   quiver::rpc_address_text(address_.owner).c_str(), e.name());
    }
}

i_base_t* server_time_proxy_t::query_interface(const iid_t& id) {
    if (id == iid_server_time || id == quiver::iid_base)
        return answer(static_cast<i_server_time_t*>(this));
    if (id == quiver::iid_proxy_control)
        return answer(static_cast<quiver::i_proxy_control_t*>(this));
    if (id == quiver::iid_custom_marshal)
        return nullptr;  // a proxy never travels by value
    iface_ptr_t<quiver::i_rpc_apartment_t> channel = channel_.load();
    if (!channel)
        return nullptr;
    return channel->send_query_interface(address_, id).detach();
}

uint64_t server_time_proxy_t::server_time_get_current() {
    iface_ptr_t<quiver::i_rpc_apartment_t> channel = channel_.load();
    if (!channel)
        throw except_t(quiver::rpc_e_disconnected);
    // One holder for the call; the result is read through it after.
    auto* call = new server_time_get_current_call_t(address_.object);
    const iface_ptr_t<quiver::i_call_t> held(call);
    channel->send_call(held, address_, mid_server_time_get_current);
    return call->result();
}

void server_time_proxy_t::temp() {
    iface_ptr_t<quiver::i_rpc_apartment_t> channel = channel_.load();
    if (!channel) {
        on_disconnected_call();
        return;
    }
    // A posted call is written at once and kept by nobody (no reply waits
    // for it, it passes no interface): lent from the stack, not counted.
    temp_call_t call(address_.object);
    const quiver::lent_ptr_t<quiver::i_call_t> lent(&call);
    channel->post_call(lent.get(), address_, mid_temp);
}

bool server_time_proxy_t::is_connected() { return bool(channel_.load()); }

void server_time_proxy_t::disconnect() { channel_.clear(); }

// Calls

i_base_t* server_time_get_current_call_t::query_interface(const iid_t& id) {
    if (id == quiver::i_call_t::iid || id == quiver::iid_base)
        return answer(static_cast<quiver::i_call_t*>(this));
    return nullptr;
}

void server_time_get_current_call_t::write_arguments(quiver::i_message_writer_t& writer) {
    writer.write_u64(object_);
}

void server_time_get_current_call_t::read_results(quiver::i_message_reader_t& reader) {
    result_ = reader.read_u64();
}

i_base_t* temp_call_t::query_interface(const iid_t& id) {
    if (id == quiver::i_call_t::iid || id == quiver::iid_base)
        return answer(static_cast<quiver::i_call_t*>(this));
    return nullptr;
}

void temp_call_t::write_arguments(quiver::i_message_writer_t& writer) { writer.write_u64(object_); }

// Invokers

server_time_get_current_invoker_t::server_time_get_current_invoker_t(
    const iface_ptr_t<quiver::i_rpc_apartment_t>& context)
    : context_(context.peek()) {}  // the caller's own holder: no locked copy

i_base_t* server_time_get_current_invoker_t::query_interface(const iid_t& id) {
    if (id == quiver::i_invoker_t::iid || id == quiver::iid_base)
        return answer(static_cast<quiver::i_invoker_t*>(this));
    return nullptr;
}

void server_time_get_current_invoker_t::read_arguments(quiver::i_message_reader_t& reader) {
    result_ = 0;  // what an invalid target answers, also on a reused invoker
    resolve_face(context_, reader.read_u64(), handle_, target_, face_);
}

void server_time_get_current_invoker_t::invoke() {
    if (!face_) {
        invoker_logger().error(
            "Invalid object during invoke of app::i_server_time_t::server_time_get_current");
        return;
    }
    result_ = face_->server_time_get_current();
}

void server_time_get_current_invoker_t::write_results(quiver::i_message_writer_t& writer) {
    writer.write_u64(result_);
}

temp_invoker_t::temp_invoker_t(const iface_ptr_t<quiver::i_rpc_apartment_t>& context)
    : context_(context.peek()) {}  // the caller's own holder: no locked copy

i_base_t* temp_invoker_t::query_interface(const iid_t& id) {
    if (id == quiver::i_invoker_t::iid || id == quiver::iid_base)
        return answer(static_cast<quiver::i_invoker_t*>(this));
    return nullptr;
}

void temp_invoker_t::read_arguments(quiver::i_message_reader_t& reader) {
    resolve_face(context_, reader.read_u64(), handle_, target_, face_);
}

void temp_invoker_t::invoke() {
    if (!face_) {
        invoker_logger().error("Invalid object during invoke of app::i_server_time_t::temp");
        return;
    }
    face_->temp();
}

// Value holders

const quiver::id_list_t& value_chain() {
    static const quiver::id_list_t chain = [] {
        quiver::id_list_t ids;
        ids.append(iid_value_type);
        ids.append(quiver::iid_value);
        return ids;
    }();
    return chain;
}

const quiver::id_list_t& derived_value_chain() {
    static const quiver::id_list_t chain = [] {
        quiver::id_list_t ids;
        ids.append(iid_derived_value_type);
        ids.append(iid_value_type);
        ids.append(quiver::iid_value);
        return ids;
    }();
    return chain;
}

value_holder_t::value_holder_t() = default;

bool value_holder_t::answers(const iid_t& id) const {
    return id == quiver::iid_custom_marshal || id == quiver::iid_value || id == iid_value_type;
}

const quiver::id_list_t& value_holder_t::chain() const { return value_chain(); }

i_base_t* value_holder_t::query_interface(const iid_t& id) {
    if (id == quiver::iid_opaque_value || id == quiver::iid_base)
        return answer(static_cast<quiver::i_value_holder_t*>(this));
    if (answers(id))
        return answer(static_cast<quiver::i_custom_marshal_t*>(this));
    return nullptr;
}

void value_holder_t::marshal(quiver::i_message_writer_t& writer) { writer.write_raw(payload_); }

void value_holder_t::unmarshal(quiver::i_message_reader_t& reader) {
    payload_ = reader.read_raw(size_);
}

quiver::id_list_t value_holder_t::class_ids() { return ids_.empty() ? chain() : ids_; }

void value_holder_t::set_payload(const base::shared_buffer_t& payload) {
    payload_ = payload;
    size_ = payload.size();
}

bool derived_value_holder_t::answers(const iid_t& id) const {
    return id == iid_derived_value_type || value_holder_t::answers(id);
}

const quiver::id_list_t& derived_value_holder_t::chain() const { return derived_value_chain(); }

// Factories and registration

namespace {

class proxy_factory_t final : public quiver::object_t<quiver::i_proxy_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver::i_proxy_factory_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_proxy_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_base_t> create_proxy(const iface_ptr_t<quiver::i_rpc_apartment_t>& apartment,
                                       const quiver::rpc_stub_address_t& address) override {
        return iface_ptr_t<i_base_t>(
            static_cast<i_server_time_t*>(new server_time_proxy_t(apartment, address)));
    }
};

template <typename Invoker>
class invoker_factory_t final : public quiver::object_t<quiver::i_invoker_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        // Its invokers keep only their apartment and target between calls.
        if (id == quiver::i_invoker_factory_t::iid || id == quiver::iid_base ||
            id == quiver::i_reusable_invokers_t::iid)
            return answer(static_cast<quiver::i_invoker_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<quiver::i_invoker_t> create_invoker(
        const iface_ptr_t<quiver::i_rpc_apartment_t>& apartment) override {
        return iface_ptr_t<quiver::i_invoker_t>(new Invoker(apartment));
    }
};

template <typename Holder>
iface_ptr_t<i_base_t> make_holder() {
    return iface_ptr_t<i_base_t>(static_cast<quiver::i_value_holder_t*>(new Holder()));
}

}  // namespace

void register_module() {
    quiver::interface_registry_t& interfaces = quiver::get_interface_registry();
    interfaces.register_interface(iid_server_time,
                                  iface_ptr_t<quiver::i_proxy_factory_t>(new proxy_factory_t()));
    interfaces.register_method(mid_server_time_get_current,
                               iface_ptr_t<quiver::i_invoker_factory_t>(
                                   new invoker_factory_t<server_time_get_current_invoker_t>()));
    interfaces.register_method(mid_temp, iface_ptr_t<quiver::i_invoker_factory_t>(
                                             new invoker_factory_t<temp_invoker_t>()));
    iface_ptr_t<quiver::i_type_registry_t> types = quiver::get_type_registry();
    types->register_type(iid_value_type, quiver::make_object_factory(&make_holder<value_holder_t>));
    types->register_type(iid_derived_value_type,
                         quiver::make_object_factory(&make_holder<derived_value_holder_t>));
}

iface_ptr_t<i_server_time_t> cast_server_time(const iface_ptr_t<i_base_t>& holder) {
    return quiver::query<i_server_time_t>(holder);
}

}  // namespace app
