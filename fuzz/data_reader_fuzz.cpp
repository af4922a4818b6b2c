// Reads every field type, in an order chosen by the input, from arbitrary
// bytes in both byte orders, with and without the throw switch.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/text/string.h"

namespace {

using base::prot::data_reader_t;

// Each byte of the script picks one read; the rest of the input is the span.
void run(data_reader_t& r, const uint8_t* script, size_t script_size) {
    for (size_t i = 0; i < script_size; ++i) {
        uint8_t op = script[i];
        switch (op % 24) {
        case 0: {
            bool v;
            r.read_bool(v);
            break;
        }
        case 1: {
            int8_t v;
            r.read_i8(v);
            break;
        }
        case 2: {
            int16_t v;
            r.read_i16(v);
            break;
        }
        case 3: {
            int32_t v;
            r.read_i32(v);
            break;
        }
        case 4: {
            int64_t v;
            r.read_i64(v);
            break;
        }
        case 5: {
            uint8_t v;
            r.read_u8(v);
            break;
        }
        case 6: {
            uint16_t v;
            r.read_u16(v);
            break;
        }
        case 7: {
            uint32_t v;
            r.read_u32(v);
            break;
        }
        case 8: {
            uint64_t v;
            r.read_u64(v);
            break;
        }
        case 9: {
            float v;
            r.read_float(v);
            break;
        }
        case 10: {
            base::prot::byte_buffer_t b(16);
            r.read_byte_buffer(b);
            break;
        }
        case 11: {
            base::shared_buffer_t b;
            r.read_shared_buffer(b);
            break;
        }
        case 12: {
            uint8_t out[64];
            r.read_bytes(out, op / 24 % 64);
            break;
        }
        case 13: {
            base::string_t s;
            r.read_sized_string(s);
            break;
        }
        case 14: {
            base::string_t s;
            r.read_text(s, op / 24);
            break;
        }
        case 15: {
            base::prot::pair_u32_u64_t p;
            r.read_pair(p);
            break;
        }
        case 16: {
            uint32_t v;
            r.read_varint(v);
            break;
        }
        case 17: {
            int32_t v;
            r.read_varint_i32(v);
            break;
        }
        case 18: {
            uint64_t v;
            r.read_varint64(v);
            break;
        }
        case 19: {
            int64_t v;
            r.read_varint_i64(v);
            break;
        }
        case 20: (void)r.seek(op / 24); break;
        case 21: (void)r.skip(int64_t(op / 24) - 5); break;
        case 22: {
            // Touch the bytes the reader claims are left.
            const uint8_t* p = r.current();
            uint32_t left = r.remaining();
            volatile uint8_t sink = 0;
            for (uint32_t k = 0; k < left; ++k)
                sink = sink ^ p[k];
            break;
        }
        default: (void)r.failed(); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // First byte: length of the script (0 to 31).
    size_t script_size = data[0] % 32;
    if (script_size + 1 > size)
        return 0;
    const uint8_t* script = data + 1;
    // The span is an exact-size heap copy so a read past it is reported.
    size_t span_size = size - 1 - script_size;
    uint8_t* span = new uint8_t[span_size ? span_size : 1];
    std::memcpy(span, data + 1 + script_size, span_size);

    for (int variant = 0; variant < 4; ++variant) {
        bool big = variant & 1;
        bool throwing = variant & 2;
        try {
            if (big) {
                base::prot::data_reader_be_t r(span, uint32_t(span_size));
                r.set_throw_on_overflow(throwing);
                run(r, script, script_size);
            } else {
                base::prot::data_reader_le_t r(span, uint32_t(span_size));
                r.set_throw_on_overflow(throwing);
                run(r, script, script_size);
            }
        } catch (const base::prot::data_stream_exception_t&) {
            if (!throwing)
                __builtin_trap();  // only the switch may make a reader throw
        }
    }
    delete[] span;
    return 0;
}
