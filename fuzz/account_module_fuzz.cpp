// The account record in its framework form, as another process of the
// user sends it (a cache's answer, a set_account_info call): the first
// byte picks the byte order. Reading must not crash or read past the
// message; a record that reads keeps its stored form through a write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "account/account_module.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "quiver/except.h"
#include "quiver/message.h"

namespace {

template <typename Writer>
base::shared_buffer_t written(const account::account_info_t& info) {
    base::shared_buffer_t bytes;
    quiver::iface_ptr_t<quiver::i_write_buffer_t> out(new quiver::write_buffer_t(&bytes, 0));
    quiver::iface_ptr_t<quiver::i_message_writer_t> writer(new Writer(out));
    account::write_account_info(*writer.peek(), info);
    bytes.truncate(writer->position());
    return bytes;
}

template <typename Reader, typename Writer>
void run(const base::shared_buffer_t& message) {
    Reader reader(message);
    reader.add_ref();  // on the stack: never freed by a release
    account::account_info_t info;
    try {
        info = account::read_account_info(reader);
    } catch (const quiver::except_t&) {
        return;
    }
    if (reader.position() > message.size())
        std::abort();
    // Written and read again, the record keeps its stored form (a text
    // with a NUL inside may lose what follows the NUL: its stored form
    // never held it).
    const base::shared_buffer_t bytes = written<Writer>(info);
    Reader again(bytes);
    again.add_ref();
    const account::account_info_t back = account::read_account_info(again);
    if (again.remaining() != 0 || !(back.to_text() == info.to_text()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x10000)
        return 0;
    const base::shared_buffer_t message =
        base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    try {
        if (data[0] & 1)
            run<quiver::network_message_reader_t, quiver::network_message_writer_t>(message);
        else
            run<quiver::host_message_reader_t, quiver::host_message_writer_t>(message);
    } catch (const base::out_of_memory_exception_t&) {}
    return 0;
}
