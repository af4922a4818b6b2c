#include "codec/tile_planes.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "codec/image_buffer.h"
#include "codec/vp8_tile.h"
#include "tests/codec/tile_pictures.h"

namespace codec {
namespace {

const quality_t lossless(9, subsampling_444);
const quality_t standard(7, subsampling_420);

tile_planes_t tile_at(uint16_t column, uint16_t row, const quality_t& quality) {
    tile_planes_t tile(column, row);
    tile.allocate_planes(quality);
    return tile;
}

TEST(tile_planes, lossless_round_trip_covers_every_visible_pixel_of_partial_tiles) {
    // 1366 x 1080: column 21 holds 22 pixels (not a multiple of 4), row 16
    // holds 56 rows; odd sizes exercise the padded last group and row pair.
    struct case_t {
        uint32_t width, height;
        uint16_t column, row;
    } cases[] = {{1366, 1080, 21, 16}, {1366, 1080, 0, 0}, {70, 67, 1, 1}, {65, 3, 1, 0}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " tile " << c.column << "," << c.row);
        const image_buffer_t source = test::noise_picture(c.width, c.height, 7);
        tile_planes_t tile = tile_at(c.column, c.row, lossless);
        tile.from_rgb(lossless, source);
        tile.changed = all_blocks;
        image_buffer_t out(c.width, c.height, pixel_format_x8r8g8b8);
        std::memset(out.pixels(), 0xAB, size_t(out.stride()) * c.height);
        tile.to_rgb(out);
        const uint32_t x0 = c.column * 64u, y0 = c.row * 64u;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                const bool inside = x >= x0 && x < x0 + 64 && y >= y0 && y < y0 + 64;
                const uint8_t* expect = inside ? source.row(y) + 4 * x : nullptr;
                const uint8_t* got = out.row(y) + 4 * x;
                if (inside)
                    ASSERT_EQ(0, std::memcmp(expect, got, 4)) << "pixel " << x << "," << y;
                else
                    ASSERT_EQ(0xAB, got[0]) << "written outside the tile at " << x << "," << y;
            }
    }
}

