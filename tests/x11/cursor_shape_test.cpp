#include "x11/cursor_shape.h"

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/zlib_stream.h"
#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/screen_packets.h"
#include "tests/support/trace_capture.h"
#include "tests/x11/overlay_fixture.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace x11 {
namespace {

using bytes_t = std::vector<uint8_t>;
using shape_ptr_t = base::ref_ptr_t<cursor_shape_t>;

// A w x h ARGB picture: each word (y << 16) | x with alpha 0xFF.
codec::image_buffer_t argb_picture(uint32_t w, uint32_t h) {
    codec::image_buffer_t image(w, h, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(image.row(y))[x] = 0xFF000000u | (y << 8) | x;
    return image;
}

// Both halves with the packet's byte (0x5A) between them.
bytes_t wire(const cursor_shape_t& shape) {
    base::prot::byte_buffer_t out;
    base::prot::data_writer_be_t writer(out);
    shape.write(writer);
    writer.write_u8(0x5A);
    shape.write_plane(writer);
    return bytes_t(out.read_pointer(), out.read_pointer() + out.readable());
}

// Reads both halves; null when the reader failed.
shape_ptr_t read_wire(const bytes_t& bytes) {
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    shape_ptr_t shape(new cursor_shape_t(reader));
    uint8_t between = 0;
    reader.read_u8(between);
    if (!shape->read_plane(reader) || reader.failed() || between != 0x5A)
        return nullptr;
    return shape;
}

bytes_t compressed(const bytes_t& plain) {
    base::prot::byte_buffer_t out;
    base::deflate_stream_t stream(out);
    stream.write(plain.data(), int32_t(plain.size()));
    stream.flush();
    return bytes_t(out.read_pointer(), out.read_pointer() + out.readable());
}

void append_u32(bytes_t& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

TEST(cursor_shape, wire_halves_are_written_and_read_back) {
    // Flag 4: flags and hotspot only.
    shape_ptr_t blank(new cursor_shape_t(cursor_shape_t::kind_blank));
    {
        base::prot::byte_buffer_t in;
        base::prot::data_writer_be_t writer(in);
        writer.write_u32(cursor_shape_t::flag_no_cursor);
        writer.write_i16(1);
        writer.write_i16(-2);
        base::prot::data_reader_be_t reader(in);
        shape_ptr_t read(new cursor_shape_t(reader));
        EXPECT_FALSE(reader.failed());
        EXPECT_FALSE(read->is_visible());
        EXPECT_EQ((bytes_t{0, 0, 0, 4, 0, 1, 0xFF, 0xFE, 0x5A}), wire(*read));
    }

    // Flag 2 without compressed image: the size fields, id and has image 0.
    shape_ptr_t picture(new cursor_shape_t(argb_picture(3, 4), 2, 1));
    const uint32_t id = picture->id();
    bytes_t expect = {0, 0, 0, 2, 0, 2, 0, 1, 0, 3, 0, 4};
    append_u32(expect, id);
    expect.insert(expect.end(), {0, 0x5A});
    EXPECT_EQ(expect, wire(*picture));

    // Flags 2 + 8 with both compressed forms: read back equal.
    picture->set_plane(2, 2, base::shared_buffer_t::from_bytes("\x01\x02\x03\x04", 4));
    picture->compress_image();
    picture->compress_plane();
    const bytes_t full = wire(*picture);
    shape_ptr_t back = read_wire(full);
    ASSERT_TRUE(back);
    EXPECT_EQ(full, wire(*back));
    EXPECT_EQ(id, back->id());
    EXPECT_EQ(base::size_t::make(3, 4), back->size());
    EXPECT_EQ((base::int_pair_t{2, 1}), back->hotspot());
    ASSERT_TRUE(back->decompress_image());
    ASSERT_TRUE(back->decompress_plane());
    EXPECT_EQ(cursor_shape_t::kind_image, back->kind());
    EXPECT_EQ(0, std::memcmp(back->image()->row(3), picture->image()->row(3), 12));
    EXPECT_EQ(4u, back->plane().size());
    EXPECT_EQ(3, back->plane().data()[2]);

    // A plane with a zero side goes out as "no plane".
    shape_ptr_t flat(new cursor_shape_t(cursor_shape_t::kind_blank));
    flat->set_plane(0, 5, base::shared_buffer_t());
    flat->compress_plane();
    EXPECT_EQ((bytes_t{0, 0, 0, 8, 0, 0, 0, 0, 0x5A, 0}), wire(*flat));
}

// The record of the cursor packet carries the same fields as the wire
// form, both ways, sharing the compressed bytes.
// A thread keeps its compressor from shape to shape: what one shape gives
// after others is exactly what a new stream on a new thread gives, and the
// viewer inflates each alone.
TEST(cursor_shape, each_shape_compresses_as_if_alone) {
    auto image_bytes = [](uint32_t w, uint32_t h) {
        shape_ptr_t shape(new cursor_shape_t(argb_picture(w, h), 0, 0));
        shape->set_plane(w, h, base::shared_buffer_t::from_bytes(bytes_t(w * h, 7).data(), w * h));
        shape->compress_image();
        shape->compress_plane();
        const prot::cursor_record_t record = shape->to_record();
        return std::make_pair(
            bytes_t(record.image.data(), record.image.data() + record.image.size()),
            bytes_t(record.extra.data(), record.extra.data() + record.extra.size()));
    };
    std::pair<bytes_t, bytes_t> alone;
    std::thread([&] { alone = image_bytes(32, 32); }).join();
    (void)image_bytes(64, 48);
    (void)image_bytes(5, 3);
    EXPECT_EQ(image_bytes(32, 32), alone);
    EXPECT_EQ(image_bytes(32, 32), alone);
    prot::cursor_record_t sent =
        shape_ptr_t(new cursor_shape_t(argb_picture(32, 32), 0, 0))->to_record();
    sent.image =
        base::shared_buffer_t::from_bytes(alone.first.data(), uint32_t(alone.first.size()));
    shape_ptr_t received(new cursor_shape_t(sent));
    ASSERT_TRUE(received->decompress_image());
    EXPECT_EQ(received->image()->hash(), argb_picture(32, 32).hash());
}

TEST(cursor_shape, records_carry_the_shape_both_ways) {
    shape_ptr_t picture(new cursor_shape_t(argb_picture(3, 4), -2, 1));
    picture->set_plane(2, 2, base::shared_buffer_t::from_bytes("\x01\x02\x03\x04", 4));
    picture->compress_image();
    picture->compress_plane();
    const prot::cursor_record_t record = picture->to_record();
    EXPECT_EQ(cursor_shape_t::flag_image | cursor_shape_t::flag_plane, record.flags);
    EXPECT_EQ(-2, record.hot_x);
    EXPECT_EQ(1, record.hot_y);
    EXPECT_EQ(3, record.width);
    EXPECT_EQ(4, record.height);
    EXPECT_EQ(picture->id(), record.shape_id);
    EXPECT_EQ(picture->compressed_image_size(), record.image.size());
    EXPECT_TRUE(record.has_extra);
    EXPECT_EQ(2, record.extra_width);

    shape_ptr_t back(new cursor_shape_t(record));
    EXPECT_EQ(cursor_shape_t::kind_blank, back->kind());  // until decompressed
    EXPECT_EQ(wire(*picture), wire(*back));
    ASSERT_TRUE(back->decompress_image());
    ASSERT_TRUE(back->decompress_plane());
    EXPECT_EQ(picture->image()->hash(), back->image()->hash());
    EXPECT_EQ(0, std::memcmp(back->plane().data(), "\x01\x02\x03\x04", 4));

    // Without its compressed image the record is a reference by id.
    shape_ptr_t uncompressed(new cursor_shape_t(argb_picture(3, 4), 0, 0));
    const prot::cursor_record_t reference = uncompressed->to_record();
    EXPECT_EQ(uncompressed->id(), reference.shape_id);
    EXPECT_EQ(0u, reference.image.size());
    shape_ptr_t referenced(new cursor_shape_t(reference));
    EXPECT_TRUE(referenced->test_flags(cursor_shape_t::flag_image));
    EXPECT_FALSE(referenced->has_compressed_image());

    // No cursor: flags and hotspot only.
    prot::cursor_record_t none;
    none.flags = cursor_shape_t::flag_no_cursor;
    none.width = 9;  // not part of a shape without flag 2
    shape_ptr_t blank(new cursor_shape_t(none));
    EXPECT_FALSE(blank->is_visible());
    EXPECT_EQ(base::size_t::make(0, 0), blank->size());
    EXPECT_EQ(cursor_shape_t::flag_no_cursor, blank->to_record().flags);
}

// A record built by hand can announce any size; the shape keeps no image
// of one beyond the limit.
TEST(cursor_shape, records_above_the_size_limit_keep_no_image) {
    test::trace_capture_t trace;
    prot::cursor_record_t record =
        shape_ptr_t(new cursor_shape_t(argb_picture(4, 4), 0, 0))->to_record();
    record.width = 600;
    shape_ptr_t wide(new cursor_shape_t(record));
    EXPECT_EQ(base::size_t::make(0, 0), wide->size());
    EXPECT_FALSE(wide->has_compressed_image());
    EXPECT_TRUE(trace.contains("exceeds 512"));

    record.width = 4;
    record.flags |= cursor_shape_t::flag_plane;
    record.has_extra = true;
    record.extra_width = 513;
    record.extra_height = 1;
    record.extra = base::shared_buffer_t::from_bytes("x", 1);
    shape_ptr_t planed(new cursor_shape_t(record));
    EXPECT_EQ(base::size_t::make(4, 4), planed->size());
    EXPECT_FALSE(planed->has_compressed_plane());
    EXPECT_EQ(base::size_t::make(0, 0), planed->plane_size());
}

TEST(cursor_shape, a_24_pixel_cursor_inflates_to_2304_bytes_at_any_stride) {
    shape_ptr_t shape(new cursor_shape_t(argb_picture(24, 24), 0, 0));
    shape->compress_image();
    shape_ptr_t back = read_wire(wire(*shape));
    ASSERT_TRUE(back);
    // The stream holds the packed rows.
    const bytes_t all = wire(*shape);
    const size_t start = 4 + 2 + 2 + 2 + 2 + 4 + 1 + 4;
    base::prot::byte_buffer_t stream_bytes;
    stream_bytes.append(all.data() + start, uint32_t(all.size() - start - 1));
    base::inflate_stream_t inflater(&stream_bytes);
    base::prot::byte_buffer_t plain;
    EXPECT_EQ(2304u, inflater.drain_into(plain));

    ASSERT_TRUE(back->decompress_image(128));
    const std::unique_ptr<codec::image_buffer_t> image = back->image();
    EXPECT_EQ(128, image->stride());
    for (uint32_t y = 0; y < 24; ++y)
        ASSERT_EQ(0, std::memcmp(image->row(y), shape->image()->row(y), 24 * 4)) << y;
}

TEST(cursor_shape, a_shape_without_image_flag_is_blank) {
    const bytes_t bytes = {0, 0, 0, 0, 0, 5, 0, 5};
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    shape_ptr_t shape(new cursor_shape_t(reader));
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(base::size_t::make(0, 0), shape->size());
    EXPECT_EQ(cursor_shape_t::kind_blank, shape->kind());
    cursor_image_t out;
    EXPECT_FALSE(shape->cursor_image(1.0, out));
}

// First halves from a peer: sizes are checked before anything is made.
TEST(cursor_shape, hostile_shapes_are_refused) {
    const auto head = [](uint16_t w, uint16_t h, uint8_t has_image) {
        bytes_t b = {0,         0, 0, 2, 0, 0, 0, 0, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8),
                     uint8_t(h)};
        append_u32(b, 77);
        b.push_back(has_image);
        return b;
    };
    struct case_t {
        const char* name;
        bytes_t bytes;
        bool reader_ok;
    } cases[] = {
        {"width 600", head(600, 10, 0), false},
        {"height 513", head(10, 513, 0), false},
        {"has image 2", head(10, 10, 2), false},
        {"length beyond the data",
         [&] {
             bytes_t b = head(10, 10, 1);
             append_u32(b, 1000);
             b.resize(b.size() + 10);
             return b;
         }(),
         false},
        {"length 0xFFFFFFFF",
         [&] {
             bytes_t b = head(512, 512, 1);
             append_u32(b, 0xFFFFFFFF);
             return b;
         }(),
         false},
        {"truncated size", bytes_t{0, 0, 0, 2, 0, 0, 0, 0, 0}, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        base::prot::data_reader_be_t reader(c.bytes.data(), uint32_t(c.bytes.size()));
        shape_ptr_t shape(new cursor_shape_t(reader));
        EXPECT_EQ(c.reader_ok, !reader.failed());
        EXPECT_FALSE(shape->has_compressed_image());
        EXPECT_FALSE(shape->decompress_image());
    }

    // Second halves: a plane above 512 fails; the block a peer wrote for
    // one of 0 x 5 is skipped and not kept.
    const auto plane_of = [](uint16_t w, uint16_t h) {
        bytes_t b = {
            0, 0, 0, 8, 0, 0, 0, 0, 1, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)};
        append_u32(b, 3);
        b.insert(b.end(), {1, 2, 3});
        return b;
    };
    {
        const bytes_t b = plane_of(600, 1);
        base::prot::data_reader_be_t reader(b.data(), uint32_t(b.size()));
        shape_ptr_t shape(new cursor_shape_t(reader));
        EXPECT_FALSE(shape->read_plane(reader));
        EXPECT_FALSE(shape->has_compressed_plane());
    }
    {
        const bytes_t b = plane_of(0, 5);
        base::prot::data_reader_be_t reader(b.data(), uint32_t(b.size()));
        shape_ptr_t shape(new cursor_shape_t(reader));
        EXPECT_TRUE(shape->read_plane(reader));
        EXPECT_FALSE(shape->has_compressed_plane());
        EXPECT_FALSE(shape->decompress_plane());
        EXPECT_EQ(0u, reader.remaining());
    }
}

TEST(cursor_shape, an_image_must_inflate_to_exactly_its_size) {
    struct case_t {
        const char* name;
        bytes_t stream;
        bool ok;
    } cases[] = {
        {"2303 bytes", compressed(bytes_t(2303, 7)), false},
        {"2304 bytes", compressed(bytes_t(2304, 7)), true},
        {"2305 bytes", compressed(bytes_t(2305, 7)), false},
        {"not zlib", bytes_t{1, 2, 3, 4, 5, 6}, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bytes_t b = {0, 0, 0, 2, 0, 0, 0, 0, 0, 24, 0, 24, 0, 0, 0, 1, 1};
        append_u32(b, uint32_t(c.stream.size()));
        b.insert(b.end(), c.stream.begin(), c.stream.end());
        base::prot::data_reader_be_t reader(b.data(), uint32_t(b.size()));
        shape_ptr_t shape(new cursor_shape_t(reader));
        ASSERT_FALSE(reader.failed());
        EXPECT_EQ(c.ok, shape->decompress_image());
        EXPECT_EQ(c.ok, shape->image() != nullptr);
    }
}

TEST(cursor_shape, cursor_images_are_rgba_and_scale_with_their_hotspot) {
    codec::image_buffer_t one(1, 1, codec::pixel_format_x8r8g8b8);
    reinterpret_cast<uint32_t*>(one.row(0))[0] = 0x80FF0000u;
    shape_ptr_t red(new cursor_shape_t(one, 0, 0));
    cursor_image_t out;
    ASSERT_TRUE(red->cursor_image(1.0, out));
    EXPECT_EQ(codec::pixel_format_x8b8g8r8, out.image.format());
    EXPECT_EQ((bytes_t{0xFF, 0, 0, 0x80}), bytes_t(out.image.row(0), out.image.row(0) + 4));

    struct case_t {
        double scale;
        uint32_t side;
        int32_t hx, hy;
    } cases[] = {{1.005, 16, 3, 4}, {0.995, 16, 3, 4}, {2.0, 32, 6, 8}, {0.5, 8, 1, 2}};
    shape_ptr_t shape(new cursor_shape_t(argb_picture(16, 16), 3, 4));
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.scale);
        ASSERT_TRUE(shape->cursor_image(c.scale, out));
        EXPECT_EQ(c.side, out.image.width());
        EXPECT_EQ(c.side, out.image.height());
        EXPECT_EQ(c.hx, out.hotspot_x);
        EXPECT_EQ(c.hy, out.hotspot_y);
    }

    shape_ptr_t left(new cursor_shape_t(argb_picture(16, 16), -1, 4));
    EXPECT_FALSE(left->cursor_image(1.0, out));
    shape_ptr_t right(new cursor_shape_t(argb_picture(16, 16), 16, 4));
    EXPECT_FALSE(right->cursor_image(1.0, out));
}

TEST(cursor_shape, large_captures_are_cropped_and_ids_follow_the_picture) {
    shape_ptr_t big(new cursor_shape_t(argb_picture(600, 520), 5, 6));
    EXPECT_EQ(base::size_t::make(512, 512), big->size());
    shape_ptr_t same(new cursor_shape_t(argb_picture(600, 520), 5, 6));
    EXPECT_EQ(big->id(), same->id());
    shape_ptr_t other(new cursor_shape_t(argb_picture(20, 20), 5, 6));
    EXPECT_NE(big->id(), other->id());

    shape_ptr_t arrow(new cursor_shape_t(cursor_shape_t::kind_arrow));
    cursor_image_t out;
    ASSERT_TRUE(arrow->cursor_image(1.0, out));
    EXPECT_EQ(32u, out.image.width());
    EXPECT_EQ(32u, out.image.height());
    EXPECT_EQ(0, out.hotspot_x);
    EXPECT_EQ(255, out.image.row(1)[3]);  // the tip is opaque
}

class counting_renderer_t : public cursor_renderer_t {
public:
    explicit counting_renderer_t(bool* deleted) : deleted_(deleted) {}
    ~counting_renderer_t() override { *deleted_ = true; }
    bool draw(const codec::image_buffer_t&, const base::rect_t&, const base::rect_t&) override {
        if (throws)
            throw base::exception_t("renderer broke");
        return true;
    }
    bool throws = false;

private:
    bool* deleted_;
};

TEST(cursor_shape, renderer_and_unlink_cell) {
    bool first_deleted = false, second_deleted = false;
    cursor_shape_t* slot = nullptr;
    {
        shape_ptr_t shape(new cursor_shape_t(argb_picture(4, 4), 0, 0));
        slot = shape.get();
        shape->set_unlink_cell(&slot);
        EXPECT_FALSE(shape->draw(base::rect_t{}, base::rect_t{}));
        shape->set_renderer(std::make_unique<counting_renderer_t>(&first_deleted));
        EXPECT_TRUE(shape->draw(base::rect_t{}, base::rect_t{}));
        auto second = std::make_unique<counting_renderer_t>(&second_deleted);
        second->throws = true;
        shape->set_renderer(std::move(second));
        EXPECT_TRUE(first_deleted);
        EXPECT_FALSE(shape->draw(base::rect_t{}, base::rect_t{}));
        shape->set_unlink_cell(&slot);
    }
    EXPECT_TRUE(second_deleted);
    EXPECT_EQ(nullptr, slot);
}

// Captures from a real X server.
class cursor_capture_test : public test::x11_overlay_test_t {
protected:
    void TearDown() override {
        if (peek_)
            XUndefineCursor(peek_, DefaultRootWindow(peek_));
        x11_overlay_test_t::TearDown();
    }
    void set_root_cursor(unsigned int shape) {
        Cursor cursor = XCreateFontCursor(peek_, shape);
        XDefineCursor(peek_, DefaultRootWindow(peek_), cursor);
        XFreeCursor(peek_, cursor);
        XSync(peek_, False);
    }
    // Captures until the id settles on something other than `not_id`.
    shape_ptr_t capture_other_than(uint32_t not_id) {
        shape_ptr_t shape;
        for (int i = 0; i < 100; ++i) {
            shape = shape_ptr_t(new cursor_shape_t(cursor_shape_t::kind_image));
            if (shape->id() != not_id)
                return shape;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return shape;
    }
};

TEST_F(cursor_capture_test, captures_give_the_pictures_id) {
    set_root_cursor(XC_crosshair);
    shape_ptr_t first = capture_other_than(0);
    ASSERT_EQ(cursor_shape_t::kind_image, first->kind());
    EXPECT_TRUE(first->test_flags(cursor_shape_t::flag_image));
    EXPECT_GT(first->size().cx, 0);
    shape_ptr_t again(new cursor_shape_t(cursor_shape_t::kind_image));
    EXPECT_EQ(first->id(), again->id());

    set_root_cursor(XC_watch);
    shape_ptr_t watch = capture_other_than(first->id());
    EXPECT_NE(first->id(), watch->id());

    // The capture travels and comes back whole.
    watch->compress_image();
    shape_ptr_t back = read_wire(wire(*watch));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->decompress_image());
    EXPECT_EQ(watch->image()->hash(), back->image()->hash());

    shape_ptr_t a(new cursor_shape_t(cursor_shape_t::kind_blank));
    shape_ptr_t b(new cursor_shape_t(cursor_shape_t::kind_blank));
    EXPECT_NE(a->id(), b->id());
}

}  // namespace
}  // namespace x11
