#include "codec/tile_batch.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace codec {

namespace {

constexpr uint8_t header_mode_mask = 0x07;
constexpr uint8_t header_flags_shift = 3;
constexpr uint8_t header_next_to_previous = 0x40;
constexpr uint8_t header_reserved = 0x80;
constexpr uint32_t both_cached = tile_flag_luma_cached | tile_flag_chroma_cached;

// How a tile entry gives its moved and changed block masks: "given" masks
// follow the header as u16; the others are implied. 6 and 7 are refused.
enum class mask_mode_t : uint8_t {
    none_moved = 0,  // changed given
    none_moved_all_changed = 1,
    both_given = 2,
    all_moved_none_changed = 3,
    all_moved_all_changed = 4,
    all_moved = 5,  // changed given
};
constexpr uint8_t last_mask_mode = uint8_t(mask_mode_t::all_moved);

mask_mode_t mask_mode(uint16_t moved, uint16_t changed) {
    if (moved == 0)
        return changed == all_blocks ? mask_mode_t::none_moved_all_changed
                                     : mask_mode_t::none_moved;
    if (moved != all_blocks)
        return mask_mode_t::both_given;
    if (changed == 0)
        return mask_mode_t::all_moved_none_changed;
    return changed == all_blocks ? mask_mode_t::all_moved_all_changed : mask_mode_t::all_moved;
}

}  // namespace

tile_batch_t::tile_batch_t(uint32_t capacity, uint32_t index_)
    : index(index_), tiles(capacity), quality_(0, 0, 0) {}

void tile_batch_t::reset() {
    tile_count = 0;
    luma_segment.reset();
    chroma_segment.reset();
    vp8_segment.reset();
}

bool tile_batch_t::push(uint16_t column, uint16_t row, uint16_t moved, uint16_t changed) {
    if (tile_count >= tiles.size())
        return false;
    tile_planes_t& t = tiles[tile_count++];
    t.column = column;
    t.row = row;
    t.moved = moved;
    t.changed = changed;
    t.flags = 0;
    return true;
}

void tile_batch_t::allocate_planes() {
    for (tile_planes_t& t : tiles)
        t.allocate_planes(quality_);
    planes_allocated_ = true;
}

void tile_batch_t::set_quality(const quality_t& quality) {
    const bool resize = planes_allocated_ && quality.subsampling() != quality_.subsampling();
    quality_ = quality;
    if (resize)
        allocate_planes();
}

void tile_batch_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u32(tile_count);
    writer.write_u8(uint8_t(index));
    if (quality_.subsampling() == subsampling_420) {
        writer.write_u8(quality_.ybits());
        writer.write_u8(quality_.cbits());
    } else {
        writer.write_u8(0);
        writer.write_u8(1);
        writer.write_u8(uint8_t(quality_.subsampling()));
        writer.write_u8(quality_.ybits());
        writer.write_u8(quality_.cbits());
    }
    writer.write_u8(uint8_t(offset_count));
    for (uint32_t i = 0; i < offset_count && i < 2; ++i) {
        writer.write_i32(offsets[i].x);
        writer.write_i32(offsets[i].y);
    }
    int32_t prev_col = -1;
    int32_t prev_row = 0;
    for (uint32_t i = 0; i < tile_count; ++i) {
        const tile_planes_t& t = tiles[i];
        const bool vp8 = t.flags & tile_flag_vp8;
        const mask_mode_t mode = mask_mode(t.moved, t.changed);
        const bool adjacent = t.column == prev_col + 1 && t.row == prev_row;
        writer.write_u8(uint8_t(uint8_t(mode) | (t.flags & 7u) << header_flags_shift |
                                (adjacent ? header_next_to_previous : 0)));
        if (!adjacent) {
            writer.write_u16(t.column);
            writer.write_u16(t.row);
        }
        prev_col = t.column;
        prev_row = t.row;
        if (vp8)
            continue;
        if ((t.flags & both_cached) != both_cached) {
            if (mode == mask_mode_t::none_moved || mode == mask_mode_t::all_moved)
                writer.write_u16(t.changed);
            else if (mode == mask_mode_t::both_given) {
                writer.write_u16(t.moved);
                writer.write_u16(t.changed);
            }
        }
        writer.write_u16(uint16_t(t.luma_id));
        writer.write_u16(uint16_t(t.chroma_id));
    }
    writer.write_byte_buffer(luma_segment);
    writer.write_byte_buffer(chroma_segment);
    writer.write_byte_buffer(vp8_segment);
}

