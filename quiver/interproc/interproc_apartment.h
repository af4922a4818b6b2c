// quiver/interproc/interproc_apartment.h: what other layers use of the
// apartment that carries framework calls between processes: its named
// objects, the caller of the request being served, and its maker.
#pragma once

#include <sys/types.h>

#include "quiver/apartment.h"

namespace quiver {

// The inter-process apartment's own face (the runtime's
// get_interproc_object_storage answers it): objects published to the
// other processes of the installation under 128-bit ids.
class i_interproc_apartment_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_interproc_apartment;
    // False when the id is taken (the first object stays), in this
    // process or another; e_invalidarg for a proxy or an all-zero id.
    virtual bool set_object(const iid_t& id, const iid_t& iid,
                            const iface_ptr_t<i_base_t>& object) = 0;
    virtual bool unset_object(const iid_t& id) = 0;
    // The object itself for its publisher, else this apartment's proxy;
    // empty when nobody publishes `id`.
    virtual iface_ptr_t<i_base_t> get_object(const iid_t& id) = 0;
};

// Who sent the request being invoked on this thread: the verified peer of
// its pair. Null outside an invocation of a request from another process.
struct caller_t {
    rpc_address_t address;
    pid_t pid = 0;
    uid_t uid = 0;
};
const caller_t* current_caller();

// Installs the maker of kind-3 apartments (repeatable).
void register_interproc_apartment();

}  // namespace quiver
