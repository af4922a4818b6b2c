// spine/translation_provider.h: the system's own texts offered to the
// plug-in host's localization service, and the look-up of that service.
#pragma once

#include "base/text/string.h"
#include "base/text/translation.h"
#include "quiver/object.h"
#include "spine/spine_module.h"

namespace spine {

// The name the system's provider is registered under: the prefix of its
// own translation keys.
constexpr const char* translation_provider_name = "qx";

// Answers qx_loc from a translation table it does not own, which must stay
// alive as long as the provider can be called; a key the table lacks gives
// "" (and the table's warning line). Only reads the table: any thread.
class translation_provider_t final : public quiver::object_t<i_localization_provider_t> {
public:
    explicit translation_provider_t(const base::translation_table_t& translator)
        : translator_(translator) {}
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    base::string_t qx_loc(const base::string_t& key) override;

private:
    const base::translation_table_t& translator_;
};

// The localization service of the active desktop session's user, the first
// hit of: the in-process storage under the user's service key, then under
// the plain interface ID, then the inter-process storage in the same
// order. Empty without a runtime, a hit, or the interface.
quiver::iface_ptr_t<i_localization_service_t> find_localization_service();

// Finds the localization service and posts it a translation_provider_t
// over `translator` under translation_provider_name; false when there is
// no service. The provider is never withdrawn: `translator` must outlive
// the process's framework runtime.
bool register_translation_provider(const base::translation_table_t& translator);

}  // namespace spine
