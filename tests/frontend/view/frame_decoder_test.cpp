#include "frontend/view/frame_decoder.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "codec/image_buffer.h"
#include "codec/tile_batch.h"
#include "codec/vp8_tile.h"
#include "tests/codec/tile_pictures.h"
#include "tests/support/screen_loopback.h"

namespace codec {
namespace {

const quality_t lossless(9, subsampling_444);

// A 130 x 70 picture (partial right and bottom tiles) and a decoder with
// that format; batches are built by hand from `source` with one pair of
// long-lived deflate streams, as the sender's batch index 0 would.
struct decoder_fixture_t {
    decoder_fixture_t() : source(test::noise_picture(130, 70, 21)) {
        EXPECT_TRUE(decoder.resize(130, 70));
        write = image_buffer_t(130, 70, pixel_format_x8r8g8b8);
        previous = image_buffer_t(130, 70, pixel_format_x8r8g8b8);
        std::memset(write.pixels(), 0x33, 130 * 70 * 4);
        std::memset(previous.pixels(), 0x44, 130 * 70 * 4);
    }

    struct tile_spec_t {
        uint16_t column, row, moved, changed;
        uint32_t flags = 0;
        uint32_t luma_id = 0, chroma_id = 0;
    };

    std::unique_ptr<tile_batch_t> batch(std::initializer_list<tile_spec_t> tiles,
                                        const quality_t& quality = lossless) {
        auto b = std::make_unique<tile_batch_t>(uint32_t(tiles.size()));
        b->set_quality(quality);
        b->allocate_planes();
        for (const tile_spec_t& t : tiles) {
            EXPECT_TRUE(b->push(t.column, t.row, t.moved, t.changed));
            tile_planes_t& tile = b->tiles[b->tile_count - 1];
            tile.flags = t.flags;
            tile.luma_id = t.luma_id;
            tile.chroma_id = t.chroma_id;
            tile.from_rgb(quality, source);
            if (!(t.flags & tile_flag_luma_cached))
                tile.write_raw_luma(luma);
            if (!(t.flags & tile_flag_chroma_cached))
                tile.write_raw_chroma(chroma);
        }
        luma.flush_if_pending();
        chroma.flush_if_pending();
        luma_out.append_to(b->luma_segment);
        chroma_out.append_to(b->chroma_segment);
        luma_out.reset();
        chroma_out.reset();
        // The decoder reads the batch as a peer sent it.
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_be_t writer(bytes);
        b->write(writer);
        auto received = std::make_unique<tile_batch_t>();
        base::prot::data_reader_be_t reader(bytes);
        EXPECT_TRUE(received->read(reader));
        return received;
    }

    bool write_untouched() const {
        for (uint32_t i = 0; i < 130 * 70 * 4; ++i)
            if (write.pixels()[i] != 0x33)
                return false;
        return true;
    }

