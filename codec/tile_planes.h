// codec/tile_planes.h: one 64 x 64 tile of the screen codec on both sides:
// its position, flags, cache ids, block masks and YCoCg planes; the
// conversions between a picture and the planes, the content ids, and the
// raw blocks that travel through a batch's zlib streams.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/quality.h"

namespace base {
class deflate_stream_t;
class inflate_stream_t;
class mapped_arena_t;
namespace prot {
class byte_buffer_t;
}
}  // namespace base

namespace codec {

class image_buffer_t;
class vp8_tile_encoder_t;
class vp8_tile_decoder_t;

inline constexpr uint32_t tile_size = 64;
inline constexpr uint32_t blocks_per_tile = 16;
inline constexpr uint16_t all_blocks = 0xFFFF;

// Tile flags.
inline constexpr uint32_t tile_flag_vp8 = 1;
inline constexpr uint32_t tile_flag_luma_cached = 2;
inline constexpr uint32_t tile_flag_chroma_cached = 4;

// 64 x 64 luma codes, one byte each, row-major. A plane is owned (heap) or
// lies in an arena (not freed here). Not copyable; movable.
class luma_plane_t {
public:
    luma_plane_t() = default;
    luma_plane_t(const luma_plane_t&) = delete;
    luma_plane_t& operator=(const luma_plane_t&) = delete;
    luma_plane_t(luma_plane_t&& other) noexcept;
    luma_plane_t& operator=(luma_plane_t&& other) noexcept;
    ~luma_plane_t();

    // 4096 for subsampling 0 or 1, else 0.
    static uint32_t byte_size(const quality_t& quality);
    uint32_t byte_size() const { return byte_size(quality_); }

    // Owned storage of byte_size() bytes, zero-filled.
    void allocate_owned();
    // byte_size() bytes from `arena`, not owned and not filled: a slot
    // that copy fills next (zeroing first would write every byte twice).
    void allocate_from(base::mapped_arena_t& arena);
    bool has_data() const { return data_ != nullptr; }
    // Copies the other plane's bytes (this plane's size) and quality; the
    // caller makes sure both have the same size.
    void copy(const luma_plane_t& other);
    // Forgets the storage without freeing it (its arena was reset).
    void clear();
    void destroy();

    const quality_t& quality() const { return quality_; }
    void set_quality(const quality_t& quality) { quality_ = quality; }
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
    quality_t quality_;
    bool owned_ = false;
};

// The two chroma planes (Cg first, then Co). "420": 32 x 32 bytes each;
// "444": 64 x 64 16-bit samples in host order each.
class chroma_planes_t {
public:
    chroma_planes_t() = default;
    chroma_planes_t(const chroma_planes_t&) = delete;
    chroma_planes_t& operator=(const chroma_planes_t&) = delete;
    chroma_planes_t(chroma_planes_t&& other) noexcept;
    chroma_planes_t& operator=(chroma_planes_t&& other) noexcept;
    ~chroma_planes_t();

    // Per plane: 1024 ("420"), 8192 ("444"), else 0.
    static uint32_t byte_size(const quality_t& quality);
    uint32_t byte_size() const { return byte_size(quality_); }

    void allocate_owned();
    // As luma_plane_t's: both planes from `arena`, not filled.
    void allocate_from(base::mapped_arena_t& arena);
    bool has_data() const { return u_ != nullptr && v_ != nullptr; }
    void copy(const chroma_planes_t& other);
    void clear();
    void destroy();

    const quality_t& quality() const { return quality_; }
    void set_quality(const quality_t& quality) { quality_ = quality; }
    uint8_t* u() const { return u_; }
    uint8_t* v() const { return v_; }

private:
    uint8_t* u_ = nullptr;
    uint8_t* v_ = nullptr;
    quality_t quality_;
    bool owned_ = false;
};

class tile_planes_t {
public:
    tile_planes_t() = default;
    tile_planes_t(uint16_t tile_column, uint16_t tile_row) : column(tile_column), row(tile_row) {}

