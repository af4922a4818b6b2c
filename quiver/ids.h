// quiver/ids.h: the framework's 128-bit interface, method and class IDs.
// They are protocol constants shared bit for bit by every process, so each
// is a compile-time value here: nothing depends on static initialisation.
#pragma once

#include "base/crypto/guid.h"

namespace base {
class string_t;
}

namespace quiver {

// Same layout and order as base::guid_t: first half, then second, unsigned.
using iid_t = base::guid_t;
using mid_t = base::guid_t;

// "(0x%llx, 0x%llx)": first half, then second, lower-case, no leading zeros.
base::string_t iid_text(const iid_t& id);

// Core IDs.
constexpr iid_t iid_base{0xad921d604863662aull, 0x8809553a3db4000aull};
constexpr iid_t iid_custom_marshal{0xad921d604863662bull, 0x8809553a3db4000bull};
constexpr iid_t iid_opaque_value{0xad921d604863662bull, 0x8809553a3db4000cull};
constexpr iid_t iid_value{0x3267d40094acf17bull, 0x0b216adcd03c21c3ull};

// Interfaces of the quiver namespace.
constexpr iid_t iid_executor{0xd3830512c6247ea0ull, 0xd66fd320f777fbb5ull};
constexpr iid_t iid_fiber_reactor{0x519fcffe769b33caull, 0x15ee5edadc43ae69ull};
constexpr iid_t iid_proxy_control{0x6002268e13239bf1ull, 0xf15443269a901165ull};
constexpr iid_t iid_call{0xded09de2c261b771ull, 0x23d71239390cb64full};
constexpr iid_t iid_invoker{0x39934dc089b58cf8ull, 0xf6335e839224d935ull};
constexpr iid_t iid_proxy_factory{0xef1f6841fedfc410ull, 0x95fb4b565c9a654bull};
constexpr iid_t iid_invoker_factory{0x9c5242658f62396bull, 0xeba7ebcfa903c1a7ull};
constexpr iid_t iid_reusable_invokers{0xec7cae4dc2673da6ull, 0x36cd32d3c75a099dull};
constexpr iid_t iid_object_factory{0x8b86ba2fd8b2069eull, 0xc4ddb6ac75056816ull};
constexpr iid_t iid_factory_registry{0x5dfa4bf7ee0defbbull, 0x10734bdd11f2da10ull};
constexpr iid_t iid_type_registry{0x41bf1f419bf8d9cbull, 0x7250c4c5a8dcb46aull};
constexpr iid_t iid_interface_registry{0x8d1de39b8d111171ull, 0x55b568d04d746039ull};
constexpr iid_t iid_name_registry{0x6cbd45eafa9faccdull, 0x79bb88e278948941ull};
constexpr iid_t iid_message_writer{0xde565c1faf3323e8ull, 0x6f799717f94e853cull};
constexpr iid_t iid_message_reader{0xc6bb010341c67c32ull, 0x93526d64ab396364ull};
constexpr iid_t iid_reactor_source{0x3c3326dce2d3899bull, 0x4a56de9e1b89b8f5ull};
constexpr iid_t iid_event{0xc3daddb4594938abull, 0x9a14dd2eb28e6ed3ull};
constexpr iid_t iid_named_event{0x8f658a1fc4a5e7d5ull, 0x8911fb0265d61ea6ull};
constexpr iid_t iid_event_handler{0xe38f3b8a35b5733bull, 0x91d9cd1e0bc56fbcull};
constexpr iid_t iid_timer_handler{0xe5f8bc4378f60b87ull, 0x4efc80d7a12d7647ull};
constexpr iid_t iid_rpc_apartment{0x8f0533020b60f195ull, 0x729e3e2196261681ull};
constexpr iid_t iid_inproc_apartment{0x2f34cadbc4673d24ull, 0x18379b9d14ba7022ull};
constexpr iid_t iid_interproc_apartment{0x21f6e493a256fe6dull, 0x9dce0ae1a8181d5dull};
constexpr iid_t iid_vexnet_apartment{0x951b20cfe9d2c4bbull, 0x9ce805b3ca9b6b07ull};
constexpr iid_t iid_rpc_address_logout{0x3aa799ee11b54b5dull, 0x678bd673ca984fa3ull};
constexpr iid_t iid_rpc_address_observer{0x652923e89f5b546bull, 0x4567a7a7d52ceaf4ull};
constexpr iid_t iid_rpc_address_observer_registry{0x4cb5493877fbb0deull, 0x42f14429983dfbfaull};
constexpr iid_t iid_apartment_flags{0x3a710c8d6b69805bull, 0x47562586f7adb050ull};
constexpr iid_t iid_runtime{0x30ea723d9b071f2eull, 0xc3d238f354090f04ull};
constexpr iid_t iid_rpc_apartment_provider{0xfeb54a2b69fda02eull, 0xeee0c982c57151cfull};
constexpr iid_t iid_rpc_trace_host{0x87aca57c182a4ba2ull, 0x4ea76a1e6f1cfbd1ull};
constexpr iid_t iid_job_queue{0x9f04d2d6d183f9e5ull, 0xc3eeb3ae862f31b8ull};
constexpr iid_t iid_thread_runner{0x89ea50073ac78e9dull, 0x1cf8d6dc1074da3bull};
constexpr iid_t iid_thread_entry{0x72235eccc7d6f2e4ull, 0xbbd06928db1efe76ull};
// The network listener, the one interface of this namespace that crosses
// apartments, and its two methods.
constexpr iid_t iid_vexnet_listener{0xea1c0a8de2839a53ull, 0xf267bf3442f53daeull};
constexpr mid_t mid_vexnet_connected{0xed9c5452d0af0be1ull, 0x8d1bd84074e30cfdull};
constexpr mid_t mid_vexnet_disconnected{0xcecb71ae78161a7aull, 0xdbe77f3ca80e4876ull};
// Where the network RPC service is published in the object storages.
constexpr iid_t vexnet_service_key{0x3913407cdc212ea7ull, 0x8c41482baa32fe6full};
// Never leaves the process: the resolution of export handles.
constexpr iid_t iid_export_table{0x7d1c0b5e2f4a6b01ull, 0x9e3a5c7d1b2f4e01ull};

// Built-in methods.
constexpr mid_t mid_rpc_acquire{0xc07cf33a2d0670aaull, 0x30c28f4a1e8a0001ull};
constexpr mid_t mid_rpc_release{0x1efd7fecfe0d3cbbull, 0x3a0bf6d48d1a0002ull};
constexpr mid_t mid_rpc_query_interface{0xc07cf33a2d0670ccull, 0x30c28f4a1e8a0003ull};
constexpr mid_t mid_rpc_addr_logout{0x3365ad1f488433ddull, 0x237b82b3f42f0004ull};

// The key of a service that exists once per user: (first half + 1, second
// half + uid), both modulo 2^64; for uid -1 (no user) the interface ID
// itself. Predictable: callers of such a service are checked by who they
// are, never by knowing the key.
constexpr iid_t service_object_id(const iid_t& iid, uint32_t uid) {
    if (uid == 0xffffffffu)
        return iid;
    return iid_t{iid.first + 1, iid.second + uint64_t(uid)};
}

}  // namespace quiver
