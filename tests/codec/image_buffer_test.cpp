#include "codec/image_buffer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/string.h"
#include "codec/block_mask.h"
#include "tests/support/temp_dir.h"

namespace codec {
namespace {

// A picture whose every byte tells its position, so a misplaced copy shows.
image_buffer_t numbered(uint32_t width, uint32_t height, uint32_t format, uint8_t salt) {
    image_buffer_t image(width, height, format);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < width * bytes_per_pixel(format); ++i)
            image.row(y)[i] = uint8_t(y * 31 + i * 7 + salt);
    return image;
}

// An image with a frame of guard bytes around it: row padding and whole
// guard rows above and below, checked after each copy.
struct guarded_image_t {
    static constexpr uint32_t pad = 64;
    guarded_image_t(uint32_t width, uint32_t height)
        : bytes((height + 2) * (width * 4 + pad), 0xcc),
          image(image_info_t{width, height, pixel_format_x8r8g8b8, int32_t(width * 4 + pad)},
                bytes.data() + width * 4 + pad) {
        image.fill(0, 0, 0);
    }
    bool guards_intact() const {
        const uint32_t stride = image.width() * 4 + pad;
        for (uint32_t y = 0; y < image.height() + 2; ++y)
            for (uint32_t i = 0; i < stride; ++i) {
                const bool inside = y >= 1 && y <= image.height() && i < image.width() * 4;
                if (!inside && bytes[y * stride + i] != 0xcc)
                    return false;
            }
        return true;
    }
    std::vector<uint8_t> bytes;
    image_buffer_t image;
};

TEST(image_buffer_t, formats_sizes_and_names) {
    struct case_t {
        uint32_t format;
        uint32_t bpp;
        const char* name;
    };
    const case_t cases[] = {
        {0, 0, "undefined"}, {1, 4, "X8R8G8B8"}, {2, 4, "X8B8G8R8"},  {3, 3, "R8G8B8"},
        {4, 2, "X1R5G5B5"},  {5, 2, "R5G6B5"},   {6, 0, "undefined"}, {0xffffffff, 0, "undefined"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytes_per_pixel(c.format), c.bpp);
        EXPECT_STREQ(pixel_format_name(c.format), c.name);
        const image_buffer_t image(10, 3, c.format);
        EXPECT_EQ(image.stride(), int32_t(10 * c.bpp));
        EXPECT_EQ(image.has_pixels(), c.bpp != 0);
        EXPECT_EQ(image.byte_offset(5, 2), 2 * 10 * c.bpp + 5 * c.bpp);
    }
    EXPECT_FALSE(image_buffer_t().has_pixels());
    EXPECT_EQ(image_buffer_t().pixels(), nullptr);
}

TEST(image_buffer_t, copies_share_pixels_and_views_borrow_them) {
    image_buffer_t* a = create_image_buffer(8, 8, pixel_format_x8r8g8b8);
    image_buffer_t b = *a;
    a->fill(1, 0, 0);
    EXPECT_EQ(b.row(7)[2], 255);  // the copy sees the write
    b.row(0)[0] = 9;
    EXPECT_EQ(a->row(0)[0], 9);
    delete a;  // b keeps the storage (ASan reports a use after free otherwise)
    EXPECT_EQ(b.row(7)[2], 255);

    uint8_t lent[4 * 2 * 2] = {};
    image_buffer_t view(image_info_t{2, 2, pixel_format_x8r8g8b8, 8}, lent);
    view.fill(0, 0, 1);
    EXPECT_EQ(lent[12], 255);
    view.attach_external(image_info_t{1, 1, pixel_format_x8b8g8r8, 4}, lent + 4);
    EXPECT_EQ(view.pixels(), lent + 4);
    EXPECT_EQ(view.format(), uint32_t(pixel_format_x8b8g8r8));
}

TEST(image_buffer_t, fill_colours_each_format) {
    struct case_t {
        uint32_t format;
        std::vector<uint8_t> bytes;  // one pixel of (1, 0.5, 0)
    };
    const case_t cases[] = {
        {pixel_format_x8r8g8b8, {0, 127, 255, 0}},
        {pixel_format_x8b8g8r8, {255, 127, 0, 0}},
        {pixel_format_r8g8b8, {255, 127, 0}},
        {pixel_format_x1r5g5b5, {0xe0, 0x7d}},  // 31 << 10 | 15 << 5
        {pixel_format_r5g6b5, {0xe0, 0xfb}},    // 31 << 11 | 31 << 5
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(pixel_format_name(c.format));
        image_buffer_t image(3, 2, c.format);
        std::memset(image.pixels(), 0x11, 3 * 2 * bytes_per_pixel(c.format));
        image.fill_rect(1, 0.5f, 0, base::rect_t::make(1, 1, 10, 10));  // clipped to the picture
        EXPECT_EQ(0, std::memcmp(image.row(1) + bytes_per_pixel(c.format), c.bytes.data(),
                                 c.bytes.size()));
        EXPECT_EQ(image.row(0)[0], 0x11);
        EXPECT_EQ(image.row(1)[0], 0x11);
    }
}

TEST(image_buffer_t, copy_blocks_copies_marked_blocks_and_the_partial_column) {
    const image_buffer_t src = numbered(100, 40, pixel_format_x8r8g8b8, 3);
    image_buffer_t dst(100, 40, pixel_format_x8r8g8b8);
    std::memset(dst.pixels(), 0, 100 * 40 * 4);
    block_mask_t mask(100, 40);
    ASSERT_EQ(mask.cols(), 7u);
    mask.row(0)[6] = 1;  // the partial column: 4 pixels
    mask.row(2)[1] = 255;
    dst.copy_blocks(src, mask);
    for (uint32_t y = 0; y < 40; ++y) {
        for (uint32_t x = 0; x < 100; ++x) {
            const bool marked = (y < 16 && x >= 96) || (y >= 32 && x >= 16 && x < 32);
            SCOPED_TRACE(testing::Message() << x << "," << y);
            ASSERT_EQ(std::memcmp(dst.row(y) + x * 4, src.row(y) + x * 4, 4) == 0, marked);
        }
    }
}

// Rectangles, points, origins and masks that reach outside either picture
// copy only the part inside both; nothing outside is touched.
TEST(image_buffer_t, copies_clip_to_both_pictures) {
    struct case_t {
        const char* name;
        base::rect_t rect;
        base::int_pair_t point;
    };
    const case_t cases[] = {
        {"inside", {2, 2, 10, 10}, {5, 5}},
        {"right of the source", {30, 0, 60, 8}, {0, 0}},
        {"below the destination", {0, 0, 8, 8}, {0, 45}},
        {"negative point", {0, 0, 20, 20}, {-10, -10}},
        {"negative rect", {-30, -30, 5, 5}, {3, 3}},
        {"huge values", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MIN}},
        {"point past the right edge", {0, 0, 8, 8}, {INT32_MAX - 4, 0}},
    };
    const image_buffer_t src = numbered(40, 30, pixel_format_x8r8g8b8, 1);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        guarded_image_t dst(33, 50);
        dst.image.copy_rect_to(src, c.rect, c.point);
        EXPECT_TRUE(dst.guards_intact());
        image_buffer_t::copy_rect(dst.image, src, c.rect);
        EXPECT_TRUE(dst.guards_intact());
        block_mask_t mask(33, 50);
        mask.set_all();
        dst.image.copy_blocks(src, mask, c.point);
        EXPECT_TRUE(dst.guards_intact());
        block_mask_t big(2000, 2000);  // a mask for another size
        big.set_all();
        dst.image.copy_blocks(src, big, c.point);
        EXPECT_TRUE(dst.guards_intact());
    }
    // What is inside both arrives at the right place.
    guarded_image_t dst(33, 50);
    dst.image.copy_rect_to(src, base::rect_t::make(30, 4, 40, 6), base::int_pair_t{28, 0});
    EXPECT_EQ(0, std::memcmp(dst.image.row(1) + 28 * 4, src.row(5) + 30 * 4, 5 * 4));
    EXPECT_TRUE(dst.guards_intact());
}

