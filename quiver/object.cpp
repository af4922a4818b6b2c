#include "quiver/object.h"

#include "base/text/string.h"

namespace quiver {

base::string_t iid_text(const iid_t& id) {
    return base::string_t::format("(0x%llx, 0x%llx)", (unsigned long long)id.first,
                                  (unsigned long long)id.second);
}

iface_ptr_t<i_base_t> interface_cast(i_base_t* object, const iid_t& id) {
    if (!object)
        return {};
    return iface_ptr_t<i_base_t>::adopt(object->query_interface(id));
}

}  // namespace quiver
