#include "codec/tile_content.h"

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "codec/image_buffer.h"
#include "codec/quality.h"
#include "codec/tile_planes.h"
#include "tests/codec/text_frames.h"
#include "tests/codec/tile_pictures.h"

namespace codec {
namespace {

const quality_t standard(7, subsampling_420);

// The luma codes of a 64 x 64 picture at (7, "420"), as the encoder sees a
// tile before it chooses.
struct luma_t {
    explicit luma_t(const image_buffer_t& picture) {
        tile.allocate_planes(standard);
        tile.from_rgb(standard, picture);
    }
    const uint8_t* data() const { return tile.luma()->data(); }
    tile_planes_t tile{0, 0};
};

image_buffer_t painted(const std::function<void(uint32_t x, uint32_t y, uint8_t* p)>& paint) {
    image_buffer_t picture(64, 64, pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t* p = picture.row(y) + 4 * x;
            paint(x, y, p);
            p[3] = 0;
        }
    return picture;
}

void grey(uint8_t* p, int v) { p[0] = p[1] = p[2] = uint8_t(v); }

// A window's corner: title bar, a border, a button, a pane with a list.
image_buffer_t window_chrome() {
    return painted([](uint32_t x, uint32_t y, uint8_t* p) {
        if (y < 22)
            grey(p, 60 + int(y));  // title bar, a vertical shade
        else if (x < 2 || y < 24)
            grey(p, 30);
        else if (x > 40 && x < 60 && y > 30 && y < 44)
            grey(p, x == 41 || x == 59 || y == 31 || y == 43 ? 90 : 200);
        else
            grey(p, (y / 12) % 2 ? 240 : 250);
    });
}

struct fixture_case_t {
    std::string name;
    image_buffer_t picture;
    bool photographic;
};

TEST(tile_content, photographs_alone_look_photographic) {
    const image_buffer_t page = test::text_page(64, 64, 5);
    const fixture_case_t cases[] = {
        {"photograph", test::photo_picture(64, 64, 1), true},
        {"another photograph", test::photo_picture(64, 64, 77), true},
        {"text", test::text_view(page, 64, 64, 0, 0), false},
        {"window chrome", window_chrome(), false},
        {"flat colour", painted([](uint32_t, uint32_t, uint8_t* p) { grey(p, 180); }), false},
        {"horizontal gradient",
         painted([](uint32_t x, uint32_t, uint8_t* p) { grey(p, int(x * 4)); }), false},
        {"vertical gradient",
         painted([](uint32_t, uint32_t y, uint8_t* p) { grey(p, int(y * 3)); }), false},
        {"diagonal gradient",
         painted([](uint32_t x, uint32_t y, uint8_t* p) { grey(p, int(x + y) * 2); }), false},
        // Noise costs VP8 as much as deflate, and would be smeared.
        {"noise", test::noise_picture(64, 64, 3), false},
    };
    for (const fixture_case_t& c : cases) {
        const luma_t luma(c.picture);
        EXPECT_EQ(c.photographic, looks_photographic(luma.data(), standard.ybits()))
            << c.name << ": " << repeated_words(luma.data()) << " repeated words, step "
            << mean_step(luma.data());
    }
}

TEST(tile_content, repeated_words_count_runs_rows_and_shifted_rows) {
    struct case_t {
        const char* name;
        std::function<uint8_t(uint32_t x, uint32_t y)> code;
        uint32_t repeated;
    };
    const case_t cases[] = {
        {"one code", [](uint32_t, uint32_t) { return uint8_t(9); }, 1024},
        // Every row the same: all words below the first row repeat.
        {"rows alike", [](uint32_t x, uint32_t) { return uint8_t(x); }, 1024 - 16},
        // Each row the one above shifted by a sample; a row's last word
        // would need a sample beyond the row above.
        {"slanted", [](uint32_t x, uint32_t y) { return uint8_t(x + y); }, 1024 - 16 - 63},
        // No word repeats: codes grow by 2 along a row and by 1 down.
        {"steep", [](uint32_t x, uint32_t y) { return uint8_t(2 * x + 130 * y); }, 0},
    };
    for (const case_t& c : cases) {
        uint8_t plane[64 * 64];
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                plane[y * 64 + x] = c.code(x, y);
        EXPECT_EQ(c.repeated, repeated_words(plane)) << c.name;
    }
}

TEST(tile_content, tiles_changing_whole_frame_after_frame_pass_a_higher_bar) {
    // A smooth photograph: half its rows flattened, so that many words
    // repeat, but not as many as in text.
    image_buffer_t picture = test::photo_picture(64, 64, 21);
    for (uint32_t y = 0; y < 64; y += 2)
        for (uint32_t x = 1; x < 64; ++x)
            std::memcpy(picture.row(y) + 4 * x, picture.row(y), 4);
    const luma_t luma(picture);
    const uint32_t repeated = repeated_words(luma.data());
    ASSERT_GE(repeated, photographic_below);
    ASSERT_LT(repeated, changing_photographic_below);
    EXPECT_FALSE(looks_photographic(luma.data(), standard.ybits(), 1));
    EXPECT_TRUE(looks_photographic(luma.data(), standard.ybits(), 2));
    EXPECT_TRUE(looks_photographic(luma.data(), standard.ybits(), 3));
    // Flat colour never, however often it changes.
    const luma_t flat(painted([](uint32_t, uint32_t, uint8_t* p) { grey(p, 77); }));
    EXPECT_FALSE(looks_photographic(flat.data(), standard.ybits(), 200));
}

}  // namespace
}  // namespace codec
