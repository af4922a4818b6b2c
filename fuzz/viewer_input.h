// fuzz/viewer_input.h: the fuzz input of the viewer's targets read as a
// stream of big-endian numbers; past the end every read gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

struct viewer_input_t {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    // The next n bytes (at most 4) as one number.
    uint32_t u(size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | (pos < size ? data[pos++] : 0);
        return v;
    }
    bool more() const { return pos < size; }
    size_t left() const { return pos < size ? size - pos : 0; }
};

}  // namespace fuzz
