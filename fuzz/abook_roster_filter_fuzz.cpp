// Relay packets as a main relay connection's channel reads them once the
// roster answer filter is installed beside the standard relay types: the
// first byte is the packet type, the rest its body. Nothing may crash,
// over-read or allocate beyond the input; what the filter takes out is a
// roster answer of the channel that read it, and nothing else is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "abook/roster_senders.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_msgs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;
    static vexnet::conn_sender_t* channel = [] {
        auto* c = new vexnet::conn_sender_t(nullptr, false);
        vexnet::register_relay_packets(*c);
        abook::roster_answer_filter_t::install(*c);
        return c;
    }();
    static abook::roster_answer_filter_t filter(nullptr);
    base::prot::byte_buffer_t body{uint32_t(size)};
    body.append(data + 1, uint32_t(size - 1));
    fiber::msg_ref_t m = channel->decode_packet(data[0], body);
    if (!m)
        return 0;
    prot::packet_ref_t taken = filter.translate(channel, m);
    const bool roster = data[0] == abook::roster_server_response_t::type_code;
    if (bool(taken) != roster)
        abort();
    if (taken && (abook::roster_answer_filter_t::extract(nullptr, m.get()) ||
                  !dynamic_cast<abook::roster_server_response_t*>(taken.get())))
        abort();
    return 0;
}
