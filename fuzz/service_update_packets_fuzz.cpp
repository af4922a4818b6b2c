// The invitation packet 0x00 another client sends through the relay, as
// the service's request router reads it (discovery's packets to front ends
// have a target of their own). Whatever the bytes, decoding must not
// crash or allocate beyond them, and a decoded packet re-encodes to the
// bytes it consumed at most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "collab/invitation_service.h"
#include "prot/dispatch.h"
#include "tests/prot/packet_wire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    static base::prot::message_dispatcher_t* d = [] {
        auto* out = new base::prot::message_dispatcher_t();
        out->register_decoder(0x00, &base::prot::decode_packet<collab::invitation_peer_msg_t>);
        return out;
    }();
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    prot::packet_ref_t p = d->dispatch(reader);
    if (!p)
        return 0;
    if (::test::wire_of(*p).size() > reader.position())
        abort();
    return 0;
}
