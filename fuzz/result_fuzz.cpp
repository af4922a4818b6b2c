// Reads results in every wire form and both byte orders from arbitrary
// bytes, names them, and checks that what was read writes back as read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/errors/result.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace {

template <typename R, typename W>
void exercise(const uint8_t* data, uint32_t size) {
    R reader(data, size);
    while (!reader.failed() && reader.remaining() > 0) {
        uint32_t start = reader.position();
        uint8_t form = 0;
        reader.read_u8(form);
        result_t r(7, 7);
        switch (form % 4) {
        case 0: r.read(reader); break;
        case 1: r.read_vexnet(reader); break;
        case 2: r.read_session_end(reader); break;
        default: r.read_packed(reader); break;
        }
        base::string_t name = r.to_name();
        base::string_t text = r.to_text();
        if (name.empty() || text.empty())
            abort();
        if (reader.failed()) {
            if (!(r == result_t(7, 7)))
                abort();  // a failed read must leave the result alone
            break;
        }
        // Written back in the same form, the bytes are those that were read.
        base::prot::byte_buffer_t out;
        W writer(out);
        switch (form % 4) {
        case 0: r.write(writer); break;
        case 1: r.write_vexnet(writer); break;
        case 2: r.write_session_end(writer); break;
        default: r.write_packed(writer); break;
        }
        uint32_t used = reader.position() - start - 1;
        if (out.readable() != used || std::memcmp(out.read_pointer(), data + start + 1, used) != 0)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    exercise<base::prot::data_reader_be_t, base::prot::data_writer_be_t>(data, uint32_t(size));
    exercise<base::prot::data_reader_le_t, base::prot::data_writer_le_t>(data, uint32_t(size));
    return 0;
}
