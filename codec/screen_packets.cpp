#include "codec/screen_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "codec/tile_batch.h"

namespace codec {

sess_pkt_0a_t::sess_pkt_0a_t() : packet_t(type) {}

sess_pkt_0a_t::sess_pkt_0a_t(uint8_t frame_, uint32_t width_, uint32_t height_, uint8_t source_)
    : packet_t(type), frame(frame_), width(width_), height(height_), source(source_) {}

void sess_pkt_0a_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(frame);
    writer.write_u32(width);
    writer.write_u32(height);
    writer.write_u8(source);
}

void sess_pkt_0a_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(frame);
    reader.read_u32(width);
    reader.read_u32(height);
    reader.read_u8(source);
}

sess_pkt_0b_t::sess_pkt_0b_t() : packet_t(type) {}

sess_pkt_0b_t::sess_pkt_0b_t(uint8_t frame_, uint8_t batches_, uint8_t source_,
                             const tile_batch_t& batch)
    : packet_t(type), frame(frame_), batches(batches_), source(source_), borrowed_(&batch) {}

sess_pkt_0b_t::~sess_pkt_0b_t() = default;

void sess_pkt_0b_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(frame);
    writer.write_u8(batches);
    writer.write_u8(source);
    if (const tile_batch_t* b = batch())
        b->write(writer);
}

void sess_pkt_0b_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(frame);
    reader.read_u8(batches);
    reader.read_u8(source);
    if (reader.failed())
        return;
    auto fresh = std::make_unique<tile_batch_t>();
    if (fresh->read(reader)) {
        borrowed_ = nullptr;
        owned_ = std::move(fresh);
    }
}

std::unique_ptr<tile_batch_t> sess_pkt_0b_t::take_batch() { return std::move(owned_); }

}  // namespace codec