    // Drops any planes and gives the tile new zero-filled owned planes of
    // `quality`.
    void allocate_planes(const quality_t& quality);
    bool has_planes() const { return luma_ != nullptr && chroma_ != nullptr; }

    // Converts the tile's part of `picture` into the planes at `quality`.
    // Pixels beyond the picture's right or bottom edge are taken as copies
    // of the edge pixels (so every visible pixel is converted); planes
    // outside the picture are zero. Nothing happens for a picture format
    // without kernels, an invalid quality, or a tile without planes or
    // outside the picture. The planes must have the quality's sizes.
    void from_rgb(const quality_t& quality, const image_buffer_t& picture);
    // Converts the raw blocks (changed and not moved) back into `picture`,
    // writing only its visible pixels.
    void to_rgb(image_buffer_t& picture) const;
    // Every luma byte b becomes (value - 1 - b) mod 256.
    void invert_luma(uint32_t value);
    // The 64-bit content ids, stored into luma_hash / chroma_hash.
    uint64_t compute_luma_hash();
    uint64_t compute_chroma_hash();
    // Fills both chroma planes with the grey code of their quality.
    void fill_neutral_chroma();

    // Changed-and-not-moved blocks, gathered in block-row order, written in
    // one piece ("444" chroma samples little-endian).
    void write_raw_luma(base::deflate_stream_t& stream) const;
    void write_raw_chroma(base::deflate_stream_t& stream) const;
    // The inverse; false when the stream produced fewer bytes than the
    // masks need (the plane is then partly filled).
    [[nodiscard]] bool read_raw_luma(base::inflate_stream_t& stream);
    [[nodiscard]] bool read_raw_chroma(base::inflate_stream_t& stream);

    // Bytes the raw blocks take per plane kind.
    uint32_t raw_luma_bytes() const;
    uint32_t raw_chroma_bytes() const;  // both chroma planes together

    // Hands the three planes to the VP8 wrappers (planes at (9, "420")).
    const uint8_t* encode_vp8(vp8_tile_encoder_t& encoder, base::prot::byte_buffer_t& segment,
                              bool real_time);
    // vp8_tile_decoder_t::decode's answer as 0 decoded, 1 skipped (planes
    // as they were), 2 truncated segment; the planes get quality (9, "420").
    uint32_t decode_vp8(vp8_tile_decoder_t& decoder, base::prot::byte_buffer_t& segment);

    luma_plane_t* luma() const { return luma_.get(); }
    chroma_planes_t* chroma() const { return chroma_.get(); }
    // changed & ~moved.
    uint16_t raw_mask() const { return uint16_t(changed & ~moved); }

    uint32_t flags = 0;
    uint16_t column = 0;
    uint16_t row = 0;
    uint64_t luma_hash = 0;
    uint64_t chroma_hash = 0;
    uint32_t luma_id = 0;
    uint32_t chroma_id = 0;
    uint16_t moved = 0;
    uint16_t changed = 0;

private:
    std::unique_ptr<luma_plane_t> luma_;
    std::unique_ptr<chroma_planes_t> chroma_;
};

// Per tile position, the last non-VP8 tile there: its hashes and ids.
// Columns = width / 64 + 1, rows = height / 64 + 1.
class prev_tile_map_t {
public:
    prev_tile_map_t() = default;
    prev_tile_map_t(uint32_t width, uint32_t height);

    uint32_t cols() const { return cols_; }
    uint32_t rows() const { return rows_; }
    bool contains(uint32_t column, uint32_t row) const { return column < cols_ && row < rows_; }
    // Ignores a tile outside the map.
    void record(const tile_planes_t& tile);
    // All not-VP8 bytes 0; hashes and ids stay.
    void clear();

    uint32_t index(uint32_t column, uint32_t row) const { return row * cols_ + column; }
    std::vector<uint64_t> luma_hash;
    std::vector<uint64_t> chroma_hash;
    std::vector<uint32_t> luma_id;
    std::vector<uint32_t> chroma_id;
    std::vector<uint8_t> not_vp8;

private:
    uint32_t cols_ = 0;
    uint32_t rows_ = 0;
};

}  // namespace codec