TEST(tile_planes, planes_beyond_the_picture_are_zero) {
    const image_buffer_t source = test::noise_picture(1920, 1080, 3);
    tile_planes_t tile = tile_at(3, 16, standard);
    std::memset(tile.luma()->data(), 0x55, 4096);
    std::memset(tile.chroma()->u(), 0x55, 1024);
    tile.from_rgb(standard, source);
    for (uint32_t y = 56; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(0, tile.luma()->data()[y * 64 + x]);
    for (uint32_t y = 28; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(0, tile.chroma()->u()[y * 32 + x]);
}

TEST(tile_planes, subsampled_round_trip_of_flat_colour_is_close) {
    image_buffer_t source(64, 64, pixel_format_x8r8g8b8);
    source.fill(0.2f, 0.6f, 0.4f);
    tile_planes_t tile = tile_at(0, 0, standard);
    tile.from_rgb(standard, source);
    tile.changed = all_blocks;
    image_buffer_t out(64, 64, pixel_format_x8r8g8b8);
    out.fill(0, 0, 0);
    tile.to_rgb(out);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_NEAR(source.row(10)[4 * 10 + i], out.row(10)[4 * 10 + i], 8);
}

TEST(tile_planes, unconvertible_inputs_leave_picture_and_planes_alone) {
    // Format 3 has no kernels; moved blocks are never converted back.
    const image_buffer_t rgb24 = test::noise_picture(64, 64, 1, pixel_format_r8g8b8);
    tile_planes_t tile = tile_at(0, 0, standard);
    std::memset(tile.luma()->data(), 0x11, 4096);
    tile.from_rgb(standard, rgb24);
    EXPECT_EQ(0x11, tile.luma()->data()[100]);

    image_buffer_t out24(64, 64, pixel_format_r8g8b8);
    std::memset(out24.pixels(), 0x22, 64 * 64 * 3);
    tile.changed = all_blocks;
    tile.to_rgb(out24);
    EXPECT_EQ(0x22, out24.pixels()[500]);

    image_buffer_t out(64, 64, pixel_format_x8r8g8b8);
    std::memset(out.pixels(), 0x22, 64 * 64 * 4);
    tile.moved = all_blocks;
    tile.to_rgb(out);
    EXPECT_EQ(0x22, out.pixels()[500]);
}

TEST(tile_planes, invert_luma_mirrors_each_byte_within_its_range) {
    struct case_t {
        uint32_t value;
        uint8_t in, out;
    } cases[] = {{0, 0, 255}, {0, 200, 55}, {64, 0, 63}, {64, 63, 0}, {128, 10, 117}};
    for (const case_t& c : cases) {
        tile_planes_t tile(0, 0);
        tile.allocate_planes(lossless);
        std::memset(tile.luma()->data(), c.in, 64 * 64);
        tile.invert_luma(c.value);
        EXPECT_EQ(c.out, tile.luma()->data()[0]) << c.value << " " << int(c.in);
        EXPECT_EQ(c.out, tile.luma()->data()[64 * 64 - 1]);
    }
}

TEST(tile_planes, content_ids_follow_bytes_and_precision) {
    const image_buffer_t source = test::noise_picture(128, 64, 5);
    tile_planes_t a = tile_at(0, 0, standard);
    tile_planes_t b = tile_at(1, 0, standard);
    a.from_rgb(standard, source);
    b.from_rgb(standard, source);
    EXPECT_NE(a.compute_luma_hash(), b.compute_luma_hash());  // other content
    b.column = 0;
    b.from_rgb(standard, source);
    EXPECT_EQ(a.compute_luma_hash(), b.compute_luma_hash());
    EXPECT_EQ(a.compute_chroma_hash(), b.compute_chroma_hash());
    // Same bytes, other ybits: another id.
    b.luma()->set_quality(quality_t(subsampling_420, 5, 7));
    EXPECT_NE(a.luma_hash, b.compute_luma_hash());
}

TEST(tile_planes, raw_blocks_travel_in_block_row_order) {
    struct case_t {
        quality_t quality;
        uint16_t changed, moved;
        uint32_t luma, chroma;
    } cases[] = {
        {standard, 1u << 5, 0, 256, 2 * 64},
        {lossless, 1u << 5, 0, 256, 2 * 512},
        {standard, 0x01FF, 0, 9 * 256, 9 * 2 * 64},
        {standard, 0x0F0F, all_blocks, 0, 0},
        {standard, 0x00F0, 0x0030, 2 * 256, 2 * 2 * 64},
    };
    const image_buffer_t source = test::noise_picture(64, 64, 9);
    for (const case_t& c : cases) {
        tile_planes_t tile = tile_at(0, 0, c.quality);
        tile.from_rgb(c.quality, source);
        tile.changed = c.changed;
        tile.moved = c.moved;
        EXPECT_EQ(c.luma, tile.raw_luma_bytes());
        EXPECT_EQ(c.chroma, tile.raw_chroma_bytes());

        base::prot::byte_buffer_t luma_out, chroma_out;
        base::deflate_stream_t luma_stream(luma_out), chroma_stream(chroma_out);
        tile.write_raw_luma(luma_stream);
        tile.write_raw_chroma(chroma_stream);
        luma_stream.flush_if_pending();
        chroma_stream.flush_if_pending();

        base::inflate_stream_t luma_in(&luma_out);
        std::vector<uint8_t> raw(c.luma + 1);
        EXPECT_EQ(c.luma, c.luma ? luma_in.inflate_into(raw.data(), uint32_t(raw.size())) : 0u);
        if (c.changed == (1u << 5) && c.quality == standard) {
            // Block 5: rows 16-31, columns 16-31, first row first.
            EXPECT_EQ(0, std::memcmp(raw.data(), tile.luma()->data() + 16 * 64 + 16, 16));
            EXPECT_EQ(0, std::memcmp(raw.data() + 16, tile.luma()->data() + 17 * 64 + 16, 16));
        }

        // Read back into a zeroed tile: the sent blocks arrive, others stay 0.
        tile_planes_t back = tile_at(0, 0, c.quality);
        back.changed = c.changed;
        back.moved = c.moved;
        base::prot::byte_buffer_t luma_again, chroma_again;
        base::deflate_stream_t l2(luma_again), c2(chroma_again);
        tile.write_raw_luma(l2);
        tile.write_raw_chroma(c2);
        l2.flush_if_pending();
        c2.flush_if_pending();
        base::inflate_stream_t li(&luma_again), ci(&chroma_again);
        ASSERT_TRUE(back.read_raw_luma(li));
        ASSERT_TRUE(back.read_raw_chroma(ci));
        const uint16_t raw_mask = uint16_t(c.changed & ~c.moved);
        for (uint32_t b = 0; b < 16; ++b) {
            const uint32_t at = (b / 4) * 16 * 64 + (b % 4) * 16 + 5 * 64 + 3;
            EXPECT_EQ(raw_mask & (1u << b) ? tile.luma()->data()[at] : 0, back.luma()->data()[at])
                << "block " << b;
        }
    }
}

TEST(tile_planes, short_stream_is_reported) {
    tile_planes_t tile = tile_at(0, 0, standard);
    tile.changed = 0x0003;
    base::prot::byte_buffer_t out;
    base::deflate_stream_t deflate(out);
    std::vector<uint8_t> bytes(256, 7);  // one block where two are needed
    deflate.write(bytes.data(), 256);
    deflate.flush();
    base::inflate_stream_t inflate(&out);
    EXPECT_FALSE(tile.read_raw_luma(inflate));
}

TEST(prev_tile_map, has_an_extra_column_and_row_and_records_tiles) {
    prev_tile_map_t map(1920, 1080);
    EXPECT_EQ(31u, map.cols());
    EXPECT_EQ(17u, map.rows());
    tile_planes_t tile(30, 16);
    tile.luma_id = 5;
    tile.chroma_id = 6;
    tile.luma_hash = 77;
    map.record(tile);
    const uint32_t i = map.index(30, 16);
    EXPECT_EQ(1, map.not_vp8[i]);
    EXPECT_EQ(5u, map.luma_id[i]);
    EXPECT_EQ(77u, map.luma_hash[i]);
    tile.flags = tile_flag_vp8;
    map.record(tile);
    EXPECT_EQ(0, map.not_vp8[i]);
    map.record(tile_planes_t(31, 0));  // outside: ignored
    map.clear();
    EXPECT_EQ(5u, map.luma_id[i]);
}

}  // namespace
}  // namespace codec