TEST(image_buffer_t, copy_row_spans_and_read_rect) {
    const image_buffer_t src = numbered(40, 20, pixel_format_x8r8g8b8, 5);
    image_buffer_t dst(40, 20, pixel_format_x8r8g8b8);
    std::memset(dst.pixels(), 0, 40 * 20 * 4);
    const uint32_t first[2] = {1, 0}, last[2] = {9, 0};  // row 0: columns 1 to 8, clipped at 40
    ASSERT_TRUE(src.copy_row_spans(dst, first, last));
    EXPECT_EQ(0, std::memcmp(dst.row(3) + 16 * 4, src.row(3) + 16 * 4, 24 * 4));
    EXPECT_EQ(dst.row(3)[15 * 4], 0);
    EXPECT_EQ(dst.row(17)[20 * 4], 0);
    EXPECT_FALSE(src.copy_row_spans(dst, nullptr, last));
    image_buffer_t other(40, 21, pixel_format_x8r8g8b8);
    EXPECT_FALSE(src.copy_row_spans(other, first, last));

    std::vector<uint8_t> out(3 * 2 * 4, 0xee);
    src.read_rect(base::rect_t::make(38, 19, 41, 21), out.data());  // partly outside
    EXPECT_EQ(0, std::memcmp(out.data(), src.row(19) + 38 * 4, 2 * 4));
    EXPECT_EQ(out[2 * 4], 0xee);
    EXPECT_EQ(out[3 * 4], 0xee);
}

