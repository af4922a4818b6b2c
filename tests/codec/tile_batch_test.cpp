#include "codec/tile_batch.h"

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "codec/screen_packets.h"

// Counts the bytes allocated on this thread while `counting` is set, so a
// test can see what a reader allocated before it refused its input.
namespace {
thread_local bool counting = false;
thread_local size_t counted_bytes = 0;

void* counted_malloc(std::size_t n) noexcept {
    if (counting)
        counted_bytes += n;
    return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted_malloc(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted_malloc(n))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace codec {
namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t written(const tile_batch_t& batch) {
    base::prot::byte_buffer_t out;
    base::prot::data_writer_be_t writer(out);
    batch.write(writer);
    return bytes_t(out.read_pointer(), out.read_pointer() + out.readable());
}

// The tile entries: what follows tile count, index, quality and offsets.
bytes_t entries(const tile_batch_t& batch) {
    const bytes_t all = written(batch);
    const size_t quality = batch.quality().subsampling() == subsampling_420 ? 2 : 5;
    const size_t start = 4 + 1 + quality + 1 + 8 * batch.offset_count;
    return bytes_t(all.begin() + long(start), all.end() - 12);  // three empty segments
}

tile_batch_t batch_of(std::initializer_list<std::array<uint32_t, 5>> tiles,
                      const quality_t& quality = quality_t(7, subsampling_420)) {
    tile_batch_t batch(uint32_t(tiles.size()));
    batch.set_quality(quality);
    for (const auto& t : tiles) {
        EXPECT_TRUE(batch.push(uint16_t(t[0]), uint16_t(t[1]), uint16_t(t[2]), uint16_t(t[3])));
        batch.tiles[batch.tile_count - 1].flags = t[4];
    }
    return batch;
}

TEST(tile_batch, entries_are_written_byte_for_byte) {
    struct case_t {
        const char* name;
        tile_batch_t batch;
        bytes_t expect;
    };
    case_t cases[] = {
        {"(0,0),(1,0): no positions",
         batch_of({{0, 0, 0, 0xFFFF, 0}, {1, 0, 0, 0xFFFF, 0}}),
         {0x41, 0, 0, 0, 0, 0x41, 0, 0, 0, 0}},
        {"first tile at (3,2) and a jump",
         batch_of({{3, 2, 0, 1, 0}, {5, 2, 0, 1, 0}, {6, 2, 0, 1, 0}, {0, 3, 0, 1, 0}}),
         {0x00, 0, 3,    0, 2, 0, 1, 0, 0, 0,    0, 0x00, 0, 5, 0, 2, 0, 1, 0, 0,
          0,    0, 0x40, 0, 1, 0, 0, 0, 0, 0x00, 0, 0,    0, 3, 0, 1, 0, 0, 0, 0}},
        {"mode 2 with both masks",
         batch_of({{0, 0, 0x00F0, 0x0F00, 0}}),
         {0x42, 0x00, 0xF0, 0x0F, 0x00, 0, 0, 0, 0}},
        {"mode 3 without mask", batch_of({{0, 0, 0xFFFF, 0, 0}}), {0x43, 0, 0, 0, 0}},
        {"mode 4 and mode 5",
         batch_of({{0, 0, 0xFFFF, 0xFFFF, 0}, {1, 0, 0xFFFF, 0x00F0, 0}}),
         {0x44, 0, 0, 0, 0, 0x45, 0x00, 0xF0, 0, 0, 0, 0}},
        {"both caches: ids only", batch_of({{0, 0, 0x00F0, 0x0F00, 6}}), {0x72, 0, 0, 0, 0}},
        {"VP8: header only", batch_of({{2, 0, 0, 0xFFFF, 1}}), {0x09, 0, 2, 0, 0}},
    };
    for (case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expect, entries(c.batch));
    }
}

TEST(tile_batch, quality_forms_and_empty_segments) {
    tile_batch_t standard(0);
    standard.set_quality(quality_t(7, subsampling_420));
    const quality_t s(7, subsampling_420);
    EXPECT_EQ((bytes_t{0, 0, 0, 0, 0, s.ybits(), s.cbits(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              written(standard));
    tile_batch_t full(0, 3);
    full.set_quality(quality_t(9, subsampling_444));
    full.offset_count = 1;
    full.offsets[0] = {-1, 16};
    EXPECT_EQ((bytes_t{0, 0, 0,  0, 3, 0, 1, 1, 8, 9, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                       0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0}),
              written(full));
}

bool reads(const bytes_t& bytes, tile_batch_t& out, size_t* allocated = nullptr) {
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    counted_bytes = 0;
    counting = true;
    const bool ok = out.read(reader);
    counting = false;
    if (allocated)
        *allocated = counted_bytes;
    EXPECT_EQ(ok, !reader.failed());
    return ok;
}

TEST(tile_batch, reader_refuses_hostile_bytes) {
    const bytes_t head = {0, 0, 0, 1, 0, 6, 7, 0};  // one tile, (7,"420"), no offsets
    // `tiles`: the tile records the reader may allocate before it finds
    // the fault (the count is checked against the bytes first); nothing
    // else is allocated.
    struct case_t {
        const char* name;
        bytes_t bytes;
        size_t tiles = 0;
    } cases[] = {
        {"tile count 0xFFFFFFFF in a short body", bytes_t{0xFF, 0xFF, 0xFF, 0xFF, 0, 6, 7, 0}},
        {"tile count 65537",
         [] {
             bytes_t b = {0, 1, 0, 1, 0, 6, 7, 0};
             b.resize(70000);
             return b;
         }()},
        {"mask mode 6",
         [&] {
             bytes_t b = head;
             b.insert(b.end(), {0x46, 0, 0, 0, 0});
             return b;
         }(),
         1},
        {"mask mode 7",
         [&] {
             bytes_t b = head;
             b.insert(b.end(), {0x47, 0, 0, 0, 0});
             return b;
         }(),
         1},
        {"header bit 7",
         [&] {
             bytes_t b = head;
             b.insert(b.end(), {0xC1, 0, 0, 0, 0});
             return b;
         }(),
         1},
        {"offset count 3", bytes_t{0, 0, 0, 0, 0, 6, 7, 3}},
        {"subsampling 2",
         bytes_t{0, 0, 0, 0, 0, 0, 1, 2, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ybits 9", bytes_t{0, 0, 0, 0, 0, 9, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"cbits 3", bytes_t{0, 0, 0, 0, 0, 6, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"420 cbits 9", bytes_t{0, 0, 0, 0, 0, 6, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"444 cbits 10",
         bytes_t{0, 0, 0, 0, 0, 0, 1, 1, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"444 ybits 0",
         bytes_t{0, 0, 0, 0, 0, 0, 1, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"segment longer than the rest", bytes_t{0, 0, 0, 0, 0, 6, 7, 0, 0, 0, 1, 0, 1}},
        {"position past 65535",
         [&] {
             bytes_t b = {0, 0, 0, 2, 0, 6, 7, 0, 0x01, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x49};
             b.resize(b.size() + 12);
             return b;
         }(),
         2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        tile_batch_t batch;
        size_t allocated = 0;
        EXPECT_FALSE(reads(c.bytes, batch, &allocated));
        EXPECT_EQ(0u, batch.tile_count);
        EXPECT_LE(allocated, c.tiles * sizeof(tile_planes_t));
    }
}

// Random batches of both quality forms survive write and read; every
// prefix of their bytes is refused.
TEST(tile_batch, random_batches_round_trip_and_every_truncation_fails) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        const bool full = round % 2;
        tile_batch_t batch(1 + rng() % 12, rng() % 8);
        batch.set_quality(full ? quality_t(9, subsampling_444)
                               : quality_t(uint8_t(rng() % 10), subsampling_420));
        batch.offset_count = rng() % 3;
        for (uint32_t i = 0; i < batch.offset_count; ++i)
            batch.offsets[i] = {int32_t(rng()), int32_t(rng())};
        uint16_t col = uint16_t(rng() % 4), row = 0;
        while (batch.push(col, row, uint16_t(rng() % 3 ? 0 : rng()), uint16_t(rng()))) {
            tile_planes_t& t = batch.tiles[batch.tile_count - 1];
            t.flags = rng() % 8;
            t.luma_id = rng() & 0xFFFF;
            t.chroma_id = rng() & 0xFFFF;
            if ((t.flags & 1) || (t.flags & 6) == 6) {
                t.moved = 0;  // what the reader gives such tiles
                t.changed = 0xFFFF;
            }
            col = uint16_t(col + (rng() % 2 ? 1 : 3));
            if (rng() % 4 == 0)
                row = uint16_t(row + 1);
        }
        const uint8_t seg[] = {1, 2, 3, 4, 5};
        batch.luma_segment.append(seg, rng() % 5);
        batch.vp8_segment.append(seg, rng() % 5);

        const bytes_t bytes = written(batch);
        tile_batch_t back;
        size_t allocated = 0;
        ASSERT_TRUE(reads(bytes, back, &allocated));
        EXPECT_GT(allocated, 0u);  // the counter sees the reader's tiles
        ASSERT_EQ(batch.tile_count, back.tile_count);
        EXPECT_EQ(batch.index, back.index);
        EXPECT_EQ(batch.quality(), back.quality());
        EXPECT_EQ(batch.offset_count, back.offset_count);
        for (uint32_t i = 0; i < batch.offset_count; ++i)
            EXPECT_EQ(batch.offsets[i].y, back.offsets[i].y);
        for (uint32_t i = 0; i < batch.tile_count; ++i) {
            const tile_planes_t &a = batch.tiles[i], &b = back.tiles[i];
            EXPECT_EQ(a.column, b.column);
            EXPECT_EQ(a.row, b.row);
            EXPECT_EQ(a.flags, b.flags);
            const bool vp8 = a.flags & 1;
            EXPECT_EQ(a.moved, b.moved);
            EXPECT_EQ(a.changed, b.changed);
            if (!vp8) {
                EXPECT_EQ(a.luma_id, b.luma_id);
                EXPECT_EQ(a.chroma_id, b.chroma_id);
            }
        }
        EXPECT_EQ(batch.luma_segment.readable(), back.luma_segment.readable());
        EXPECT_EQ(written(batch), written(back));
        for (size_t n = 0; n < bytes.size(); ++n) {
            tile_batch_t cut;
            ASSERT_FALSE(reads(bytes_t(bytes.begin(), bytes.begin() + long(n)), cut)) << n;
        }
    }
}

TEST(screen_packets, type_words_and_fields) {
    EXPECT_EQ(0x0A00, sess_pkt_0a_t::type);
    EXPECT_EQ(0x0B01, sess_pkt_0b_t::type);
    base::prot::byte_buffer_t out;
    base::prot::data_writer_be_t writer(out);
    sess_pkt_0a_t(3, 1920, 1080, 1).serialise(writer);
    EXPECT_EQ((bytes_t{3, 0, 0, 7, 0x80, 0, 0, 4, 0x38, 1}),
              bytes_t(out.read_pointer(), out.read_pointer() + out.readable()));

    tile_batch_t batch = batch_of({{0, 0, 0, 0xFFFF, 0}});
    out.reset();
    sess_pkt_0b_t(9, 2, 1, batch).serialise(writer);
    base::prot::data_reader_be_t reader(out);
    sess_pkt_0b_t received;
    received.deserialise(reader);
    ASSERT_FALSE(reader.failed());
    ASSERT_NE(nullptr, received.batch());
    EXPECT_EQ(9, received.frame);
    EXPECT_EQ(2, received.batches);
    EXPECT_EQ(1u, received.batch()->tile_count);
}

}  // namespace
}  // namespace codec