    image_buffer_t source;
    base::prot::byte_buffer_t luma_out, chroma_out;
    base::deflate_stream_t luma{luma_out}, chroma{chroma_out};
    frame_decoder_t decoder;
    image_buffer_t write;
    image_buffer_t previous;
};

TEST(frame_decoder, refuses_formats_a_peer_may_not_ask_for) {
    frame_decoder_t decoder;
    struct case_t {
        uint32_t w, h;
        bool ok;
    } cases[] = {{1, 1, true},
                 {16384, 16384, true},
                 {0, 10, false},
                 {10, 16385, false},
                 {0xFFFFFFFF, 5, false}};
    for (const case_t& c : cases) {
        EXPECT_EQ(c.ok, decoder.resize(c.w, c.h)) << c.w << "x" << c.h;
        EXPECT_EQ(c.ok, decoder.has_format());
    }
}

TEST(frame_decoder, hostile_batches_are_dropped_before_a_pixel_changes) {
    struct case_t {
        const char* name;
        std::function<std::unique_ptr<tile_batch_t>(decoder_fixture_t&)> make;
        result_t expect;
    } cases[] = {
        {"tile outside the grid",
         [](decoder_fixture_t& f) {
             return f.batch({{0, 0, 0, 0xFFFF}, {3, 0, 0, 0xFFFF}});
         },
         result_protocol_error},
        {"tile row outside the grid",
         [](decoder_fixture_t& f) {
             return f.batch({{0, 2, 0, 0xFFFF}});
         },
         result_protocol_error},
        {"moved and changed blocks with one offset",
         [](decoder_fixture_t& f) {
             auto b = f.batch({{0, 0, 0x0001, 0xFFFF}});
             b->offset_count = 1;
             return b;
         },
         result_protocol_error},
        {"moved blocks without an offset",
         [](decoder_fixture_t& f) {
             return f.batch({{0, 0, 0x0001, 0xFFFE}});
         },
         result_protocol_error},
        {"raw data shorter than the masks",
         [](decoder_fixture_t& f) {
             auto b = f.batch({{0, 0, 0, 0xFFFF}});
             b->luma_segment.set_readable(b->luma_segment.readable() / 2);
             return b;
         },
         result_protocol_error},
        {"VP8 length beyond the segment",
         [](decoder_fixture_t& f) {
             auto b = f.batch({{0, 0, 0, 0xFFFF}});
             b->tiles[0].flags = tile_flag_vp8;
             const uint8_t bytes[] = {0, 0, 0x10, 0, 1, 2};
             b->vp8_segment.append(bytes, sizeof bytes);
             return b;
         },
         result_protocol_error},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        decoder_fixture_t f;
        std::unique_ptr<tile_batch_t> b = c.make(f);
        EXPECT_EQ(c.expect, f.decoder.decode(*b, f.write, f.previous));
        EXPECT_TRUE(f.write_untouched());
        EXPECT_EQ(0u, f.decoder.luma_cache().pending_count());
    }
}

TEST(frame_decoder, a_batch_before_any_format_is_dropped) {
    frame_decoder_t decoder;
    tile_batch_t batch(0);
    image_buffer_t a(64, 64, pixel_format_x8r8g8b8), b(64, 64, pixel_format_x8r8g8b8);
    EXPECT_EQ(result_invalid_state, decoder.decode(batch, a, b));
}

TEST(frame_decoder, short_raw_data_breaks_the_index_until_resize) {
    decoder_fixture_t f;
    auto bad = f.batch({{0, 0, 0, 0xFFFF}});
    bad->luma_segment.set_readable(10);
    EXPECT_EQ(result_protocol_error, f.decoder.decode(*bad, f.write, f.previous));
    EXPECT_TRUE(f.decoder.stream_pair_broken(0));
    auto good = f.batch({{0, 0, 0, 0xFFFF}});
    EXPECT_EQ(result_invalid_state, f.decoder.decode(*good, f.write, f.previous));
    EXPECT_TRUE(f.write_untouched());
    // After a format packet both sides start new streams.
    ASSERT_TRUE(f.decoder.resize(130, 70));
    f.luma.reset();
    f.chroma.reset();
    good = f.batch({{0, 0, 0, 0xFFFF}});
    EXPECT_EQ(result_success, f.decoder.decode(*good, f.write, f.previous));
    EXPECT_FALSE(f.write_untouched());
}

// Two frames' batches of one index decoded at once (an owner that runs a
// whole burst of frames in parallel) would read one pair of inflate
// streams from two threads; the later one must be refused, never read.
TEST(frame_decoder, a_batch_whose_index_another_thread_decodes_is_refused) {
    constexpr int rounds = 150;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        decoder_fixture_t f;
        const std::initializer_list<decoder_fixture_t::tile_spec_t> all = {
            {0, 0, 0, 0xFFFF}, {1, 0, 0, 0xFFFF}, {2, 0, 0, 0xFFFF},
            {0, 1, 0, 0xFFFF}, {1, 1, 0, 0xFFFF}, {2, 1, 0, 0xFFFF}};
        std::unique_ptr<tile_batch_t> batches[2] = {f.batch(all), f.batch(all)};
        std::atomic<int> ready{0};
        result_t results[2];
        const auto run = [&](int k) {
            ++ready;
            while (ready.load() < 2) {}
            results[k] = f.decoder.decode(*batches[k], f.write, f.previous);
        };
        std::thread other(run, 1);
        run(0);
        other.join();
        for (const result_t& r : results) {
            SCOPED_TRACE(round);
            // One after the other, the later batch first finds the
            // streams out of step; overlapping, one is refused. Either way
            // no byte is read twice.
            EXPECT_TRUE(r == result_success || r == result_invalid_state ||
                        r == result_protocol_error);
            refused += r == result_invalid_state;
        }
    }
    RecordProperty("refused", refused);
}

TEST(frame_decoder, refused_or_missing_content_leaves_tiles_as_they_were) {
    // A VP8 key frame that says 1920 x 1080, and a cache hit on an empty slot.
    vp8_tile_encoder_t encoder(15);
    base::prot::byte_buffer_t frame;
    std::vector<uint8_t> y(4096, 9), u(1024, 9), v(1024, 9);
    ASSERT_NE(nullptr, encoder.encode(y.data(), u.data(), v.data(), frame, false));
    uint8_t* header = frame.read_pointer() + 4;
    header[6] = 0x80;
    header[7] = 0x07;
    header[8] = 0x38;
    header[9] = 0x04;

    decoder_fixture_t f;
    auto b = f.batch({{0, 0, 0, 0xFFFF, tile_flag_luma_cached | tile_flag_chroma_cached, 7, 7},
                      {1, 0, 0, 0xFFFF}});
    b->tiles[1].flags = tile_flag_vp8;
    b->vp8_segment.reset();
    frame.append_to(b->vp8_segment);
    EXPECT_EQ(result_success, f.decoder.decode(*b, f.write, f.previous));
    EXPECT_TRUE(f.write_untouched());
    EXPECT_EQ(0u, f.decoder.luma_cache().pending_count());
    EXPECT_EQ(0u, b->vp8_segment.readable());
}

TEST(frame_decoder, moved_blocks_copy_from_the_previous_picture_clipped) {
    decoder_fixture_t f;
    // Block 0 moved with offset 0, block 1 moved and changed: offset 1.
    auto b = f.batch({{0, 0, 0x0003, 0xFFFE}});
    b->offset_count = 2;
    b->offsets[0] = {0, 16};
    b->offsets[1] = {-16, 0};
    for (uint32_t y = 0; y < 70; ++y)
        for (uint32_t x = 0; x < 130; ++x)
            f.previous.row(y)[4 * x] = uint8_t(x + 3 * y);
    ASSERT_EQ(result_success, f.decoder.decode(*b, f.write, f.previous));
    // Block 0 shows the previous picture at (x, y - 16): above the top,
    // clipped away, so it keeps what the write buffer had.
    EXPECT_EQ(0x33, f.write.row(5)[4 * 5]);
    // Block 1 (x 16-31) shows the previous picture at (x + 16, y).
    EXPECT_EQ(uint8_t(20 + 16 + 3 * 5), f.write.row(5)[4 * 20]);

    // An offset far outside both pictures copies nothing.
    auto far = f.batch({{1, 0, 0x0001, 0xFFFE}});
    far->offset_count = 1;
    far->offsets[0] = {INT32_MIN, INT32_MAX};
    EXPECT_EQ(result_success, f.decoder.decode(*far, f.write, f.previous));
}

TEST(frame_decoder, cache_stores_follow_the_frame_and_subsampling_changes_reset_them) {
    decoder_fixture_t f;
    auto b = f.batch({{0, 0, 0, 0xFFFF, 0, 5, 6}});
    ASSERT_EQ(result_success, f.decoder.decode(*b, f.write, f.previous));
    EXPECT_EQ(1u, f.decoder.luma_cache().pending_count());
    EXPECT_FALSE(f.decoder.luma_cache().has_data(5));
    EXPECT_TRUE(f.decoder.apply_cache_updates());
    EXPECT_TRUE(f.decoder.luma_cache().has_data(5));
    EXPECT_TRUE(f.decoder.chroma_cache().has_data(6));

    // A partial tile builds on its predecessor (slots 5 and 6) and comes
    // out whole.
    std::memset(f.write.pixels(), 0, 130 * 70 * 4);
    auto partial = f.batch({{0, 0, 0, 0x0001, 0, 8, 9}});
    ASSERT_EQ(result_success, f.decoder.decode(*partial, f.write, f.previous));
    EXPECT_TRUE(f.decoder.apply_cache_updates());
    image_buffer_t redrawn(130, 70, pixel_format_x8r8g8b8);
    std::memset(redrawn.pixels(), 0, 130 * 70 * 4);
    f.decoder.redraw(redrawn);
    EXPECT_EQ(0, std::memcmp(redrawn.row(40), f.source.row(40), 64 * 4));

    // A predecessor of another precision is still used, and each plane
    // counts a mismatch; only the 1st, 51st ... are logged.
    auto coarser = f.batch({{0, 0, 0, 0x0001, 0, 10, 11}}, quality_t(subsampling_444, 6, 9));
    ASSERT_EQ(result_success, f.decoder.decode(*coarser, f.write, f.previous));
    EXPECT_EQ(2u, f.decoder.mismatch_count());  // luma and chroma, logged once
    EXPECT_TRUE(f.decoder.apply_cache_updates());

    // "444" -> "420": chroma of another size resets both caches.
    auto small = f.batch({{1, 0, 0, 0xFFFF, 0, 1, 1}}, quality_t(7, subsampling_420));
    ASSERT_EQ(result_success, f.decoder.decode(*small, f.write, f.previous));
    EXPECT_TRUE(f.decoder.chroma_cache().reset_pending());
    EXPECT_TRUE(f.decoder.apply_cache_updates());
    EXPECT_FALSE(f.decoder.luma_cache().has_data(5));
    EXPECT_TRUE(f.decoder.luma_cache().has_data(1));

    f.decoder.reset();
    std::memset(redrawn.pixels(), 0x77, 130 * 70 * 4);
    f.decoder.redraw(redrawn);
    EXPECT_EQ(0x77, redrawn.pixels()[0]);
}

// Tile (column, row) of `picture` converted at `quality`, its luma inverted
// as the decoder's switch does, painted into `out`.
void paint_inverted(const image_buffer_t& picture, uint16_t column, uint16_t row,
                    const quality_t& quality, image_buffer_t& out) {
    tile_planes_t tile(column, row);
    tile.allocate_planes(quality);
    tile.from_rgb(quality, picture);
    tile.changed = all_blocks;
    tile.invert_luma((1u << quality.ybits()) & 0xFFu);
    tile.to_rgb(out);
}

// Pixels of the 64 x 64 tile at the origin that differ between a and b.
uint32_t tile_pixels_differing(const image_buffer_t& a, const image_buffer_t& b) {
    uint32_t n = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            n += std::memcmp(a.row(y) + 4 * x, b.row(y) + 4 * x, 4) != 0 ? 1 : 0;
    return n;
}

// The switch changes what is painted, not what the caches keep: a redraw
// without it shows the true picture.
TEST(frame_decoder, inverted_luma_is_painted_but_never_cached) {
    decoder_fixture_t f;
    f.decoder.set_invert_luma(true);
    auto whole = f.batch({{0, 0, 0, 0xFFFF, 0, 1, 1}});
    ASSERT_EQ(result_success, f.decoder.decode(*whole, f.write, f.previous));
    image_buffer_t expect(130, 70, pixel_format_x8r8g8b8);
    paint_inverted(f.source, 0, 0, lossless, expect);
    EXPECT_EQ(0u, tile_pixels_differing(expect, f.write));
    EXPECT_GT(tile_pixels_differing(f.source, f.write), 4000u);
    ASSERT_TRUE(f.decoder.apply_cache_updates());
    image_buffer_t redrawn(130, 70, pixel_format_x8r8g8b8);
    f.decoder.set_invert_luma(false);
    f.decoder.redraw(redrawn);
    EXPECT_EQ(0u, tile_pixels_differing(f.source, redrawn));

    // Block 0 copied from the inverted picture, the rest sent: the stored
    // planes are converted back from painted pixels, so only the pixels
    // whose inverted colour was clipped may differ from the truth (a
    // third of this noise); stored inverted, nearly all would.
    f.decoder.set_invert_luma(true);
    f.previous.copy_from(f.write);
    auto moved = f.batch({{0, 0, 0x0001, 0xFFFE, 0, 2, 2}});
    moved->offset_count = 1;
    moved->offsets[0] = {0, 0};
    ASSERT_EQ(result_success, f.decoder.decode(*moved, f.write, f.previous));
    ASSERT_TRUE(f.decoder.apply_cache_updates());
    EXPECT_EQ(0u, tile_pixels_differing(expect, f.write));
    f.decoder.set_invert_luma(false);
    f.decoder.redraw(redrawn);
    EXPECT_LT(tile_pixels_differing(f.source, redrawn), 64u * 64 / 2);
}

TEST(frame_decoder, redraw_repaints_every_tile_column) {
    // 1366 wide: the last tile column holds 22 pixels.
    const image_buffer_t picture = test::noise_picture(1366, 100, 2);
    test::screen_loopback_t loop(2);
    loop.start(lossless);
    loop.publish(picture);
    std::lock_guard lock(loop.sink.mutex);
    image_buffer_t redrawn(1366, 100, pixel_format_x8r8g8b8);
    redrawn.fill(0, 0, 0);
    loop.sink.decoder.redraw(redrawn);
    EXPECT_TRUE(test::same_pixels(picture, redrawn));
}

}  // namespace
}  // namespace codec