TEST(image_buffer_t, hash_skips_row_padding) {
    image_buffer_t packed = numbered(5, 3, pixel_format_x8r8g8b8, 2);
    image_buffer_t padded(5, 3, pixel_format_x8r8g8b8, 5 * 4 + 12);
    std::memset(padded.pixels(), 0x5a, 3 * 32);
    padded.copy_from(packed);
    EXPECT_EQ(padded.hash(), packed.hash());
    padded.row(1)[20] ^= 1;  // padding
    EXPECT_EQ(padded.hash(), packed.hash());
    padded.row(1)[19] ^= 1;
    EXPECT_NE(padded.hash(), packed.hash());
}

TEST(image_buffer_t, detect_alpha) {
    image_buffer_t image(4, 4, pixel_format_x8r8g8b8);
    image.fill(1, 1, 1);
    EXPECT_FALSE(image.detect_alpha());
    image.row(3)[3 * 4 + 3] = 1;
    EXPECT_TRUE(image.detect_alpha());
    EXPECT_FALSE(image_buffer_t(0, 0, pixel_format_x8r8g8b8).detect_alpha());
    try {
        (void)image_buffer_t(0, 0, pixel_format_x8b8g8r8).detect_alpha();
        ADD_FAILURE() << "no exception";
    } catch (const base::invalid_state_exception_t& e) {
        EXPECT_STREQ(e.what(), "Invalid pixel format in detect alpha.");
    }
}

TEST(image_buffer_t, dump_writes_the_pixel_bytes) {
    test::temp_dir_t dir;
    const std::string path = dir.file("dump.raw");
    test::write_file(path, std::string(1000, 'x'));  // an older, longer dump
    const image_buffer_t image = numbered(3, 2, pixel_format_x8r8g8b8, 4);
    ASSERT_TRUE(image.dump_to_file(base::string_t(path.c_str())));
    const std::string bytes = test::read_file(path);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), image.pixels(), 24));
    EXPECT_FALSE(image.dump_to_file(base::string_t((dir.path() + "/no/such/dir").c_str())));
}

}  // namespace
}  // namespace codec
