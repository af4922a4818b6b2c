#include "codec/vp8_tile.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"

namespace codec {
namespace {

struct planes_t {
    std::vector<uint8_t> y = std::vector<uint8_t>(4096);
    std::vector<uint8_t> u = std::vector<uint8_t>(1024);
    std::vector<uint8_t> v = std::vector<uint8_t>(1024);
};

// A smooth gradient that VP8 codes closely.
planes_t gradient(uint32_t shift) {
    planes_t p;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            p.y[y * 64 + x] = uint8_t(2 * x + y + shift);
    std::memset(p.u.data(), 100, 1024);
    std::memset(p.v.data(), 150, 1024);
    return p;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST(vp8_tile, quality_sets_the_minimum_quantizer_without_creating_the_codec) {
    vp8_tile_encoder_t encoder(15);
    EXPECT_EQ(48u, encoder.min_quantizer());
    encoder.set_quality(63);
    EXPECT_EQ(0u, encoder.min_quantizer());
    EXPECT_FALSE(encoder.is_initialised());
}

TEST(vp8_tile, frames_of_a_segment_decode_in_order_and_consume_it_exactly) {
    vp8_tile_encoder_t encoders[3] = {vp8_tile_encoder_t(15), vp8_tile_encoder_t(15),
                                      vp8_tile_encoder_t(15)};
    base::prot::byte_buffer_t segment;
    const planes_t source[3] = {gradient(0), gradient(40), gradient(80)};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t before = segment.readable();
        const uint8_t* frame = encoders[i].encode(source[i].y.data(), source[i].u.data(),
                                                  source[i].v.data(), segment, false);
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(segment.readable() - before - 4, be32(segment.read_pointer() + before));
    }
    vp8_tile_decoder_t decoders[3];
    for (uint32_t i = 0; i < 3; ++i) {
        planes_t out;
        ASSERT_EQ(vp8_tile_decoder_t::result_t::decoded,
                  decoders[i].decode(segment, out.y.data(), out.u.data(), out.v.data()));
        // Lossy, but each frame lands on its own tile (mean error small).
        int total = 0;
        for (uint32_t k = 0; k < 4096; ++k)
            total += std::abs(int(out.y[k]) - int(source[i].y[k]));
        EXPECT_LT(total / 4096, 6) << "tile " << i;
    }
    EXPECT_EQ(0u, segment.readable());
}

TEST(vp8_tile, time_stamps_count_per_position_and_inter_frames_decode) {
    vp8_tile_encoder_t a(15), b(15);
    base::prot::byte_buffer_t segment;
    const planes_t p0 = gradient(0), p1 = gradient(3);
    ASSERT_NE(nullptr, a.encode(p0.y.data(), p0.u.data(), p0.v.data(), segment, false));
    ASSERT_NE(nullptr, a.encode(p1.y.data(), p1.u.data(), p1.v.data(), segment, true));
    EXPECT_EQ(2, a.frame_counter());
    EXPECT_EQ(0, b.frame_counter());
    vp8_tile_decoder_t decoder;
    planes_t out;
    EXPECT_EQ(vp8_tile_decoder_t::result_t::decoded,
              decoder.decode(segment, out.y.data(), out.u.data(), out.v.data()));
    EXPECT_EQ(vp8_tile_decoder_t::result_t::decoded,
              decoder.decode(segment, out.y.data(), out.u.data(), out.v.data()));
}

TEST(vp8_tile, hostile_segments_are_refused_without_touching_the_planes) {
    // A valid key frame of another size, built by a 128 x 64 encoder's
    // header: the sizes sit in bytes 6-9 of a key frame.
    vp8_tile_encoder_t encoder(15);
    base::prot::byte_buffer_t good;
    const planes_t p = gradient(0);
    ASSERT_NE(nullptr, encoder.encode(p.y.data(), p.u.data(), p.v.data(), good, false));
    std::vector<uint8_t> big(good.read_pointer(), good.read_pointer() + good.readable());
    big[4 + 6] = 0x80;  // width 1920
    big[4 + 7] = 0x07;

    struct case_t {
        const char* name;
        std::vector<uint8_t> bytes;
        vp8_tile_decoder_t::result_t expect;
        uint32_t left;
    } cases[] = {
        {"length beyond the segment",
         {0, 0, 1, 0, 1, 2, 3},
         vp8_tile_decoder_t::result_t::truncated,
         7},
        {"short prefix", {0, 0}, vp8_tile_decoder_t::result_t::truncated, 2},
        {"no frame (length 0)", {0, 0, 0, 0, 9}, vp8_tile_decoder_t::result_t::skipped, 1},
        {"garbage frame", {0, 0, 0, 3, 1, 2, 3}, vp8_tile_decoder_t::result_t::skipped, 0},
        {"key frame not 64 x 64", big, vp8_tile_decoder_t::result_t::skipped, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        base::prot::byte_buffer_t in;
        in.append(c.bytes.data(), uint32_t(c.bytes.size()));
        vp8_tile_decoder_t decoder;
        planes_t out;
        std::memset(out.y.data(), 0x5A, 4096);
        EXPECT_EQ(c.expect, decoder.decode(in, out.y.data(), out.u.data(), out.v.data()));
        EXPECT_EQ(c.left, in.readable());
        EXPECT_EQ(0x5A, out.y[123]);
    }
}

}  // namespace
}  // namespace codec
