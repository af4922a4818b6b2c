#include "prot/session_frame.h"

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"

namespace prot {

session_frame_pkt_t::session_frame_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

session_frame_pkt_t::~session_frame_pkt_t() = default;

void session_frame_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(payload);
    writer.write_u8(send_class);
    writer.write_u8(frame_flags);
    writer.write_u32(channel);
    writer.write_u32(value);
}

void session_frame_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_slice(payload);
    reader.read_u8(send_class);
    reader.read_u8(frame_flags);
    reader.read_u32(channel);
    reader.read_u32(value);
}

namespace {

// Each thread writes its packets into one kept buffer: a fresh one per
// packet grew by doubling (copying the bytes each time) and was allocated
// and freed for every file piece.
struct scratch_t {
    static constexpr uint32_t kept_capacity = 2u << 20;
    base::prot::byte_buffer_t bytes;
    bool busy = false;
};

}  // namespace

uint32_t session_frame_pkt_t::set_packet(const packet_t& packet) {
    thread_local scratch_t scratch;
    // A packet written while another is (from inside a serialise) gets a
    // buffer of its own.
    base::prot::byte_buffer_t own(0);
    const bool nested = scratch.busy;
    base::prot::byte_buffer_t& bytes = nested ? own : scratch.bytes;
    if (nested)
        own = base::prot::byte_buffer_t();
    scratch.busy = true;
    struct release_t {
        scratch_t& scratch;
        bool nested;
        ~release_t() {
            if (nested)
                return;
            scratch.busy = false;
            scratch.bytes.reset();
            // One huge packet does not pin its memory for the thread's life.
            if (scratch.bytes.capacity() > scratch_t::kept_capacity)
                scratch.bytes = base::prot::byte_buffer_t();
        }
    } release{scratch, nested};
    base::prot::data_writer_be_t writer(bytes);
    const uint32_t written = base::prot::write_message(writer, packet);
    payload = base::shared_buffer_t::from_bytes(bytes.read_pointer(), bytes.readable());
    return written;
}

}  // namespace prot
