#include "account/account_info.h"

#include "quiver/apartment.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"

namespace account {

quiver::iid_t account_info_cache_object_id(uint32_t desktop_session) {
    quiver::iid_t id = i_account_info_cache_t::iid;
    if (desktop_session == 0xffffffffu)
        return id;
    id.first += 1;
    id.second += desktop_session;
    return id;
}

namespace {

// The object published under `id` in `storage`, or null.
template <typename Storage>
quiver::iface_ptr_t<quiver::i_base_t> published(
    const quiver::iface_ptr_t<quiver::i_base_t>& storage, const quiver::iid_t& id) {
    quiver::iface_ptr_t<Storage> table = quiver::query<Storage>(storage);
    return table ? table->get_object(id) : quiver::iface_ptr_t<quiver::i_base_t>();
}

}  // namespace

quiver::iface_ptr_t<i_account_info_cache_t> find_account_info_cache(uint32_t desktop_session) {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return {};
    const quiver::iid_t id = account_info_cache_object_id(desktop_session);
    quiver::iface_ptr_t<quiver::i_base_t> object =
        published<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage(), id);
    if (!object)
        object =
            published<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage(), id);
    return quiver::query<i_account_info_cache_t>(object);
}

}  // namespace account
