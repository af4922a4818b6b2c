#include "frontend/view/frame_decoder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/crypto/zlib_stream.h"
#include "base/errors/exception.h"
#include "base/memory/arena.h"
#include "base/text/string.h"
#include "codec/colour_kernels.h"
#include "codec/image_buffer.h"
#include "codec/tile_batch.h"
#include "codec/vp8_tile.h"

namespace codec {

namespace {

constexpr uint32_t mib = 1024 * 1024;

uint32_t plane_size(const luma_plane_t& plane) { return plane.byte_size(); }
uint32_t plane_size(const chroma_planes_t& planes) { return planes.byte_size(); }

bool planes_filled(const luma_plane_t& plane) { return plane.has_data(); }
bool planes_filled(const chroma_planes_t& planes) { return planes.has_data(); }

// The bytes a plane's storage spans (both chroma planes lie together).
std::pair<uint8_t*, uint8_t*> storage_span(const luma_plane_t& plane) {
    return {plane.data(), plane.data() + plane.byte_size()};
}
std::pair<uint8_t*, uint8_t*> storage_span(const chroma_planes_t& planes) {
    return {std::min(planes.u(), planes.v()),
            std::max(planes.u(), planes.v()) + planes.byte_size()};
}

// Makes the pages of [first, end) present with one call. Fresh arena
// pages otherwise fault one by one as the copies reach them, which cost
// most of a frame's stores when many tiles are new. Only a hint: where it
// fails (a range reaching a chunk not yet committed) the copies fault.
void populate(uint8_t* first, uint8_t* end) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = uintptr_t(first) & ~(page - 1);
    const uintptr_t to = (uintptr_t(end) + page - 1) & ~(page - 1);
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace

// ---- plane_cache_t ----

template <typename plane_t>
plane_cache_t<plane_t>::plane_cache_t(const char* name, uint32_t total, uint32_t min_chunk,
                                      uint32_t initial)
    : logger_(name),
      slots_(slot_count),
      arena_(std::make_unique<base::mapped_arena_t>(total, min_chunk, initial, min_chunk)) {}

template <typename plane_t>
plane_cache_t<plane_t>::~plane_cache_t() {
    clear_slots();
}

template <typename plane_t>
void plane_cache_t<plane_t>::clear_slots() {
    for (uint32_t index : filled_)
        slots_[index].clear();
    filled_.clear();
}

template <typename plane_t>
bool plane_cache_t<plane_t>::copy_slot(uint32_t index, plane_t& out) const {
    std::lock_guard lock(mutex_);
    if (index >= slot_count)
        throw base::invalid_argument_exception_t(base::string_t("index"), index);
    const plane_t& slot = slots_[index];
    // A slot of another size (only before a pending reset) counts as empty.
    if (!planes_filled(slot) || plane_size(slot) != plane_size(out))
        return false;
    out.copy(slot);
    return true;
}

template <typename plane_t>
bool plane_cache_t<plane_t>::slot_quality(uint32_t index, quality_t& out) const {
    std::lock_guard lock(mutex_);
    if (index >= slot_count)
        throw base::invalid_argument_exception_t(base::string_t("index"), index);
    if (!planes_filled(slots_[index]))
        return false;
    out = slots_[index].quality();
    return true;
}

template <typename plane_t>
bool plane_cache_t<plane_t>::has_data(uint32_t index) const {
    std::lock_guard lock(mutex_);
    return index < slot_count && planes_filled(slots_[index]);
}

template <typename plane_t>
void plane_cache_t<plane_t>::queue(uint32_t index, const plane_t* plane) {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(index, plane);
    const uint32_t size = plane_size(*plane);
    if (size != remembered_size_) {
        if (remembered_size_ != 0)
            reset_pending_ = true;
        remembered_size_ = size;
    }
}

template <typename plane_t>
bool plane_cache_t<plane_t>::reset_pending() const {
    std::lock_guard lock(mutex_);
    return reset_pending_;
}

template <typename plane_t>
size_t plane_cache_t<plane_t>::pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

template <typename plane_t>
void plane_cache_t<plane_t>::apply(bool clear_all) {
    std::lock_guard lock(mutex_);
    reset_pending_ = false;
    if (clear_all) {
        clear_slots();
        arena_->reset();
        arena_->trim();
    }
    uint32_t dropped = 0;
    // Storage for the new slots first, so that its pages come in at once;
    // the arena hands out consecutive blocks, so they usually span one
    // range.
    const size_t filled_before = filled_.size();
    uint8_t* low = nullptr;
    uint8_t* high = nullptr;
    size_t fresh = 0;
    for (auto& [index, plane] : pending_) {
        plane_t& slot = slots_[index];
        const uint32_t size = plane_size(*plane);
        // Sizes differ only when a peer mixes subsamplings within a frame;
        // such stores are dropped so that slots and arena keep one size.
        if (size != remembered_size_ || (planes_filled(slot) && plane_size(slot) != size)) {
            ++dropped;
            plane = nullptr;
            continue;
        }
        if (planes_filled(slot))
            continue;
        slot.set_quality(plane->quality());
        slot.allocate_from(*arena_);
        filled_.push_back(index);
        const auto [first, end] = storage_span(slot);
        low = low ? std::min(low, first) : first;
        high = std::max(high, end);
        fresh += size_t(end - first);
    }
    if (fresh && size_t(high - low) <= 2 * fresh)
        populate(low, high);
    else if (fresh)
        for (size_t i = filled_before; i < filled_.size(); ++i) {
            const auto [first, end] = storage_span(slots_[filled_[i]]);
            populate(first, end);
        }
    for (const auto& [index, plane] : pending_)
        if (plane)
            slots_[index].copy(*plane);
    if (dropped)
        logger_.warning("%u cache stores of a mixed plane size dropped", dropped);
    pending_.clear();
}

template <typename plane_t>
void plane_cache_t<plane_t>::reset() {
    std::lock_guard lock(mutex_);
    pending_.clear();
    clear_slots();
    arena_->reset();
}

template class plane_cache_t<luma_plane_t>;
template class plane_cache_t<chroma_planes_t>;

// ---- frame_decoder_t ----

struct frame_decoder_t::stream_pair_t {
    base::inflate_stream_t luma;
    base::inflate_stream_t chroma;
    bool broken = false;
    bool busy = false;  // a decode reads the streams; under stream_mutex_
};

frame_decoder_t::frame_decoder_t()
    : logger_("frame_decoder"),
      luma_cache_(std::make_unique<luma_cache_t>("luma_cache", 256 * mib, 4096, 256 * mib)),
      chroma_cache_(
          std::make_unique<chroma_cache_t>("chroma_cache", 1024 * mib, 16384, 128 * mib)) {}

frame_decoder_t::~frame_decoder_t() = default;

bool frame_decoder_t::resize(uint32_t width, uint32_t height) {
    {
        std::lock_guard lock(stream_mutex_);
        stream_pairs_.clear();
    }
    vp8_grid_.clear();
    if (width < 1 || height < 1 || width > max_side || height > max_side) {
        logger_.error("screen format %ux%u refused", width, height);
        has_format_ = false;
        prev_map_ = prev_tile_map_t();
        block_grid_ = base::size_t{};
        return false;
    }
    width_ = width;
    height_ = height;
    has_format_ = true;
    block_grid_ = base::size_t{int32_t((width + 15) / 16 + 1), int32_t((height + 15) / 16 + 1)};
    prev_map_ = prev_tile_map_t(width, height);
    vp8_grid_.resize(size_t(prev_map_.cols()) * prev_map_.rows());
    return true;
}

bool frame_decoder_t::stream_pair_broken(uint32_t index) const {
    std::lock_guard lock(stream_mutex_);
    return index < stream_pairs_.size() && stream_pairs_[index] && stream_pairs_[index]->broken;
}

frame_decoder_t::stream_pair_t* frame_decoder_t::claim_streams(uint32_t index) {
    std::lock_guard lock(stream_mutex_);
    if (index >= stream_pairs_.size())
        stream_pairs_.resize(index + 1);
    if (!stream_pairs_[index])
        stream_pairs_[index] = std::make_unique<stream_pair_t>();
    stream_pair_t& streams = *stream_pairs_[index];
    if (streams.busy)
        return nullptr;
    streams.busy = true;
    return &streams;
}

void frame_decoder_t::release_streams(stream_pair_t& streams) {
    std::lock_guard lock(stream_mutex_);
    streams.busy = false;
}

template <typename plane_t>
bool frame_decoder_t::fill_plane(tile_planes_t& tile, plane_t& plane, plane_cache_t<plane_t>& cache,
                                 uint32_t own_id, uint32_t prev_id, bool cached) {
    if (cached) {
        if (cache.copy_slot(own_id, plane))
            return true;
        logger_.error("tile cache slot %u is empty", own_id);
        return false;
    }
    if (uint16_t(tile.moved | tile.changed) == all_blocks)
        return true;
    quality_t slot_quality;
    if (!cache.slot_quality(prev_id, slot_quality))
        return true;  // the unchanged blocks stay zero; logged by the caller
    if (slot_quality != plane.quality()) {
        if (mismatch_count_ % 50 == 0)
            logger_.warning("%s %s, tile %s",
                            mismatch_count_ ? "again a quality mismatch:" : "quality mismatch:",
                            slot_quality.to_string().c_str(), plane.quality().to_string().c_str());
        ++mismatch_count_;
    }
    const quality_t own = plane.quality();
    if (!cache.copy_slot(prev_id, plane))
        logger_.error("predecessor slot %u of tile %u,%u unusable", prev_id, tile.column, tile.row);
    // The raw blocks that follow are coded at the batch quality.
    plane.set_quality(own);
    return true;
}

::result_t frame_decoder_t::decode(tile_batch_t& batch, image_buffer_t& write,
                                   const image_buffer_t& previous) {
    if (!has_format_)
        return ::result_invalid_state;
    if (write.width() != width_ || write.height() != height_ || previous.info().width != width_ ||
        previous.info().height != height_ || previous.format() != write.format() ||
        !write.has_pixels() || !previous.has_pixels())
        return ::result_invalid_argument;

    // Everything that can be checked before touching a stream.
    for (uint32_t i = 0; i < batch.tile_count; ++i) {
        const tile_planes_t& t = batch.tiles[i];
        if (!prev_map_.contains(t.column, t.row))
            return ::result_protocol_error;
        if (t.flags & tile_flag_vp8)
            continue;
        if ((t.moved & ~t.changed) && batch.offset_count < 1)
            return ::result_protocol_error;
        if ((t.moved & t.changed) && batch.offset_count < 2)
            return ::result_protocol_error;
    }
    stream_pair_t* const claimed = claim_streams(batch.index);
    if (!claimed) {
        // Two frames' batches of one index at once: the owner broke the
        // order the streams need. Refused before either reads a byte.
        logger_.error("screen batch %u refused: another thread decodes its index", batch.index);
        return ::result_invalid_state;
    }
    stream_pair_t& streams = *claimed;
    struct release_t {
        frame_decoder_t& decoder;
        stream_pair_t& streams;
        ~release_t() { decoder.release_streams(streams); }
    } release{*this, streams};
    if (streams.broken)
        return ::result_invalid_state;
    streams.luma.set_input(batch.luma_segment);
    streams.chroma.set_input(batch.chroma_segment);

    const quality_t quality = batch.quality();
    // Per tile: whether its planes are complete enough to convert.
    std::vector<uint8_t> usable(batch.tile_count, 0);
    const auto fail = [&] {
        {
            std::lock_guard lock(stream_mutex_);
            streams.broken = true;
        }
        logger_.error("screen batch %u dropped; its streams are out of step", batch.index);
        return ::result_protocol_error;
    };
    for (uint32_t i = 0; i < batch.tile_count; ++i) {
        tile_planes_t& t = batch.tiles[i];
        if (t.flags & tile_flag_vp8) {
            t.allocate_planes(quality_t(9, subsampling_420));
            std::unique_ptr<vp8_tile_decoder_t>& decoder =
                vp8_grid_[prev_map_.index(t.column, t.row)];
            if (!decoder)
                decoder = std::make_unique<vp8_tile_decoder_t>();
            const uint32_t r = t.decode_vp8(*decoder, batch.vp8_segment);
            if (r == uint32_t(vp8_tile_decoder_t::result_t::truncated))
                return fail();
            usable[i] = r == uint32_t(vp8_tile_decoder_t::result_t::decoded);
            continue;
        }
        t.allocate_planes(quality);
        const uint32_t at = prev_map_.index(t.column, t.row);
        const bool luma_ok = fill_plane(t, *t.luma(), *luma_cache_, t.luma_id,
                                        prev_map_.luma_id[at], t.flags & tile_flag_luma_cached);
        const bool chroma_ok =
            fill_plane(t, *t.chroma(), *chroma_cache_, t.chroma_id, prev_map_.chroma_id[at],
                       t.flags & tile_flag_chroma_cached);
        if (!(t.flags & tile_flag_luma_cached) && !t.read_raw_luma(streams.luma))
            return fail();
        if (!(t.flags & tile_flag_chroma_cached) && !t.read_raw_chroma(streams.chroma))
            return fail();
        usable[i] = luma_ok && chroma_ok;
    }

    // Moved blocks, merged into runs along block rows, per offset.
    std::vector<base::rect_t> runs[2];
    for (uint32_t i = 0; i < batch.tile_count; ++i) {
        const tile_planes_t& t = batch.tiles[i];
        if ((t.flags & tile_flag_vp8) || !t.moved)
            continue;
        for (uint32_t b = 0; b < blocks_per_tile; ++b) {
            if (!(t.moved & (1u << b)))
                continue;
            std::vector<base::rect_t>& list = runs[(t.changed >> b) & 1u];
            const int32_t x1 = int32_t((4 * t.column + b % 4) * 16);
            const int32_t y1 = int32_t((4 * t.row + b / 4) * 16);
            auto it = std::find_if(list.begin(), list.end(), [&](const base::rect_t& r) {
                return r.x2 == x1 && r.y1 == y1 && r.y2 == y1 + 16;
            });
            if (it != list.end())
                it->x2 = x1 + 16;
            else
                list.push_back(base::rect_t{x1, y1, x1 + 16, y1 + 16});
        }
    }
    for (uint32_t k = 0; k < 2; ++k) {
        const base::int_pair_t offset = batch.offsets[k];
        for (const base::rect_t& r : runs[k]) {
            // The source rectangle, clipped to the previous picture in 64
            // bits: a peer's offset may be anything.
            const int64_t sx1 = std::max<int64_t>(int64_t(r.x1) - offset.x, 0);
            const int64_t sy1 = std::max<int64_t>(int64_t(r.y1) - offset.y, 0);
            const int64_t sx2 = std::min<int64_t>(int64_t(r.x2) - offset.x, previous.width());
            const int64_t sy2 = std::min<int64_t>(int64_t(r.y2) - offset.y, previous.height());
            if (sx1 >= sx2 || sy1 >= sy2)
                continue;
            write.copy_rect_to(previous,
                               base::rect_t{int32_t(sx1), int32_t(sy1), int32_t(sx2), int32_t(sy2)},
                               base::int_pair_t{int32_t(sx1 + offset.x), int32_t(sy1 + offset.y)});
        }
    }

    {
        end_simd_guard_t simd;
        const uint32_t invert = (1u << quality.ybits()) & 0xFFu;
        for (uint32_t i = 0; i < batch.tile_count; ++i) {
            tile_planes_t& t = batch.tiles[i];
            if (!usable[i])
                continue;
            if (invert_luma_)
                t.invert_luma(invert);
            t.to_rgb(write);
            if (invert_luma_)
                t.invert_luma(invert);
            if (t.flags & tile_flag_vp8)
                continue;
            if (t.moved) {
                // The stored content is the whole tile as the sender hashed it;
                // the pixels were painted inverted when the switch is on.
                t.from_rgb(quality, write);
                if (invert_luma_)
                    t.invert_luma(invert);
            }
            if (!(t.flags & tile_flag_luma_cached))
                luma_cache_->queue(t.luma_id, t.luma());
            if (!(t.flags & tile_flag_chroma_cached))
                chroma_cache_->queue(t.chroma_id, t.chroma());
        }
    }
    std::lock_guard lock(release_mutex_);
    release_list_.push_back(&batch);
    return ::result_success;
}

bool frame_decoder_t::apply_cache_updates() {
    {
        std::lock_guard lock(release_mutex_);
        for (tile_batch_t* batch : release_list_)
            for (uint32_t i = 0; i < batch->tile_count; ++i)
                prev_map_.record(batch->tiles[i]);
        release_list_.clear();
    }
    const bool clear_all = luma_cache_->reset_pending() || chroma_cache_->reset_pending();
    luma_cache_->apply(clear_all);
    chroma_cache_->apply(clear_all);
    return true;
}

void frame_decoder_t::redraw(image_buffer_t& buffer) {
    end_simd_guard_t simd;
    for (uint32_t row = 0; row < prev_map_.rows(); ++row)
        for (uint32_t col = 0; col < prev_map_.cols(); ++col) {
            const uint32_t at = prev_map_.index(col, row);
            if (!prev_map_.not_vp8[at])
                continue;
            quality_t lq, cq;
            if (!luma_cache_->slot_quality(prev_map_.luma_id[at], lq) ||
                !chroma_cache_->slot_quality(prev_map_.chroma_id[at], cq) ||
                lq.subsampling() != cq.subsampling())
                continue;
            tile_planes_t tile{uint16_t(col), uint16_t(row)};
            tile.changed = all_blocks;
            tile.allocate_planes(quality_t(lq.subsampling(), lq.ybits(), cq.cbits()));
            if (!luma_cache_->copy_slot(prev_map_.luma_id[at], *tile.luma()) ||
                !chroma_cache_->copy_slot(prev_map_.chroma_id[at], *tile.chroma()))
                continue;
            if (invert_luma_)
                tile.invert_luma((1u << lq.ybits()) & 0xFFu);
            tile.to_rgb(buffer);
        }
}

void frame_decoder_t::reset() {
    {
        std::lock_guard lock(stream_mutex_);
        stream_pairs_.clear();
    }
    luma_cache_->reset();
    chroma_cache_->reset();
    for (auto& decoder : vp8_grid_)
        decoder.reset();
    prev_map_.clear();
    std::lock_guard lock(release_mutex_);
    release_list_.clear();
}

}  // namespace codec