namespace codec {
namespace {

// A luma plane whose every byte is `seed` + its offset.
luma_plane_t patterned_plane(uint8_t seed) {
    luma_plane_t plane;
    plane.set_quality(quality_t(7, subsampling_420));
    plane.allocate_owned();
    for (uint32_t i = 0; i < plane.byte_size(); ++i)
        plane.data()[i] = uint8_t(seed + i);
    return plane;
}

// Slots take their storage unfilled and the stores of one apply have their
// pages brought in together: every store must still read back exactly,
// across the arena's chunks and over the stale bytes a reset leaves.
TEST(plane_cache, stores_read_back_exactly_across_chunks_and_after_a_reset) {
    // Chunk 0 holds 4 planes; the rest come from a chunk reached later.
    luma_cache_t cache("test_luma", 64 * 1024, 4096, 16 * 1024);
    struct case_t {
        const char* name;
        uint32_t stores;  // slots 0 .. stores - 1 in one apply
        bool reset_first;
        uint8_t seed;
    };
    const case_t cases[] = {
        {"one store", 1, false, 1},
        {"filling chunk 0 and reaching chunk 1", 10, false, 40},
        {"again over stale bytes after a reset", 10, true, 90},
        {"stored slots refilled without new storage", 10, false, 130},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reset_first)
            cache.reset();
        std::vector<luma_plane_t> planes;
        for (uint32_t i = 0; i < c.stores; ++i)
            planes.push_back(patterned_plane(uint8_t(c.seed + 7 * i)));
        for (uint32_t i = 0; i < c.stores; ++i)
            cache.queue(i, &planes[i]);
        cache.apply(false);
        for (uint32_t i = 0; i < c.stores; ++i) {
            luma_plane_t out = patterned_plane(0);
            ASSERT_TRUE(cache.copy_slot(i, out)) << "slot " << i;
            EXPECT_EQ(0, std::memcmp(out.data(), planes[i].data(), out.byte_size()))
                << "slot " << i;
        }
    }
}

// Frame bytes after a format at `format`: those behind it are of frames
// sent before it, until one at or past it comes; modulo 256.
TEST(format_gate, drops_batches_behind_the_format_until_one_reaches_it) {
    struct case_t {
        const char* name;
        uint8_t format;
        std::vector<uint8_t> frames;
        std::vector<bool> admitted;
    } cases[] = {
        {"older frames, then the format's",
         10,
         {8, 9, 10, 10, 11},
         {false, false, true, true, true}},
        {"across the wrap", 2, {255, 1, 2}, {false, false, true}},
        {"a frame ahead opens the gate", 0, {1, 255}, {true, true}},
        {"an older byte once open", 10, {10, 9}, {true, true}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        format_gate_t gate;
        EXPECT_TRUE(gate.admits(uint8_t(c.format - 1))) << "before any format";
        gate.format(c.format);
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(c.admitted[i], gate.admits(c.frames[i])) << "frame " << int(c.frames[i]);
    }
}

}  // namespace
}  // namespace codec
