#include "codec/image.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/string.h"
#include "codec/image_buffer.h"
#include "tests/support/temp_dir.h"

namespace codec {
namespace {

using bytes_t = std::vector<uint8_t>;

// The R, G, B, A bytes of pixel (x, y).
std::vector<uint8_t> rgba_at(const image_t& image, int32_t x, int32_t y) {
    const uint8_t* p = image.pixels() + int64_t(y) * image.row_stride() + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

bool same_pixels(const image_t& a, const image_t& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int32_t y = 0; y < a.height(); ++y)
        if (std::memcmp(a.pixels() + int64_t(y) * a.row_stride(),
                        b.pixels() + int64_t(y) * b.row_stride(), size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

// A 2 x 1 X8R8G8B8 buffer: bytes B, G, R, X.
image_buffer_t two_pixels() {
    image_buffer_t buffer(2, 1, pixel_format_x8r8g8b8);
    const uint8_t bytes[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    std::memcpy(buffer.row(0), bytes, sizeof bytes);
    return buffer;
}

void put_u32(bytes_t& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void put_chunk(bytes_t& out, const char* type, const bytes_t& data) {
    put_u32(out, uint32_t(data.size()));
    bytes_t body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG whose header declares width x height RGBA pixels, with a little
// pixel data after it.
bytes_t png_declaring(uint32_t width, uint32_t height) {
    bytes_t out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bytes_t header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", bytes_t{0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
    put_chunk(out, "IEND", {});
    return out;
}

TEST(image, buffers_convert_to_rgba) {
    const image_buffer_t buffer = two_pixels();
    image_t opaque(buffer, false);
    EXPECT_EQ((std::vector<uint8_t>{0x30, 0x20, 0x10, 255}), rgba_at(opaque, 0, 0));
    EXPECT_EQ((std::vector<uint8_t>{0x70, 0x60, 0x50, 255}), rgba_at(opaque, 1, 0));
    image_t keeping(buffer, true);
    EXPECT_EQ((std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40}), rgba_at(keeping, 0, 0));

    image_buffer_t rgbx(1, 1, pixel_format_x8b8g8r8);
    const uint8_t bytes[] = {1, 2, 3, 4};
    std::memcpy(rgbx.row(0), bytes, 4);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), rgba_at(image_t(rgbx, true), 0, 0));

    image_buffer_t rgb(3, 2, pixel_format_r8g8b8);
    std::memset(rgb.row(0), 7, 9);
    std::memset(rgb.row(1), 9, 9);
    image_t packed(rgb, true);
    EXPECT_EQ(12, packed.row_stride());
    EXPECT_EQ((std::vector<uint8_t>{9, 9, 9, 255}), rgba_at(packed, 2, 1));
}

TEST(image, sixteen_bit_formats_are_refused_by_name) {
    struct case_t {
        uint32_t format;
        const char* name;
    } cases[] = {{pixel_format_x1r5g5b5, "X1R5G5B5"}, {pixel_format_r5g6b5, "R5G6B5"}};
    for (const case_t& c : cases) {
        image_buffer_t buffer(4, 4, c.format);
        try {
            image_t image(buffer, false);
            ADD_FAILURE() << c.name << " converted";
        } catch (const base::exception_t& e) {
            EXPECT_EQ(std::string("unsupported surface format: ") + c.name, e.message().c_str());
        }
    }
}

TEST(image, scaled_to_its_own_size_is_a_new_equal_image) {
    image_t image(two_pixels(), true);
    base::ref_ptr_t<image_t> copy = image.scaled(2, 1);
    ASSERT_TRUE(copy);
    EXPECT_NE(&image, copy.get());
    EXPECT_NE(image.pixbuf(), copy->pixbuf());
    EXPECT_TRUE(same_pixels(image, *copy));
    base::ref_ptr_t<image_t> larger = image.scaled(8, 4);
    EXPECT_EQ(base::size_t::make(8, 4), larger->size());
    EXPECT_EQ(base::size_t::make(2, 1), image.size());
}

TEST(image, png_bytes_and_files_round_trip) {
    image_buffer_t buffer(33, 17, pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < 17; ++y)
        for (uint32_t x = 0; x < 33 * 4; ++x)
            buffer.row(y)[x] = uint8_t(x * 7 + y * 13);
    image_t image(buffer, true);
    const base::shared_buffer_t png = image.save_png_to_buffer();
    ASSERT_GT(png.size(), 8u);
    image_t back(png);
    EXPECT_TRUE(same_pixels(image, back));

    test::temp_dir_t dir;
    const std::string path = dir.path() + "/picture.png";
    image.save_png(base::string_t(path.c_str()));
    image_t from_file{base::string_t(path.c_str())};
    EXPECT_TRUE(same_pixels(image, from_file));
}

TEST(image, bad_input_is_refused_with_the_loggers_name) {
    const auto message_of = [](auto&& make) -> std::string {
        try {
            make();
        } catch (const base::exception_t& e) {
            return e.message().c_str();
        }
        return "no exception";
    };
    EXPECT_EQ("Null pointer exception in image",
              message_of([] { image_t(static_cast<const void*>(nullptr), 10); }));
    EXPECT_EQ("Null pointer exception in image",
              message_of([] { image_t(base::shared_buffer_t{}); }));
    EXPECT_EQ("Null pointer exception in image", message_of([] { image_t(resource_record_t{}); }));

    const bytes_t garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    const std::string not_a_picture =
        message_of([&] { image_t(garbage.data(), uint32_t(garbage.size())); });
    EXPECT_EQ(0u, not_a_picture.rfind("image: ", 0)) << not_a_picture;

    // Refused from the header: the pixels are never allocated.
    const bytes_t huge = png_declaring(20000, 20000);
    EXPECT_EQ("image: picture of 20000 x 20000 pixels refused (limit 8192)",
              message_of([&] { image_t(huge.data(), uint32_t(huge.size())); }));
    try {
        image_t(huge.data(), uint32_t(huge.size()));
    } catch (const base::gdk_exception_t&) {
    } catch (...) {
        ADD_FAILURE() << "not a gdk_exception_t";
    }

    EXPECT_EQ("Couldn't resolve real path: /no/such/picture.png: No such file or directory",
              message_of([] { image_t(base::string_t("/no/such/picture.png")); }));
}

TEST(image_cache, decodes_each_record_once) {
    const base::shared_buffer_t png = image_t(two_pixels(), true).save_png_to_buffer();
    const uint8_t* data = png.data();
    const uint32_t size = png.size();
    const resource_record_t record{1, &size, &data};
    image_cache_t cache;
    base::ref_ptr_t<image_t> first = cache.get(record);
    base::ref_ptr_t<image_t> second = cache.get(record);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(1u, cache.decoded_count());
    EXPECT_EQ(base::size_t::make(2, 1), first->size());
}

TEST(image_cache_death, a_builtin_picture_that_does_not_decode_ends_the_process) {
    static const uint8_t garbage[] = {1, 2, 3, 4};
    static const uint8_t* data = garbage;
    static const uint32_t size = sizeof garbage;
    EXPECT_DEATH(
        {
            image_cache_t cache;
            (void)cache.get(resource_record_t{1, &size, &data});
        },
        "built-in picture does not decode");
}

}  // namespace
}  // namespace codec
