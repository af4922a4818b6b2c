// The entries' picture decoder (PNG only, bounded in bytes and pixels) and
// the client-colour gradient, without a display.
#include "ui/abook/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <cairo.h>

#include "tests/support/temp_dir.h"

namespace ui {
namespace {

// A PNG of `w` x `h` filled with one colour (noise makes it large).
std::vector<uint8_t> png_bytes(int w, int h, bool noise = false) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x3070b0ff);
    if (noise) {
        guchar* p = gdk_pixbuf_get_pixels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        uint32_t seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x) {
                seed = seed * 1103515245u + 12345u;
                p[y * stride + x] = guchar(seed >> 16);
            }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    std::vector<uint8_t> bytes(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

std::vector<uint8_t> with_size(std::vector<uint8_t> bytes, uint32_t w, uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = uint8_t(w >> (24 - 8 * i));
        bytes[20 + i] = uint8_t(h >> (24 - 8 * i));
    }
    return bytes;
}

TEST(entry_picture, only_small_pngs_are_accepted) {
    const std::vector<uint8_t> good = png_bytes(40, 20);
    std::vector<uint8_t> jpeg = good;
    jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF;
    const std::vector<uint8_t> large = png_bytes(300, 300, true);
    ASSERT_GT(large.size(), entry_picture_max_bytes);
    struct case_t {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"small png", good, true},
        {"largest side", with_size(good, 1024, 1024), true},
        {"not a png", jpeg, false},
        {"too wide", with_size(good, 1025, 10), false},
        {"too high", with_size(good, 10, 1025), false},
        {"zero width", with_size(good, 0, 10), false},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 30), false},
        {"over the byte limit", large, false},
        {"empty", {}, false},
    };
    for (const case_t& c : cases) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(entry_picture_acceptable(c.bytes.data(), c.bytes.size(), &w, &h), c.accepted)
            << c.name;
    }
    int32_t w = 0, h = 0;
    ASSERT_TRUE(entry_picture_acceptable(good.data(), good.size(), &w, &h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
}

TEST(entry_picture, decodes_fitted_into_the_box_and_refuses_the_rest) {
    const std::vector<uint8_t> good = png_bytes(40, 20);
    GdkPixbuf* fitted = entry_picture_decode(good.data(), good.size(), 56, 56);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(fitted), 56);
    EXPECT_EQ(gdk_pixbuf_get_height(fitted), 28);
    g_object_unref(fitted);
    GdkPixbuf* natural = entry_picture_decode(good.data(), good.size(), -1, -1);
    ASSERT_NE(natural, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(natural), 40);
    g_object_unref(natural);

    // A header that claims another size than the pixels hold, and a body
    // that is not image data, both give nothing.
    const std::vector<uint8_t> lying = with_size(good, 30, 20);
    EXPECT_EQ(entry_picture_decode(lying.data(), lying.size(), 56, 56), nullptr);
    std::vector<uint8_t> broken(good.begin(), good.begin() + 33);
    broken.resize(200, 0x5a);
    EXPECT_EQ(entry_picture_decode(broken.data(), broken.size(), 56, 56), nullptr);
}

TEST(entry_picture, files_over_the_limit_or_of_other_kinds_are_not_loaded) {
    test::temp_dir_t dir;
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.path() + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return base::string_t(path.c_str());
    };
    const std::vector<uint8_t> good = png_bytes(210, 150);
    std::vector<uint8_t> padded = good;
    padded.resize(2 * 1024 * 1024, 0);  // a valid PNG with 2 MiB of trailing bytes
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};

    GdkPixbuf* loaded = entry_picture_load(write("ok.png", good), 50, 36);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(loaded), 50);
    EXPECT_EQ(gdk_pixbuf_get_height(loaded), 36);
    g_object_unref(loaded);
    EXPECT_EQ(entry_picture_load(write("big.png", padded), 50, 36), nullptr);
    EXPECT_EQ(entry_picture_load(write("kind.png", gif), 50, 36), nullptr);
    EXPECT_EQ(entry_picture_load(base::string_t((dir.path() + "/missing.png").c_str()), 50, 36),
              nullptr);
}

uint32_t pixel_at(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const uint8_t* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
}

TEST(client_gradient, small_ids_are_flat_grey_and_others_run_bright_to_dim) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 60, 40);
    cairo_t* cr = cairo_create(s);
    for (uint32_t id : {0u, 99998u}) {
        paint_client_gradient(cr, id, 60, 40);
        EXPECT_EQ(pixel_at(s, 0, 0), 0x909090u) << id;
        EXPECT_EQ(pixel_at(s, 59, 39), 0x909090u) << id;
    }
    paint_client_gradient(cr, 123456789, 60, 40);
    const uint32_t start = pixel_at(s, 0, 0), end = pixel_at(s, 59, 39);
    EXPECT_NE(start, end);
    // The dim end is darker in every channel.
    for (int shift : {0, 8, 16})
        EXPECT_GT((start >> shift) & 0xFF, (end >> shift) & 0xFF) << shift;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

}  // namespace
}  // namespace ui