namespace codec {
namespace {

TEST(tile_planes, full_chroma_samples_travel_little_endian) {
    tile_planes_t tile(0, 0);
    tile.allocate_planes(quality_t(9, subsampling_444));
    const uint16_t sample = 0x0102;
    std::memcpy(tile.chroma()->u(), &sample, 2);
    tile.changed = 0x0001;
    base::prot::byte_buffer_t out;
    base::deflate_stream_t deflate(out);
    tile.write_raw_chroma(deflate);
    deflate.flush();
    base::inflate_stream_t inflate(&out);
    uint8_t raw[2 * 512];
    ASSERT_EQ(sizeof raw, inflate.inflate_into(raw, sizeof raw));
    EXPECT_EQ(0x02, raw[0]);
    EXPECT_EQ(0x01, raw[1]);
}

TEST(tile_planes, a_lossy_tile_without_a_frame_still_takes_its_length) {
    vp8_tile_encoder_t encoder(15);
    tile_planes_t tile(0, 0);  // no planes: the encoder gives no frame
    base::prot::byte_buffer_t segment;
    EXPECT_EQ(nullptr, tile.encode_vp8(encoder, segment, false));
    ASSERT_EQ(4u, segment.readable());
    EXPECT_EQ(0, std::memcmp(segment.read_pointer(), "\0\0\0\0", 4));
}

}  // namespace
}  // namespace codec
