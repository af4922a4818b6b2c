#include "quiver/module.h"

#include <atomic>

#include "base/log/log.h"
#include "quiver/runtime.h"

namespace quiver {

namespace internal {

void posted_while_disconnected() {
    iface_ptr_t<i_runtime_t> runtime = get_runtime();
    if (!runtime || runtime->get_raise_errors())
        throw except_t(rpc_e_disconnected);
}

iface_ptr_t<i_base_t> resolve_export(i_rpc_apartment_t* apartment, uint64_t handle) {
    iface_ptr_t<i_export_table_t> exports = query<i_export_table_t>(apartment);
    return exports ? exports->resolve(handle) : iface_ptr_t<i_base_t>();
}

void log_invalid_object(const char* name) {
    static const base::logger_t logger("invoker");
    logger.error("Invalid object during invoke of %s", name);
}

void log_release_failure(const rpc_stub_address_t& address, const except_t& e) {
    // Released on a foreign thread: the count comes back when the
    // apartment closes or logs out.
    static const base::logger_t logger("quiver proxy");
    logger.error("release_rpc_stub of %s failed: %s", rpc_address_text(address.owner).c_str(),
                 e.name());
}

namespace {
std::atomic<wipe_observer_t> wipe_observer{nullptr};
}  // namespace

void set_wipe_observer(wipe_observer_t observer) { wipe_observer.store(observer); }

void note_wiped(const void* bytes, size_t size) {
    if (wipe_observer_t observer = wipe_observer.load(std::memory_order_relaxed))
        observer(bytes, size);
}

}  // namespace internal

id_list_t make_class_chain(std::initializer_list<iid_t> ids) {
    id_list_t chain;
    for (const iid_t& id : ids)
        chain.append(id);
    return chain;
}

value_holder_t::value_holder_t(class_chain_t chain) : chain_(chain) {}

i_base_t* value_holder_t::query_interface(const iid_t& id) {
    if (id == iid_opaque_value || id == iid_base)
        return answer(static_cast<i_value_holder_t*>(this));
    if (id == iid_custom_marshal)
        return answer(static_cast<i_custom_marshal_t*>(this));
    for (const iid_t& own : chain_())
        if (own == id)
            return answer(static_cast<i_custom_marshal_t*>(this));
    return nullptr;
}

void value_holder_t::set_type_ids(const id_list_t& ids) {
    if (&ids != &ids_)
        ids_ = ids;
}

void value_holder_t::marshal(i_message_writer_t& writer) { writer.write_raw(payload_); }

void value_holder_t::unmarshal(i_message_reader_t& reader) { payload_ = reader.read_raw(size_); }

id_list_t value_holder_t::class_ids() { return ids_.empty() ? chain_() : ids_; }

void value_holder_t::set_payload(const base::shared_buffer_t& payload) {
    payload_ = payload;
    size_ = payload.size();
}

}  // namespace quiver
