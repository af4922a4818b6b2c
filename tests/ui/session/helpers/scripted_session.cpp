#include "tests/ui/session/helpers/scripted_session.h"

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"

namespace test {

void recording_sender_t::send(const prot::packet_t& packet, uint8_t, int32_t) {
    base::prot::byte_buffer_t out;
    base::prot::data_writer_be_t writer(out);
    packet.serialise(writer);
    std::lock_guard lock(mutex_);
    sent_.emplace_back(packet.type_code(), out.readable() ? out.read_pointer()[0] : 0);
}

}  // namespace test
