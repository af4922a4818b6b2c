// codec/tile_batch.h: one batch of tiles of a screen frame (one encoder
// worker's share), and its wire form inside the frame packet: tile
// entries, then the luma, chroma and VP8 segments.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math/geometry.h"
#include "base/prot/byte_buffer.h"
#include "codec/quality.h"
#include "codec/tile_planes.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace codec {

// Filled by one thread at a time (the worker of its index, or the reader).
class tile_batch_t {
public:
    // Tiles a peer may send in one batch: the tiles of 16384 x 16384.
    static constexpr uint32_t max_tiles = 65536;

    // `capacity` zeroed tile records; quality (0, 0, 0) until set.
    explicit tile_batch_t(uint32_t capacity = 0, uint32_t index = 0);
    tile_batch_t(const tile_batch_t&) = delete;
    tile_batch_t& operator=(const tile_batch_t&) = delete;
    tile_batch_t(tile_batch_t&&) = default;
    tile_batch_t& operator=(tile_batch_t&&) = default;

    // No tiles, empty segments; capacity, planes and quality stay.
    void reset();
    // The next tile record; false (nothing pushed) when full.
    bool push(uint16_t column, uint16_t row, uint16_t moved, uint16_t changed);
    // Planes of the batch quality for every tile record.
    void allocate_planes();
    // With planes allocated, a new subsampling gives every record new planes.
    void set_quality(const quality_t& quality);
    const quality_t& quality() const { return quality_; }
    bool planes_allocated() const { return planes_allocated_; }

    // Writes fields from the tile count on (big-endian); `index` low byte.
    void write(base::prot::data_writer_t& writer) const;
    // Reads what write wrote. False, with the reader failed, on truncated or
    // malformed bytes (tile count above max_tiles or the bytes left, mask
    // mode 6 or 7, header bit 7, more than two offsets, a quality outside
    // the kernel tables, a position past 65535); nothing is allocated for
    // a refused count.
    [[nodiscard]] bool read(base::prot::data_reader_t& reader);

    uint32_t index = 0;
    uint32_t tile_count = 0;
    uint32_t capacity() const { return uint32_t(tiles.size()); }
    base::int_pair_t offsets[2] = {};
    uint32_t offset_count = 0;
    std::vector<tile_planes_t> tiles;
    base::prot::byte_buffer_t luma_segment;
    base::prot::byte_buffer_t chroma_segment;
    base::prot::byte_buffer_t vp8_segment;

private:
    quality_t quality_;
    bool planes_allocated_ = false;
};

}  // namespace codec
