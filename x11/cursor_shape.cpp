#include "x11/cursor_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/crypto/zlib_stream.h"
#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"
#include "codec/image.h"
#include "prot/screen_packets.h"
#include "x11/display.h"
#include "x11/event_dispatcher.h"
#include "x11/layer.h"

namespace x11 {

namespace {

// The built-in arrow: 32 x 32 RGBA, tip at (0, 0), dark outline, light
// fill and a round badge at the upper right.
const uint8_t arrow_bytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7a, 0x7a,
    0xf4, 0x00, 0x00, 0x00, 0xa7, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xd5, 0x3d, 0x0e, 0x80,
    0x20, 0x0c, 0x05, 0x60, 0x0e, 0xc1, 0xe0, 0x61, 0x3c, 0xa2, 0x37, 0xf5, 0x06, 0x2c, 0x1a, 0x86,
    0x26, 0x95, 0x58, 0x69, 0xe8, 0x2b, 0x8d, 0x09, 0x4d, 0x58, 0x3a, 0x3c, 0x3e, 0xf9, 0x33, 0xe5,
    0xbc, 0x5d, 0x75, 0xa4, 0xa8, 0x22, 0x40, 0x18, 0x82, 0x03, 0x90, 0x88, 0x36, 0x57, 0xcc, 0xaf,
    0xcd, 0x52, 0x0a, 0x14, 0x41, 0x39, 0xfb, 0x71, 0x3e, 0xc6, 0x6b, 0x3e, 0x01, 0x50, 0x08, 0x69,
    0x72, 0x11, 0xc1, 0x01, 0x08, 0xc4, 0xd7, 0xe4, 0x1c, 0x21, 0x02, 0xac, 0x08, 0x08, 0xc0, 0x82,
    0x80, 0x01, 0x46, 0x11, 0x50, 0xc0, 0x08, 0xc2, 0x7c, 0x08, 0x3d, 0x11, 0xdd, 0x6b, 0xe8, 0x81,
    0x50, 0x3f, 0x44, 0x1e, 0x08, 0xf5, 0xa1, 0xd1, 0x02, 0x5c, 0x10, 0xda, 0x5b, 0xa0, 0x5e, 0x52,
    0x2b, 0x80, 0x82, 0x43, 0x00, 0x3c, 0xb8, 0xed, 0xb9, 0xfe, 0x8e, 0xa5, 0xaf, 0x9d, 0x06, 0x68,
    0x97, 0x34, 0x0c, 0xf0, 0xd6, 0x77, 0x47, 0x48, 0xe1, 0x53, 0x01, 0x3d, 0xdc, 0x94, 0xad, 0xf8,
    0x0d, 0x20, 0x0c, 0x11, 0x0e, 0x48, 0xab, 0x56, 0xad, 0x72, 0xaa, 0x1b, 0xba, 0xfb, 0xb5, 0xd8,
    0xe8, 0x0d, 0xbf, 0xb9, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

static_assert(cursor_shape_t::max_side == prot::cursor_record_t::max_side);
static_assert(cursor_shape_t::flag_image == prot::cursor_record_t::flag_shape);
static_assert(cursor_shape_t::flag_no_cursor == prot::cursor_record_t::flag_no_cursor);
static_assert(cursor_shape_t::flag_plane == prot::cursor_record_t::flag_extra);

// Deflates `rows` rows of `row_bytes` bytes, `stride` apart (one zlib
// stream, sync-flushed). Each thread keeps its compressor and output: a
// new shape costs a stream reset, not zlib's set-up of its tables and a
// fresh output block (the bytes are the same as a new stream's).
base::shared_buffer_t compress_rows(const uint8_t* first, uint32_t rows, uint32_t row_bytes,
                                    int64_t stride) {
    struct compressor_t {
        base::prot::byte_buffer_t out;
        base::deflate_stream_t stream{out};
    };
    thread_local compressor_t kept;
    kept.out.reset();
    kept.stream.reset();
    for (uint32_t y = 0; y < rows; ++y)
        kept.stream.write(first + stride * y, int32_t(row_bytes));
    kept.stream.flush();
    return base::shared_buffer_t::from_bytes(kept.out.read_pointer(), kept.out.readable());
}

// Inflates `compressed` into exactly `expected` bytes; false when it holds
// more, fewer or corrupt data.
bool inflate_exactly(const base::shared_buffer_t& compressed, uint32_t expected,
                     base::prot::byte_buffer_t& out) {
    base::prot::byte_buffer_t input;
    input.append(compressed.data(), compressed.size());
    base::inflate_stream_t stream(&input);
    if (stream.drain_into(out, expected) != result_success)
        return false;
    return out.readable() == expected;
}

}  // namespace

cursor_renderer_t::~cursor_renderer_t() = default;

void cursor_renderer_t::release() {}

cursor_shape_t::cursor_shape_t(int32_t kind) : logger_("cursor_shape") {
    id_ = base::random_below(0xFFFFFFFFu);
    kind_ = kind;
    if (kind != kind_image)
        return;
    capture();
    base::mutex_guard_t lock(lock_);
    if (flags_ & flag_no_cursor) {
        logger_.debug("no cursor image from the server");
        kind_ = kind_blank;
    } else if (!(flags_ & flag_image)) {
        logger_.explode("cursor capture ended without image or failure");
    }
}

cursor_shape_t::cursor_shape_t(const codec::image_buffer_t& argb, int32_t hotspot_x,
                               int32_t hotspot_y)
    : logger_("cursor_shape") {
    kind_ = kind_image;
    adopt_capture(argb, hotspot_x, hotspot_y);
}

cursor_shape_t::cursor_shape_t(base::prot::data_reader_t& reader) : logger_("cursor_shape") {
    prot::cursor_record_t record;
    record.read_shape(reader);
    adopt_record(record);
}

cursor_shape_t::cursor_shape_t(const prot::cursor_record_t& record) : logger_("cursor_shape") {
    adopt_record(record);
}

void cursor_shape_t::adopt_record(const prot::cursor_record_t& record) {
    base::mutex_guard_t lock(lock_);
    kind_ = kind_blank;
    flags_ = record.flags;
    hotspot_x_ = record.hot_x;
    hotspot_y_ = record.hot_y;
    if (record.flags & flag_image) {
        if (record.width > max_side || record.height > max_side) {
            logger_.error("cursor record of %ux%u exceeds %u: no image", unsigned(record.width),
                          unsigned(record.height), max_side);
            return;
        }
        width_ = record.width;
        height_ = record.height;
        id_ = record.shape_id;
        compressed_image_ = record.image;
    }
    if ((record.flags & flag_plane) && record.has_extra) {
        if (record.extra_width > max_side || record.extra_height > max_side) {
            logger_.error("cursor plane of %ux%u exceeds %u: no plane",
                          unsigned(record.extra_width), unsigned(record.extra_height), max_side);
            return;
        }
        plane_width_ = record.extra_width;
        plane_height_ = record.extra_height;
        if (plane_width_ != 0 && plane_height_ != 0)
            compressed_plane_ = record.extra;
    }
}

prot::cursor_record_t cursor_shape_t::to_record() const {
    base::mutex_guard_t lock(lock_);
    prot::cursor_record_t record;
    record.flags = flags_;
    record.hot_x = hotspot_x_;
    record.hot_y = hotspot_y_;
    if (flags_ & flag_image) {
        record.width = width_;
        record.height = height_;
        record.shape_id = id_;
        record.image = compressed_image_;
    }
    if (flags_ & flag_plane) {
        // A plane with a zero side is never sent: the reader would not keep
        // its bytes.
        record.has_extra = plane_width_ != 0 && plane_height_ != 0 && compressed_plane_.size() != 0;
        if (record.has_extra) {
            record.extra_width = plane_width_;
            record.extra_height = plane_height_;
            record.extra = compressed_plane_;
        }
    }
    return record;
}

cursor_shape_t::~cursor_shape_t() {
    renderer_.reset();
    if (unlink_cell_)
        *unlink_cell_ = nullptr;
}

void cursor_shape_t::capture() {
    base::mutex_guard_t cursor(cursor_lock_);
    base::x11_display_ptr_t display = x11::display();
    base::x11_event_dispatcher_ptr_t dispatcher = x11::event_dispatcher();
    const auto grab = [this, &display] {
        XFixesCursorImage* reply = XFixesGetCursorImage(display->native());
        if (!reply) {
            logger_.error("the server gave no cursor image");
            base::mutex_guard_t lock(lock_);
            flags_ |= flag_no_cursor;
            return;
        }
        // The pixels are unsigned longs whose low 32 bits hold ARGB.
        const uint32_t w = std::min<uint32_t>(reply->width, max_side);
        const uint32_t h = std::min<uint32_t>(reply->height, max_side);
        if (w == 0 || h == 0) {
            XFree(reply);
            base::mutex_guard_t lock(lock_);
            flags_ |= flag_no_cursor;
            return;
        }
        codec::image_buffer_t argb(w, h, codec::pixel_format_x8r8g8b8);
        for (uint32_t y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(argb.row(y));
            for (uint32_t x = 0; x < w; ++x)
                row[x] = uint32_t(reply->pixels[size_t(y) * reply->width + x]);
        }
        const int32_t hx = reply->xhot, hy = reply->yhot;
        XFree(reply);
        adopt_capture(argb, hx, hy);
    };
    if (dispatcher->is_own_thread() || !dispatcher->is_running())
        grab();
    else
        dispatcher->send(grab);
}

void cursor_shape_t::adopt_capture(const codec::image_buffer_t& argb, int32_t hotspot_x,
                                   int32_t hotspot_y) {
    // A larger cursor keeps its top-left corner, where the tip almost
    // always is.
    const uint32_t w = std::min(argb.width(), max_side);
    const uint32_t h = std::min(argb.height(), max_side);
    auto image = std::make_unique<codec::image_buffer_t>(w, h, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(image->row(y), argb.row(y), size_t(w) * 4);
    base::mutex_guard_t lock(lock_);
    width_ = uint16_t(w);
    height_ = uint16_t(h);
    hotspot_x_ = int16_t(std::clamp<int32_t>(hotspot_x, INT16_MIN, INT16_MAX));
    hotspot_y_ = int16_t(std::clamp<int32_t>(hotspot_y, INT16_MIN, INT16_MAX));
    id_ = image->hash();
    image_ = std::move(image);
    flags_ |= flag_image;
    kind_ = kind_image;
}

void cursor_shape_t::write(base::prot::data_writer_t& writer) const {
    to_record().write_shape(writer);
}

void cursor_shape_t::write_plane(base::prot::data_writer_t& writer) const {
    to_record().write_extra(writer);
}

bool cursor_shape_t::read_plane(base::prot::data_reader_t& reader) {
    base::mutex_guard_t lock(lock_);
    if (reader.failed())
        return false;
    prot::cursor_record_t record;
    record.flags = flags_;
    record.read_extra(reader);
    if (reader.failed())
        return false;
    if (record.has_extra) {
        plane_width_ = record.extra_width;
        plane_height_ = record.extra_height;
        if (plane_width_ != 0 && plane_height_ != 0)
            compressed_plane_ = record.extra;
    }
    return true;
}

void cursor_shape_t::compress_image() {
    base::mutex_guard_t lock(lock_);
    if ((flags_ & flag_no_cursor) || compressed_image_.size() != 0 || !image_)
        return;
    compressed_image_ =
        compress_rows(image_->row(0), height_, uint32_t(width_) * 4, image_->stride());
}

void cursor_shape_t::compress_plane() {
    base::mutex_guard_t lock(lock_);
    if ((flags_ & flag_no_cursor) || plane_.size() == 0 || plane_width_ == 0 || plane_height_ == 0)
        return;
    compressed_plane_ = compress_rows(plane_.data(), plane_height_, plane_width_, plane_width_);
}

bool cursor_shape_t::decompress_image(uint32_t stride) {
    base::mutex_guard_t lock(lock_);
    if ((flags_ & flag_no_cursor) || image_)
        return image_ != nullptr;
    if (compressed_image_.size() == 0 || width_ == 0 || height_ == 0)
        return false;
    const uint32_t row_bytes = uint32_t(width_) * 4;
    const uint32_t expected = row_bytes * height_;
    base::prot::byte_buffer_t pixels;
    if (!inflate_exactly(compressed_image_, expected, pixels)) {
        logger_.error("cursor image of %ux%u does not inflate to %u bytes: no image",
                      unsigned(width_), unsigned(height_), expected);
        return false;
    }
    auto image = std::make_unique<codec::image_buffer_t>(
        width_, height_, codec::pixel_format_x8r8g8b8, int32_t(std::max(stride, row_bytes)));
    for (uint32_t y = 0; y < height_; ++y)
        std::memcpy(image->row(y), pixels.read_pointer() + size_t(y) * row_bytes, row_bytes);
    image_ = std::move(image);
    kind_ = kind_image;
    return true;
}

bool cursor_shape_t::decompress_plane() {
    base::mutex_guard_t lock(lock_);
    if (flags_ & flag_no_cursor)
        return false;
    if (plane_.size() != 0)
        return true;
    if (compressed_plane_.size() == 0 || plane_width_ == 0 || plane_height_ == 0)
        return false;
    const uint32_t expected = uint32_t(plane_width_) * plane_height_;
    base::prot::byte_buffer_t bytes;
    if (!inflate_exactly(compressed_plane_, expected, bytes)) {
        logger_.error("cursor plane of %ux%u does not inflate to %u bytes: no plane",
                      unsigned(plane_width_), unsigned(plane_height_), expected);
        return false;
    }
    plane_ = base::shared_buffer_t::from_bytes(bytes.read_pointer(), expected);
    return true;
}

base::size_t cursor_shape_t::size() const {
    base::mutex_guard_t lock(lock_);
    return base::size_t::make(width_, height_);
}

base::int_pair_t cursor_shape_t::hotspot() const {
    base::mutex_guard_t lock(lock_);
    return base::int_pair_t{hotspot_x_, hotspot_y_};
}

uint32_t cursor_shape_t::flags() const {
    base::mutex_guard_t lock(lock_);
    return flags_;
}

uint32_t cursor_shape_t::id() const {
    base::mutex_guard_t lock(lock_);
    return id_;
}

int32_t cursor_shape_t::kind() const {
    base::mutex_guard_t lock(lock_);
    return kind_;
}

bool cursor_shape_t::has_compressed_image() const {
    base::mutex_guard_t lock(lock_);
    return compressed_image_.size() != 0;
}

bool cursor_shape_t::has_compressed_plane() const {
    base::mutex_guard_t lock(lock_);
    return compressed_plane_.size() != 0;
}

uint32_t cursor_shape_t::compressed_image_size() const {
    base::mutex_guard_t lock(lock_);
    return compressed_image_.size();
}

std::unique_ptr<codec::image_buffer_t> cursor_shape_t::image() const {
    base::mutex_guard_t lock(lock_);
    if (!image_)
        return nullptr;
    auto copy = std::make_unique<codec::image_buffer_t>(image_->width(), image_->height(),
                                                        image_->format(), image_->stride());
    copy->copy_from(*image_);
    return copy;
}

base::shared_buffer_t cursor_shape_t::plane() const {
    base::mutex_guard_t lock(lock_);
    return plane_;
}

base::size_t cursor_shape_t::plane_size() const {
    base::mutex_guard_t lock(lock_);
    return base::size_t::make(plane_width_, plane_height_);
}

void cursor_shape_t::set_plane(uint32_t plane_width, uint32_t plane_height,
                               const base::shared_buffer_t& bytes) {
    base::mutex_guard_t lock(lock_);
    flags_ |= flag_plane;
    const bool fits = plane_width <= max_side && plane_height <= max_side &&
                      bytes.size() == plane_width * plane_height;
    plane_width_ = fits ? uint16_t(plane_width) : 0;
    plane_height_ = fits ? uint16_t(plane_height) : 0;
    plane_ = fits ? bytes : base::shared_buffer_t();
    compressed_plane_ = base::shared_buffer_t();
}

bool cursor_shape_t::cursor_image(double scale, cursor_image_t& out) const {
    base::mutex_guard_t cursor(cursor_lock_);
    if (kind() == kind_arrow) {
        // Decoded like any picture: R, G, B, A rows.
        codec::image_t arrow(arrow_png(), arrow_png_size());
        const uint32_t w = uint32_t(arrow.width()), h = uint32_t(arrow.height());
        out.image = codec::image_buffer_t(w, h, codec::pixel_format_x8b8g8r8);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(out.image.row(y), arrow.pixels() + int64_t(y) * arrow.row_stride(),
                        size_t(w) * 4);
        out.hotspot_x = 0;
        out.hotspot_y = 0;
        return true;
    }
    base::mutex_guard_t lock(lock_);
    if ((flags_ & flag_no_cursor) || kind_ == kind_blank || !image_)
        return false;
    // The server's words are A, R, G, B from the top byte down: in memory
    // B, G, R, A, while the GUI reads R, G, B, A.
    const uint32_t w = width_, h = height_;
    codec::image_buffer_t rgba(w, h, codec::pixel_format_x8b8g8r8);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = image_->row(y);
        uint8_t* o = rgba.row(y);
        for (uint32_t x = 0; x < w; ++x, in += 4, o += 4) {
            o[0] = in[2];
            o[1] = in[1];
            o[2] = in[0];
            o[3] = in[3];
        }
    }
    int32_t hx = hotspot_x_, hy = hotspot_y_;
    if (scale <= 0.99 || scale >= 1.01) {
        const int32_t sw = int32_t(std::trunc(double(w) * scale));
        const int32_t sh = int32_t(std::trunc(double(h) * scale));
        if (sw <= 0 || sh <= 0 || sw > int32_t(4 * max_side) || sh > int32_t(4 * max_side))
            return false;
        base::ref_ptr_t<codec::image_t> scaled = codec::image_t(rgba, true).scaled(sw, sh);
        rgba = codec::image_buffer_t(uint32_t(sw), uint32_t(sh), codec::pixel_format_x8b8g8r8);
        for (int32_t y = 0; y < sh; ++y)
            std::memcpy(rgba.row(uint32_t(y)), scaled->pixels() + int64_t(y) * scaled->row_stride(),
                        size_t(sw) * 4);
        // The hotspot moves with the picture, or clicks land beside the tip.
        hx = int32_t(std::trunc(double(hx) * scale));
        hy = int32_t(std::trunc(double(hy) * scale));
    }
    if (hx < 0 || hx >= int32_t(rgba.width()))
        return false;
    out.image = rgba;
    out.hotspot_x = hx;
    out.hotspot_y = hy;
    return true;
}

void cursor_shape_t::set_unlink_cell(cursor_shape_t** cell) {
    base::mutex_guard_t lock(lock_);
    unlink_cell_ = cell;
}

void cursor_shape_t::set_renderer(std::unique_ptr<cursor_renderer_t> renderer) {
    base::mutex_guard_t lock(cursor_lock_);
    unlink_cell_ = nullptr;
    renderer_ = std::move(renderer);
}

cursor_renderer_t* cursor_shape_t::renderer() const {
    base::mutex_guard_t lock(cursor_lock_);
    return renderer_.get();
}

bool cursor_shape_t::draw(const base::rect_t& target, const base::rect_t& clip) {
    base::mutex_guard_t cursor(cursor_lock_);
    base::mutex_guard_t lock(lock_);
    if (!renderer_ || !image_)
        return false;
    try {
        return renderer_->draw(*image_, target, clip);
    } catch (const base::exception_t& e) {
        logger_.error("cursor renderer: %s", e.message().c_str());
        return false;
    }
}

const uint8_t* cursor_shape_t::arrow_png() { return arrow_bytes; }

uint32_t cursor_shape_t::arrow_png_size() { return sizeof arrow_bytes; }

}  // namespace x11
