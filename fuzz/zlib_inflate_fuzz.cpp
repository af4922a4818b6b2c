// Inflates arbitrary bytes from a peer in pieces chosen by the input, into
// a growing buffer and into fixed caller memory; then checks that the same
// bytes survive a sync-flushed deflate and inflate unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crypto/zlib_stream.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"

namespace {

using base::prot::byte_buffer_t;

void inflate_in_pieces(const uint8_t* data, size_t size, size_t piece, bool into_buffer) {
    byte_buffer_t input;
    base::inflate_stream_t inflater(&input);
    byte_buffer_t output;
    uint8_t fixed[977];
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        input.append(data + at, uint32_t(n));
        const uint32_t before = input.readable();
        if (into_buffer) {
            // A zip bomb must be refused at the maximum, never grow the
            // output past it.
            const uint32_t had = output.readable();
            const result_t r = inflater.drain_into(output, 1u << 20);
            if (output.readable() - had > (1u << 20) ||
                (!r.succeeded() && output.readable() != had))
                abort();
            output.reset();
        } else if (inflater.inflate_into(fixed, sizeof fixed) > sizeof fixed) {
            abort();
        }
        if (input.readable() > before)
            abort();
    }
}

void round_trip(const uint8_t* data, size_t size, size_t piece) {
    byte_buffer_t wire;
    base::deflate_stream_t deflater(wire);
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        deflater.write(data + at, int32_t(n));
        if ((at / piece) % 3 == 2)
            deflater.flush();
    }
    deflater.flush();
    base::inflate_stream_t inflater(&wire);
    byte_buffer_t back;
    inflater.drain_into(back);
    if (back.readable() != size || (size && std::memcmp(back.read_pointer(), data, size) != 0))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        base::log_set_max_level(base::log_auth);  // corrupt input logs errors
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const size_t piece = 1 + (mode & 0x3f) * 17;
    inflate_in_pieces(data + 1, size - 1, piece, (mode & 0x40) != 0);
    // Setting up a compressor costs more than most inflate runs.
    if (mode & 0x80)
        round_trip(data + 1, size - 1, piece);
    return 0;
}
