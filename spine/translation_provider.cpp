#include "spine/translation_provider.h"

#include "base/log/log.h"
#include "base/system/session_provider.h"
#include "quiver/except.h"
#include "quiver/ids.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"

namespace spine {

quiver::i_base_t* translation_provider_t::query_interface(const quiver::iid_t& id) {
    if (id == i_localization_provider_t::iid || id == quiver::iid_base)
        return answer(static_cast<i_localization_provider_t*>(this));
    return nullptr;
}

base::string_t translation_provider_t::qx_loc(const base::string_t& key) {
    return translator_.lookup(key);
}

namespace {

template <typename Storage>
quiver::iface_ptr_t<i_localization_service_t> look_in(
    const quiver::iface_ptr_t<quiver::i_base_t>& face, const quiver::iid_t& keyed) {
    quiver::iface_ptr_t<Storage> storage = quiver::query<Storage>(face);
    if (!storage)
        return {};
    for (const quiver::iid_t& id : {keyed, i_localization_service_t::iid}) {
        quiver::iface_ptr_t<quiver::i_base_t> hit = storage->get_object(id);
        if (hit)
            return quiver::query<i_localization_service_t>(hit);
    }
    return {};
}

}  // namespace

quiver::iface_ptr_t<i_localization_service_t> find_localization_service() {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return {};
    const quiver::iid_t keyed = quiver::service_object_id(i_localization_service_t::iid,
                                                          uint32_t(base::active_session_uid()));
    try {
        if (auto found =
                look_in<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage(), keyed))
            return found;
        return look_in<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage(),
                                                        keyed);
    } catch (const quiver::except_t& e) {
        base::logger_t("localization").warning("no localization service reachable: %s", e.name());
    }
    return {};
}

bool register_translation_provider(const base::translation_table_t& translator) {
    quiver::iface_ptr_t<i_localization_service_t> service = find_localization_service();
    if (!service)
        return false;
    const quiver::iface_ptr_t<i_localization_provider_t> provider(
        new translation_provider_t(translator));
    service->localization_register_provider(provider, translation_provider_name);
    return true;
}

}  // namespace spine
