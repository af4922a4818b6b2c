// codec/screen_packets.h: the two session packets of the screen: the
// format (0x0a) before the first frame and after every format change, and
// one frame packet (0x0b) per batch.
#pragma once

#include <cstdint>
#include <memory>

#include "prot/packet.h"

namespace codec {

class tile_batch_t;

class sess_pkt_0a_t : public prot::packet_t {
public:
    static constexpr uint16_t type = prot::packet_t::make_type_word(0x0a, 0);
    sess_pkt_0a_t();
    sess_pkt_0a_t(uint8_t frame, uint32_t width, uint32_t height, uint8_t source);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t frame = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t source = 0;
};

class sess_pkt_0b_t : public prot::packet_t {
public:
    static constexpr uint16_t type = prot::packet_t::make_type_word(0x0b, 1);
    // Receiving: deserialise creates an owned batch.
    sess_pkt_0b_t();
    // Sending: `batch` is borrowed and must outlive serialise.
    sess_pkt_0b_t(uint8_t frame, uint8_t batches, uint8_t source, const tile_batch_t& batch);
    ~sess_pkt_0b_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    // Leaves the reader failed on truncated or malformed bytes.
    void deserialise(base::prot::data_reader_t& reader) override;

    // The borrowed or owned batch; null before a successful read.
    const tile_batch_t* batch() const { return borrowed_ ? borrowed_ : owned_.get(); }
    // Takes the owned batch out (the receiver keeps it alive while decoding).
    std::unique_ptr<tile_batch_t> take_batch();

    uint8_t frame = 0;
    uint8_t batches = 0;
    uint8_t source = 0;

private:
    const tile_batch_t* borrowed_ = nullptr;
    std::unique_ptr<tile_batch_t> owned_;
};

}  // namespace codec
