// Bytes from the relay (a roster answer) or from a local process (a roster
// request or result), the first byte choosing which: decoding must not
// crash or reserve beyond the bytes; a request or result that decodes
// writes a form that decodes again, whole; an answer that decodes becomes
// an IPC result or is refused with the roster operation error, and the
// service's reading of it (a page's entries kept as they came) gives the
// same result bytes or the same refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_server_packets.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fuzz/decode_fields.h"

namespace {

template <typename P>
void round_trip(const P& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    try {
        packet.serialise(writer);
    } catch (const base::invalid_state_exception_t&) {
        return;  // a result of kind 2 or 6 without its element
    }
    P again;
    if (!fuzz::decode_fields(buffer.read_pointer(), buffer.readable(), again))
        std::abort();
}

// The IPC result of an answer as written, with markers for an answer that
// does not decode (empty), is refused (0xfe) or cannot be written (0xff).
std::vector<uint8_t> result_bytes(const uint8_t* data, size_t size, bool keep_item_bytes) {
    abook::roster_server_response_t answer;
    answer.keep_item_bytes = keep_item_bytes;
    if (!fuzz::decode_fields(data, size, answer))
        return {};
    try {
        const uint32_t kind = answer.kind;
        abook::roster_ipc_result_t result(std::move(answer), kind);
        round_trip(result);
        base::prot::byte_buffer_t buffer;
        base::prot::data_writer_be_t writer(buffer);
        try {
            result.serialise(writer);
        } catch (const base::invalid_state_exception_t&) {
            return {0xff};
        }
        std::vector<uint8_t> out{0};
        out.insert(out.end(), buffer.read_pointer(), buffer.read_pointer() + buffer.readable());
        return out;
    } catch (const vexnet::invalid_roster_operation_t&) {
        return {0xfe};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (base::log_set_max_level(base::log_crash), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const uint8_t which = data[0] % 3;
    ++data;
    --size;
    if (which == 0) {
        if (result_bytes(data, size, false) != result_bytes(data, size, true))
            std::abort();
    } else if (which == 1) {
        abook::roster_ipc_request_t request;
        if (fuzz::decode_fields(data, size, request))
            round_trip(request);
    } else {
        abook::roster_ipc_result_t result;
        if (fuzz::decode_fields(data, size, result))
            round_trip(result);
    }
    return 0;
}
