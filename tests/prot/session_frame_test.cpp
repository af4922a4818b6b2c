// The session frame's payload: each packet written on its own, whatever
// the sizes before it and however the writes nest.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"

namespace prot {
namespace {

std::vector<uint8_t> written(const packet_t& packet) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    base::prot::write_message(writer, packet);
    return std::vector<uint8_t>(bytes.read_pointer(), bytes.read_pointer() + bytes.readable());
}

std::vector<uint8_t> bytes_of(const base::shared_buffer_t& buffer) {
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

file_request_pkt_t piece(uint32_t size, char fill) {
    file_request_pkt_t packet(1, 11, 1000);
    const std::string data(size, fill);
    packet.data = base::shared_buffer_t::from_bytes(data.data(), size);
    return packet;
}

// A packet that writes another into a frame while it is written itself.
class nesting_pkt_t final : public packet_t {
public:
    explicit nesting_pkt_t(const packet_t& inner)
        : packet_t(make_type_word(0x7e, 0)), inner_(inner) {}
    void serialise(base::prot::data_writer_t& writer) const override {
        writer.write_u8(1);
        inner_frame.set_packet(inner_);
        writer.write_u8(2);
    }
    mutable session_frame_pkt_t inner_frame;

private:
    const packet_t& inner_;
};

TEST(session_frame_pkt_t, each_payload_holds_its_own_packet_alone) {
    // Small after large (a kept buffer must not leak the tail of the one
    // before), a piece above the kept size, and a piece again.
    const std::vector<file_request_pkt_t> packets = {
        piece(61439, 'a'), file_request_pkt_t(2, 10, 1001), piece(3u << 20, 'b'), piece(0, 'c'),
        piece(61439, 'd'),
    };
    std::vector<session_frame_pkt_t> frames(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::vector<uint8_t> expected = written(packets[i]);
        EXPECT_EQ(frames[i].set_packet(packets[i]), expected.size()) << i;
        EXPECT_EQ(bytes_of(frames[i].payload), expected) << i;
    }
    // Earlier payloads are untouched by later writes.
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(bytes_of(frames[i].payload), written(packets[i])) << i;
}

TEST(session_frame_pkt_t, a_write_inside_a_write_gets_its_own_buffer) {
    const file_request_pkt_t inner = piece(5000, 'x');
    const nesting_pkt_t outer(inner);
    session_frame_pkt_t frame;
    frame.set_packet(outer);
    EXPECT_EQ(bytes_of(frame.payload), (std::vector<uint8_t>{0x7e, 1, 2}));
    EXPECT_EQ(bytes_of(outer.inner_frame.payload), written(inner));
}

}  // namespace
}  // namespace prot
