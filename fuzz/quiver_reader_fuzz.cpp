// Framework message readers over arbitrary bytes: the first byte picks the
// byte order, then each step reads an op byte and performs that read until
// the message runs out or is refused.
#include <cstddef>
#include <cstdint>
#include <set>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/app_module.h"
#include "quiver/except.h"
#include "quiver/message.h"
#include "quiver/records.h"

namespace {

void run(quiver::i_message_reader_t& reader) {
    for (int steps = 0; steps < 64 && reader.remaining(); ++steps) {
        switch (reader.read_u8() % 14) {
        case 0: reader.read_u64(); break;
        case 1: {
            base::string_t s;
            reader.read_string(s);
            break;
        }
        case 2: {
            base::shared_buffer_t b;
            reader.read_buffer(b);
            break;
        }
        case 3: {
            quiver::id_list_t ids;
            reader.read_id_array(ids);
            break;
        }
        case 4: {
            quiver::version_list_t v;
            quiver::read_versions(reader, v);
            break;
        }
        case 5: {
            quiver::rpc_address_t a;
            quiver::read_record(reader, a);
            break;
        }
        case 6: {
            quiver::rpc_stub_address_t a;
            quiver::read_record(reader, a);
            break;
        }
        case 7: {
            quiver::rpc_ref_t a;
            quiver::read_record(reader, a);
            break;
        }
        case 8: {
            quiver::rpc_address_logout_t a;
            quiver::read_record(reader, a);
            break;
        }
        case 9: quiver::read_u64_record(reader); break;
        case 10: {
            std::set<uint64_t> s;
            quiver::read_u64_set(reader, s);
            break;
        }
        case 11: {
            quiver::iface_ptr_t<quiver::i_base_t> p;
            reader.read_interface(p);
            break;
        }
        case 12: reader.read_u32_pair(); break;
        default: reader.read_id(); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        app::register_module();
        return true;
    }();
    (void)registered;
    if (size < 1 || size > 0x100000)
        return 0;
    const bool big = data[0] & 1;
    base::shared_buffer_t message = base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    quiver::iface_ptr_t<quiver::i_message_reader_t> reader;
    if (big)
        reader = quiver::iface_ptr_t<quiver::i_message_reader_t>(
            new quiver::network_message_reader_t(message));
    else
        reader = quiver::iface_ptr_t<quiver::i_message_reader_t>(
            new quiver::host_message_reader_t(message));
    try {
        run(*reader.peek());
    } catch (const quiver::except_t&) {
    } catch (const base::out_of_memory_exception_t&) {}
    return 0;
}