bool tile_batch_t::read(base::prot::data_reader_t& reader) {
    const auto refuse = [&reader] {
        if (!reader.failed())
            reader.on_overflow();
        return false;
    };
    uint32_t count = 0;
    reader.read_u32(count);
    if (reader.failed())
        return false;
    // Every entry takes at least its header byte.
    if (count > max_tiles || count > reader.remaining())
        return refuse();
    uint8_t byte = 0;
    reader.read_u8(byte);
    index = byte;
    uint8_t first = 0;
    uint8_t ybits = 0;
    uint8_t cbits = 0;
    uint8_t subsampling = 0;
    reader.read_u8(first);
    if (first != 0) {
        ybits = first;
        reader.read_u8(cbits);
    } else {
        uint8_t revision = 0;
        reader.read_u8(revision);
        reader.read_u8(subsampling);
        reader.read_u8(ybits);
        reader.read_u8(cbits);
    }
    if (reader.failed())
        return false;
    const quality_t quality(subsampling, ybits, cbits);
    if (!quality.is_valid())
        return refuse();
    uint8_t offsets_in = 0;
    reader.read_u8(offsets_in);
    if (offsets_in > 2)
        return refuse();
    for (uint32_t i = 0; i < offsets_in; ++i) {
        reader.read_i32(offsets[i].x);
        reader.read_i32(offsets[i].y);
    }
    if (reader.failed())
        return false;
    offset_count = offsets_in;
    quality_ = quality;
    planes_allocated_ = false;
    tiles.clear();
    tiles.resize(count);
    tile_count = 0;
    int32_t prev_col = -1;
    int32_t prev_row = 0;
    for (uint32_t i = 0; i < count; ++i) {
        tile_planes_t& t = tiles[i];
        uint8_t header = 0;
        reader.read_u8(header);
        if (reader.failed())
            return false;
        const uint8_t mode = header & header_mode_mask;
        if (mode > last_mask_mode || (header & header_reserved))
            return refuse();
        t.flags = (header >> header_flags_shift) & 7u;
        if (header & header_next_to_previous) {
            if (prev_col + 1 > 0xFFFF)
                return refuse();
            t.column = uint16_t(prev_col + 1);
            t.row = uint16_t(prev_row);
        } else {
            reader.read_u16(t.column);
            reader.read_u16(t.row);
        }
        prev_col = t.column;
        prev_row = t.row;
        if (t.flags & tile_flag_vp8) {
            t.moved = 0;
            t.changed = all_blocks;
            continue;
        }
        if ((t.flags & both_cached) == both_cached) {
            t.moved = 0;
            t.changed = all_blocks;
        } else {
            switch (mask_mode_t(mode)) {
            case mask_mode_t::none_moved:
                t.moved = 0;
                reader.read_u16(t.changed);
                break;
            case mask_mode_t::none_moved_all_changed:
                t.moved = 0;
                t.changed = all_blocks;
                break;
            case mask_mode_t::both_given:
                reader.read_u16(t.moved);
                reader.read_u16(t.changed);
                break;
            case mask_mode_t::all_moved_none_changed:
                t.moved = all_blocks;
                t.changed = 0;
                break;
            case mask_mode_t::all_moved_all_changed:
                t.moved = all_blocks;
                t.changed = all_blocks;
                break;
            case mask_mode_t::all_moved:
                t.moved = all_blocks;
                reader.read_u16(t.changed);
                break;
            }
        }
        uint16_t luma_id = 0;
        uint16_t chroma_id = 0;
        reader.read_u16(luma_id);
        reader.read_u16(chroma_id);
        t.luma_id = luma_id;
        t.chroma_id = chroma_id;
    }
    reader.read_byte_buffer(luma_segment);
    reader.read_byte_buffer(chroma_segment);
    reader.read_byte_buffer(vp8_segment);
    if (reader.failed())
        return false;
    tile_count = count;
    return true;
}

}  // namespace codec
