// bench/support/encoded_sequence.h: a corpus sequence encoded once by the
// real screen encoder (quality 7, 4:2:0, one frame every 33 ms on a manual
// clock), as the bytes of the screen packets a viewer receives. The
// viewer-side benchmarks decode these without measuring the encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The packets of one frame: the format (first frame only) and the batches
// (0x0b, serialised).
struct frame_packets_t {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> batches;
};

// The frames of `sequence`, encoded once per process and numbering; null
// with `error` when the sequence cannot be read. `numbered`: each frame's
// batches carry its frame number (a receiver that completes frames by
// number needs it); otherwise they carry 0.
const std::vector<frame_packets_t>* encoded_sequence(const std::string& sequence, bool numbered,
                                                     std::string& error);

}  // namespace bench
