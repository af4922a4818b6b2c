// The discovery packets a front end reads from the service (peer list
// 0x41, state 0x46, one peer 0x4d). Whatever the bytes, decoding must not
// crash or allocate beyond them, and what a decoded packet writes must read
// back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "ipc/discovery_ipc.h"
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
        out->register_decoder(0x41, &base::prot::decode_packet<ipc::discovery_ipc_peer_list_t>);
        out->register_decoder(0x46, &base::prot::decode_packet<ipc::discovery_ipc_state_t>);
        out->register_decoder(0x4d, &base::prot::decode_packet<ipc::discovery_ipc_peer_t>);
        return out;
    }();
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    prot::packet_ref_t p = d->dispatch(reader);
    if (!p)
        return 0;
    // Entries come back in a normal form (a host field with a suffix is
    // parsed as an address, a trailing NUL and a byte-order mark leave the
    // texts), so the bytes may differ from the input, but never so that
    // the service's own packet fails to read.
    const std::vector<uint8_t> first = ::test::wire_of(*p);
    base::prot::data_reader_be_t again(first.data(), uint32_t(first.size()));
    prot::packet_ref_t q = d->dispatch(again);
    if (!q || again.failed() || again.remaining() != 0)
        abort();
    return 0;
}
