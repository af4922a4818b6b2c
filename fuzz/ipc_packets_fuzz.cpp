// Packets another process sends on a mailbox channel: the hello, the user
// identity and the value list. Whatever the bytes, decoding must not
// crash or allocate beyond them, and a decoded packet re-encodes to at
// most the bytes it came from (a repeated property key is dropped). The
// bytes arrive in a shared buffer, as from a stream: a frame's payload must
// view that buffer, never a copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "ipc/ipc_packets.h"
#include "prot/dispatch.h"
#include "prot/session_frame.h"
#include "tests/prot/packet_wire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    base::prot::message_dispatcher_t d;
    d.register_decoder(0x03, &base::prot::decode_packet<prot::session_frame_pkt_t>);
    d.register_decoder(0x06, &base::prot::decode_packet<ipc::ipc_hello_pkt_t>);
    d.register_decoder(0x16, &base::prot::decode_packet<ipc::ipc_pkt_16_t>);
    d.register_decoder(0x25, &base::prot::decode_packet<ipc::ipc_user_identity_pkt_t>);
    d.register_decoder(0x2a, &base::prot::decode_packet<ipc::ipc_hello_reply_pkt_t>);
    d.register_decoder(0x4a, &base::prot::decode_packet<ipc::ipc_value_list_pkt_t>);
    const base::shared_buffer_t bytes = base::shared_buffer_t::from_bytes(data, uint32_t(size));
    base::prot::data_reader_be_t reader(bytes);
    const uint32_t before = reader.position();
    if (prot::packet_ref_t p = d.dispatch(reader)) {
        if (auto* frame = dynamic_cast<prot::session_frame_pkt_t*>(p.get());
            frame && (frame->payload.block() != bytes.block() ||
                      frame->payload.offset() + frame->payload.size() > bytes.size()))
            abort();
        if (::test::wire_of(*p).size() > reader.position() - before)
            abort();
    }
    return 0;
}
