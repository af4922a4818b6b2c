#include "codec/tile_planes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#define XXH_STATIC_LINKING_ONLY  // states on the stack
#include <xxhash.h>

#include "base/crypto/zlib_stream.h"
#include "base/memory/arena.h"
#include "codec/colour_kernels.h"
#include "codec/image_buffer.h"
#include "codec/vp8_tile.h"

namespace codec {

namespace {

constexpr uint32_t luma_bytes = tile_size * tile_size;

// The visible part of a tile: columns and rows inside the picture.
struct visible_t {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t cols = 0;
    uint32_t rows = 0;
};

bool visible_part(uint16_t column, uint16_t row, const image_buffer_t& picture, visible_t& out) {
    out.x0 = uint32_t(column) * tile_size;
    out.y0 = uint32_t(row) * tile_size;
    if (out.x0 >= picture.width() || out.y0 >= picture.height() || !picture.has_pixels())
        return false;
    out.cols = std::min(tile_size, picture.width() - out.x0);
    out.rows = std::min(tile_size, picture.height() - out.y0);
    return true;
}

// Block geometry of one plane kind: pixel rows per block, bytes per block
// row and plane stride in bytes.
struct block_layout_t {
    uint32_t rows;
    uint32_t row_bytes;
    uint32_t stride;
    uint32_t block_bytes() const { return rows * row_bytes; }
};

constexpr block_layout_t luma_layout{16, 16, 64};
constexpr block_layout_t chroma_420_layout{8, 8, 32};
constexpr block_layout_t chroma_444_layout{16, 32, 128};

block_layout_t chroma_layout(const quality_t& quality) {
    return quality.subsampling() == subsampling_444 ? chroma_444_layout : chroma_420_layout;
}

void gather(const uint8_t* plane, const block_layout_t& layout, uint16_t mask, uint8_t* out) {
    for (uint32_t r = 0; r < 4; ++r) {
        const uint32_t bits = (mask >> (4 * r)) & 15u;
        if (!bits)
            continue;
        for (uint32_t y = 0; y < layout.rows; ++y) {
            const uint8_t* line = plane + (r * layout.rows + y) * layout.stride;
            for (uint32_t c = 0; c < 4; ++c) {
                if (bits & (1u << c)) {
                    std::memcpy(out, line + c * layout.row_bytes, layout.row_bytes);
                    out += layout.row_bytes;
                }
            }
        }
    }
}

void scatter(const uint8_t* in, const block_layout_t& layout, uint16_t mask, uint8_t* plane) {
    for (uint32_t r = 0; r < 4; ++r) {
        const uint32_t bits = (mask >> (4 * r)) & 15u;
        if (!bits)
            continue;
        for (uint32_t y = 0; y < layout.rows; ++y) {
            uint8_t* line = plane + (r * layout.rows + y) * layout.stride;
            for (uint32_t c = 0; c < 4; ++c) {
                if (bits & (1u << c)) {
                    std::memcpy(line + c * layout.row_bytes, in, layout.row_bytes);
                    in += layout.row_bytes;
                }
            }
        }
    }
}

// "444" samples travel little-endian whatever the host.
void swap_samples_if_big_endian(uint8_t* bytes, uint32_t size) {
    if constexpr (std::endian::native == std::endian::big) {
        for (uint32_t i = 0; i + 1 < size; i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    } else {
        (void)bytes;
        (void)size;
    }
}

void write_plane(base::deflate_stream_t& stream, const uint8_t* plane, const block_layout_t& layout,
                 uint16_t mask, bool samples16) {
    const uint32_t size = uint32_t(std::popcount(mask)) * layout.block_bytes();
    if (!size)
        return;
    alignas(16) uint8_t work[2 * luma_bytes * 2];
    gather(plane, layout, mask, work);
    if (samples16)
        swap_samples_if_big_endian(work, size);
    stream.write(work, int32_t(size));
}

bool read_plane(base::inflate_stream_t& stream, uint8_t* plane, const block_layout_t& layout,
                uint16_t mask, bool samples16) {
    const uint32_t size = uint32_t(std::popcount(mask)) * layout.block_bytes();
    if (!size)
        return true;
    alignas(16) uint8_t work[2 * luma_bytes * 2];
    if (stream.write(work, int32_t(size)) != size)
        return false;
    if (samples16)
        swap_samples_if_big_endian(work, size);
    scatter(work, layout, mask, plane);
    return true;
}

uint8_t* allocate_zeroed_owned(uint32_t size) { return size ? new uint8_t[size]() : nullptr; }

uint8_t* allocate_arena(base::mapped_arena_t& arena, uint32_t size) {
    return size ? static_cast<uint8_t*>(arena.allocate(size)) : nullptr;
}

}  // namespace

// ---- luma_plane_t ----

luma_plane_t::luma_plane_t(luma_plane_t&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      quality_(other.quality_),
      owned_(std::exchange(other.owned_, false)) {}

luma_plane_t& luma_plane_t::operator=(luma_plane_t&& other) noexcept {
    if (this != &other) {
        destroy();
        data_ = std::exchange(other.data_, nullptr);
        quality_ = other.quality_;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

luma_plane_t::~luma_plane_t() { destroy(); }

uint32_t luma_plane_t::byte_size(const quality_t& quality) {
    return quality.subsampling() <= subsampling_444 ? luma_bytes : 0;
}

void luma_plane_t::allocate_owned() {
    destroy();
    data_ = allocate_zeroed_owned(byte_size());
    owned_ = data_ != nullptr;
}

void luma_plane_t::allocate_from(base::mapped_arena_t& arena) {
    destroy();
    data_ = allocate_arena(arena, byte_size());
}

void luma_plane_t::copy(const luma_plane_t& other) {
    if (data_ && other.data_)
        std::memcpy(data_, other.data_, byte_size());
    quality_ = other.quality_;
}

void luma_plane_t::clear() {
    data_ = nullptr;
    owned_ = false;
}

void luma_plane_t::destroy() {
    if (owned_)
        delete[] data_;
    clear();
}

// ---- chroma_planes_t ----

chroma_planes_t::chroma_planes_t(chroma_planes_t&& other) noexcept
    : u_(std::exchange(other.u_, nullptr)),
      v_(std::exchange(other.v_, nullptr)),
      quality_(other.quality_),
      owned_(std::exchange(other.owned_, false)) {}

chroma_planes_t& chroma_planes_t::operator=(chroma_planes_t&& other) noexcept {
    if (this != &other) {
        destroy();
        u_ = std::exchange(other.u_, nullptr);
        v_ = std::exchange(other.v_, nullptr);
        quality_ = other.quality_;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

chroma_planes_t::~chroma_planes_t() { destroy(); }

uint32_t chroma_planes_t::byte_size(const quality_t& quality) {
    switch (quality.subsampling()) {
    case subsampling_420: return 32 * 32;
    case subsampling_444: return 64 * 64 * 2;
    default: return 0;
    }
}

void chroma_planes_t::allocate_owned() {
    destroy();
    u_ = allocate_zeroed_owned(byte_size());
    v_ = allocate_zeroed_owned(byte_size());
    owned_ = u_ != nullptr;
}

void chroma_planes_t::allocate_from(base::mapped_arena_t& arena) {
    destroy();
    u_ = allocate_arena(arena, byte_size());
    v_ = allocate_arena(arena, byte_size());
}

void chroma_planes_t::copy(const chroma_planes_t& other) {
    if (has_data() && other.has_data()) {
        std::memcpy(u_, other.u_, byte_size());
        std::memcpy(v_, other.v_, byte_size());
    }
    quality_ = other.quality_;
}

void chroma_planes_t::clear() {
    u_ = v_ = nullptr;
    owned_ = false;
}

void chroma_planes_t::destroy() {
    if (owned_) {
        delete[] u_;
        delete[] v_;
    }
    clear();
}

// ---- tile_planes_t ----

void tile_planes_t::allocate_planes(const quality_t& quality) {
    luma_ = std::make_unique<luma_plane_t>();
    luma_->set_quality(quality);
    luma_->allocate_owned();
    chroma_ = std::make_unique<chroma_planes_t>();
    chroma_->set_quality(quality);
    chroma_->allocate_owned();
}

void tile_planes_t::from_rgb(const quality_t& quality, const image_buffer_t& picture) {
    if (!has_planes() || !quality.is_valid() || !luma_->has_data() || !chroma_->has_data())
        return;
    if (chroma_planes_t::byte_size(quality) != chroma_->byte_size())
        return;
    visible_t vis;
    if (!visible_part(column, row, picture, vis))
        return;
    const uint32_t format = picture.format();
    const uint32_t bpp = bytes_per_pixel(format);
    const uint32_t n = (vis.cols + 3) / 4;

    // A row whose width is not a multiple of 4 is padded with its last pixel
    // through a work row, so the kernels always see whole groups.
    alignas(16) uint8_t work[2][tile_size * 4];
    const auto source_row = [&](uint32_t y, int k) -> const uint8_t* {
        const uint8_t* src = picture.row(vis.y0 + y) + size_t(vis.x0) * bpp;
        if (vis.cols % 4 == 0)
            return src;
        std::memcpy(work[k], src, size_t(vis.cols) * bpp);
        for (uint32_t i = vis.cols; i < 4 * n; ++i)
            std::memcpy(work[k] + size_t(i) * bpp, src + size_t(vis.cols - 1) * bpp, bpp);
        return work[k];
    };

    uint8_t* luma = luma_->data();
    const uint32_t chroma_size = chroma_->byte_size();
    if (quality.subsampling() == subsampling_420) {
        const from_rgb_420_t kernel = colour_kernels.from_rgb_420(format);
        if (!kernel)
            return;
        alignas(16) uint16_t cg[32 * 32] = {};
        alignas(16) uint16_t co[32 * 32] = {};
        std::memset(luma, 0, luma_bytes);
        const uint32_t pairs = (vis.rows + 1) / 2;
        for (uint32_t p = 0; p < pairs; ++p) {
            // An odd last row pairs with itself.
            const uint32_t second = std::min(2 * p + 1, vis.rows - 1);
            kernel(source_row(2 * p, 0), source_row(second, 1), luma + 128 * p, luma + 128 * p + 64,
                   cg + 32 * p, co + 32 * p, quality.luma_shift(), quality.chroma_shift(), n);
        }
        if (vis.rows < tile_size)
            std::memset(luma + vis.rows * tile_size, 0, (tile_size - vis.rows) * tile_size);
        for (uint32_t i = 0; i < chroma_size; ++i) {
            chroma_->u()[i] = uint8_t(cg[i]);
            chroma_->v()[i] = uint8_t(co[i]);
        }
    } else {
        const from_rgb_444_t kernel = colour_kernels.from_rgb_444(format);
        if (!kernel)
            return;
        std::memset(luma, 0, luma_bytes);
        std::memset(chroma_->u(), 0, chroma_size);
        std::memset(chroma_->v(), 0, chroma_size);
        auto* cg = reinterpret_cast<uint16_t*>(chroma_->u());
        auto* co = reinterpret_cast<uint16_t*>(chroma_->v());
        for (uint32_t r = 0; r < vis.rows; ++r)
            kernel(source_row(r, 0), luma + tile_size * r, cg + tile_size * r, co + tile_size * r,
                   quality.luma_shift(), quality.chroma_shift(), n);
    }
    luma_->set_quality(quality);
    chroma_->set_quality(quality);
}

void tile_planes_t::to_rgb(image_buffer_t& picture) const {
    const uint16_t mask = raw_mask();
    if (!mask || !has_planes() || !luma_->has_data() || !chroma_->has_data())
        return;
    const quality_t quality(luma_->quality().subsampling(), luma_->quality().ybits(),
                            chroma_->quality().cbits());
    if (!quality.is_valid() || chroma_->quality().subsampling() != quality.subsampling())
        return;
    visible_t vis;
    if (!visible_part(column, row, picture, vis))
        return;
    const uint32_t format = picture.format();
    const uint32_t bpp = bytes_per_pixel(format);
    const uint32_t ls = quality.luma_expand_shift();
    const uint32_t cs = quality.chroma_expand_shift();
    const uint64_t lm = quality.luma_expand_multiplier();
    const uint64_t cm = quality.chroma_expand_multiplier();
    const uint8_t* luma = luma_->data();
    // Partial blocks and rows outside the picture go through work rows.
    alignas(16) uint8_t work[2][16 * 4];
    const auto put = [&](uint32_t y, uint32_t xc, const uint8_t* from) {
        std::memcpy(picture.row(vis.y0 + y) + size_t(vis.x0 + xc) * bpp, from,
                    size_t(std::min(16u, vis.cols - xc)) * bpp);
    };

    if (quality.subsampling() == subsampling_420) {
        const to_rgb_420_t kernel = colour_kernels.to_rgb_420(format);
        if (!kernel)
            return;
        alignas(16) uint16_t cg[32 * 32];
        alignas(16) uint16_t co[32 * 32];
        for (uint32_t i = 0; i < 32 * 32; ++i) {
            cg[i] = chroma_->u()[i];
            co[i] = chroma_->v()[i];
        }
        for (uint32_t r = 0; r < 4; ++r) {
            const uint32_t bits = (mask >> (4 * r)) & 15u;
            if (!bits)
                continue;
            for (uint32_t p = 0; p < 8; ++p) {
                const uint32_t ya = 16 * r + 2 * p;
                if (ya >= vis.rows)
                    break;
                const uint32_t yb = ya + 1;
                const bool second = yb < vis.rows;
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint32_t xc = 16 * c;
                    if (xc >= vis.cols)
                        break;
                    if (!(bits & (1u << c)))
                        continue;
                    const uint8_t* y0 = luma + ya * tile_size + xc;
                    const uint16_t* cgp = cg + (ya / 2) * 32 + xc / 2;
                    const uint16_t* cop = co + (ya / 2) * 32 + xc / 2;
                    if (xc + 16 <= vis.cols && second) {
                        kernel(y0, y0 + tile_size, cgp, cop,
                               picture.row(vis.y0 + ya) + size_t(vis.x0 + xc) * bpp,
                               picture.row(vis.y0 + yb) + size_t(vis.x0 + xc) * bpp, ls, cs, lm, cm,
                               4);
                    } else {
                        kernel(y0, y0 + tile_size, cgp, cop, work[0], work[1], ls, cs, lm, cm, 4);
                        put(ya, xc, work[0]);
                        if (second)
                            put(yb, xc, work[1]);
                    }
                }
            }
        }
    } else {
        const to_rgb_444_t kernel = colour_kernels.to_rgb_444(format);
        if (!kernel)
            return;
        const auto* cg = reinterpret_cast<const uint16_t*>(chroma_->u());
        const auto* co = reinterpret_cast<const uint16_t*>(chroma_->v());
        for (uint32_t r = 0; r < 4; ++r) {
            const uint32_t bits = (mask >> (4 * r)) & 15u;
            if (!bits)
                continue;
            for (uint32_t y = 16 * r; y < 16 * r + 16 && y < vis.rows; ++y) {
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint32_t xc = 16 * c;
                    if (xc >= vis.cols)
                        break;
                    if (!(bits & (1u << c)))
                        continue;
                    const uint32_t at = y * tile_size + xc;
                    if (xc + 16 <= vis.cols) {
                        kernel(luma + at, cg + at, co + at,
                               picture.row(vis.y0 + y) + size_t(vis.x0 + xc) * bpp, ls, cs, lm, cm,
                               4);
                    } else {
                        kernel(luma + at, cg + at, co + at, work[0], ls, cs, lm, cm, 4);
                        put(y, xc, work[0]);
                    }
                }
            }
        }
    }
}

void tile_planes_t::invert_luma(uint32_t value) {
    if (!luma_ || !luma_->has_data())
        return;
    uint8_t* data = luma_->data();
    for (uint32_t i = 0; i < luma_bytes; ++i)
        data[i] = uint8_t(value - 1 - data[i]);
}

namespace {

uint64_t content_id(const uint8_t* a, const uint8_t* b, uint32_t size, uint8_t bits,
                    uint32_t subsampling) {
    XXH32_state_t low;
    XXH32_state_t high;
    XXH32_reset(&low, 19);
    XXH32_reset(&high, 47);
    for (XXH32_state_t* state : {&low, &high}) {
        XXH32_update(state, a, size);
        if (b)
            XXH32_update(state, b, size);
        XXH32_update(state, &bits, 1);
        if (subsampling != 0) {
            const auto sub = uint8_t(subsampling);
            XXH32_update(state, &sub, 1);
        }
    }
    return uint64_t(XXH32_digest(&high)) << 32 | XXH32_digest(&low);
}

}  // namespace

uint64_t tile_planes_t::compute_luma_hash() {
    if (!luma_ || !luma_->has_data())
        return luma_hash = 0;
    return luma_hash = content_id(luma_->data(), nullptr, luma_->byte_size(),
                                  luma_->quality().ybits(), luma_->quality().subsampling());
}

uint64_t tile_planes_t::compute_chroma_hash() {
    if (!chroma_ || !chroma_->has_data())
        return chroma_hash = 0;
    return chroma_hash = content_id(chroma_->u(), chroma_->v(), chroma_->byte_size(),
                                    chroma_->quality().cbits(), chroma_->quality().subsampling());
}

void tile_planes_t::fill_neutral_chroma() {
    if (!chroma_ || !chroma_->has_data())
        return;
    const uint32_t grey = chroma_->quality().neutral_chroma();
    if (chroma_->quality().subsampling() == subsampling_444) {
        auto* u = reinterpret_cast<uint16_t*>(chroma_->u());
        auto* v = reinterpret_cast<uint16_t*>(chroma_->v());
        std::fill(u, u + 64 * 64, uint16_t(grey));
        std::fill(v, v + 64 * 64, uint16_t(grey));
    } else {
        std::memset(chroma_->u(), int(grey & 0xff), chroma_->byte_size());
        std::memset(chroma_->v(), int(grey & 0xff), chroma_->byte_size());
    }
}

uint32_t tile_planes_t::raw_luma_bytes() const {
    return uint32_t(std::popcount(raw_mask())) * luma_layout.block_bytes();
}

uint32_t tile_planes_t::raw_chroma_bytes() const {
    if (!chroma_)
        return 0;
    return 2 * uint32_t(std::popcount(raw_mask())) *
           chroma_layout(chroma_->quality()).block_bytes();
}

void tile_planes_t::write_raw_luma(base::deflate_stream_t& stream) const {
    if (luma_ && luma_->has_data())
        write_plane(stream, luma_->data(), luma_layout, raw_mask(), false);
}

void tile_planes_t::write_raw_chroma(base::deflate_stream_t& stream) const {
    if (!chroma_ || !chroma_->has_data())
        return;
    const block_layout_t layout = chroma_layout(chroma_->quality());
    const bool wide = chroma_->quality().subsampling() == subsampling_444;
    write_plane(stream, chroma_->u(), layout, raw_mask(), wide);
    write_plane(stream, chroma_->v(), layout, raw_mask(), wide);
}

bool tile_planes_t::read_raw_luma(base::inflate_stream_t& stream) {
    if (!luma_ || !luma_->has_data())
        return raw_mask() == 0;
    return read_plane(stream, luma_->data(), luma_layout, raw_mask(), false);
}

bool tile_planes_t::read_raw_chroma(base::inflate_stream_t& stream) {
    if (!chroma_ || !chroma_->has_data())
        return raw_mask() == 0;
    const block_layout_t layout = chroma_layout(chroma_->quality());
    const bool wide = chroma_->quality().subsampling() == subsampling_444;
    return read_plane(stream, chroma_->u(), layout, raw_mask(), wide) &&
           read_plane(stream, chroma_->v(), layout, raw_mask(), wide);
}

const uint8_t* tile_planes_t::encode_vp8(vp8_tile_encoder_t& encoder,
                                         base::prot::byte_buffer_t& segment, bool real_time) {
    const quality_t vp8_quality(9, subsampling_420);
    if (!has_planes() || chroma_->byte_size() != chroma_planes_t::byte_size(vp8_quality))
        return encoder.encode(nullptr, nullptr, nullptr, segment, real_time);
    return encoder.encode(luma_->data(), chroma_->u(), chroma_->v(), segment, real_time);
}

uint32_t tile_planes_t::decode_vp8(vp8_tile_decoder_t& decoder,
                                   base::prot::byte_buffer_t& segment) {
    const quality_t vp8_quality(9, subsampling_420);
    if (!has_planes() || chroma_->byte_size() != chroma_planes_t::byte_size(vp8_quality))
        allocate_planes(vp8_quality);
    luma_->set_quality(vp8_quality);
    chroma_->set_quality(vp8_quality);
    return uint32_t(decoder.decode(segment, luma_->data(), chroma_->u(), chroma_->v()));
}

// ---- prev_tile_map_t ----

prev_tile_map_t::prev_tile_map_t(uint32_t width, uint32_t height)
    : cols_(width / tile_size + 1), rows_(height / tile_size + 1) {
    const size_t n = size_t(cols_) * rows_;
    luma_hash.assign(n, 0);
    chroma_hash.assign(n, 0);
    luma_id.assign(n, 0);
    chroma_id.assign(n, 0);
    not_vp8.assign(n, 0);
}

void prev_tile_map_t::record(const tile_planes_t& tile) {
    if (!contains(tile.column, tile.row))
        return;
    const uint32_t i = index(tile.column, tile.row);
    not_vp8[i] = (tile.flags & tile_flag_vp8) ? 0 : 1;
    luma_hash[i] = tile.luma_hash;
    chroma_hash[i] = tile.chroma_hash;
    luma_id[i] = tile.luma_id;
    chroma_id[i] = tile.chroma_id;
}

void prev_tile_map_t::clear() { std::fill(not_vp8.begin(), not_vp8.end(), 0); }

}  // namespace codec
