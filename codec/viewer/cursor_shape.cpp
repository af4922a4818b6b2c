#include "codec/viewer/cursor_shape.h"

#include <cstring>

#include "base/encoding.h"
#include "base/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/zlib_stream.h"
#include "codec/image_buffer.h"

namespace codec {

namespace {

// The exact inflated size, or false: a stream that inflates to more or less
// than the announced picture is not used.
bool inflate_exact(const base::logger_t& logger, const std::vector<uint8_t>& compressed,
                   uint32_t expected, base::prot::byte_buffer_t& out) {
    base::prot::byte_buffer_t input(uint32_t(compressed.size()));
    input.append(compressed.data(), uint32_t(compressed.size()));
    base::inflate_stream_t stream(&input);
    if (stream.drain_into(out, expected) != result_success || out.readable() != expected) {
        logger.error("Compressed cursor data of %zu bytes does not inflate to %u bytes.",
                     compressed.size(), expected);
        return false;
    }
    return true;
}

}  // namespace

cursor_renderer_t::~cursor_renderer_t() = default;

cursor_shape_t::cursor_shape_t(kind_t kind)
    : logger_("cursor_shape"), id_(base::random_below(0xFFFFFFFFu)), kind_(kind) {}

cursor_shape_t::cursor_shape_t(uint32_t flags, uint32_t id, uint16_t width, uint16_t height,
                               int16_t hotspot_x, int16_t hotspot_y)
    : logger_("cursor_shape"),
      flags_(flags),
      id_(id),
      width_(width),
      height_(height),
      hotspot_x_(hotspot_x),
      hotspot_y_(hotspot_y) {}

base::ref_ptr_t<cursor_shape_t> cursor_shape_t::from_image(uint32_t id, const image_buffer_t& image,
                                                           int16_t hotspot_x, int16_t hotspot_y) {
    base::ref_ptr_t<cursor_shape_t> shape(new cursor_shape_t(
        flag_image, id, uint16_t(image.width()), uint16_t(image.height()), hotspot_x, hotspot_y));
    base::prot::byte_buffer_t out;
    base::deflate_stream_t stream(out);
    for (uint32_t y = 0; y < image.height(); ++y)
        stream.write(image.row(y), int32_t(image.width() * 4));
    stream.flush();
    shape->set_compressed_image(
        std::vector<uint8_t>(out.read_pointer(), out.read_pointer() + out.readable()));
    return shape;
}

cursor_shape_t::~cursor_shape_t() = default;

void cursor_shape_t::set_compressed_image(std::vector<uint8_t> bytes) {
    base::mutex_guard_t guard(lock_);
    compressed_image_ = std::move(bytes);
}

void cursor_shape_t::set_compressed_plane(uint16_t width, uint16_t height,
                                          std::vector<uint8_t> bytes) {
    base::mutex_guard_t guard(lock_);
    plane_width_ = width;
    plane_height_ = height;
    compressed_plane_ = std::move(bytes);
}

bool cursor_shape_t::decompress_image() {
    base::mutex_guard_t guard(lock_);
    if (image_)
        return true;
    if (test_flags(flag_no_cursor) || compressed_image_.empty() || width_ == 0 || height_ == 0)
        return false;
    const uint32_t row_bytes = uint32_t(width_) * 4;
    base::prot::byte_buffer_t out(row_bytes * height_);
    if (!inflate_exact(logger_, compressed_image_, row_bytes * height_, out))
        return false;
    auto image = std::make_unique<image_buffer_t>(width_, height_, pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < height_; ++y)
        std::memcpy(image->row(y), out.read_pointer() + size_t(y) * row_bytes, row_bytes);
    image_ = std::move(image);
    kind_ = kind_image;
    return true;
}

bool cursor_shape_t::decompress_plane() {
    base::mutex_guard_t guard(lock_);
    if (!plane_.empty())
        return true;
    const uint32_t bytes = uint32_t(plane_width_) * plane_height_;
    if (test_flags(flag_no_cursor) || compressed_plane_.empty() || bytes == 0)
        return false;
    base::prot::byte_buffer_t out(bytes);
    if (!inflate_exact(logger_, compressed_plane_, bytes, out))
        return false;
    plane_.assign(out.read_pointer(), out.read_pointer() + bytes);
    return true;
}

cursor_shape_t::kind_t cursor_shape_t::kind() const {
    base::mutex_guard_t guard(lock_);
    return kind_;
}

bool cursor_shape_t::has_compressed_image() const {
    base::mutex_guard_t guard(lock_);
    return !compressed_image_.empty();
}

bool cursor_shape_t::has_compressed_plane() const {
    base::mutex_guard_t guard(lock_);
    return !compressed_plane_.empty();
}

std::vector<uint8_t> cursor_shape_t::compressed_image() const {
    base::mutex_guard_t guard(lock_);
    return compressed_image_;
}

const image_buffer_t* cursor_shape_t::image() const {
    base::mutex_guard_t guard(lock_);
    return image_.get();
}

void cursor_shape_t::set_renderer(cursor_renderer_t* renderer) {
    base::mutex_guard_t guard(lock_);
    renderer_.reset(renderer);
}

cursor_renderer_t* cursor_shape_t::renderer() const {
    base::mutex_guard_t guard(lock_);
    return renderer_.get();
}

bool cursor_shape_t::draw(const base::rect_t& target, const base::rect_t& clip) {
    base::mutex_guard_t guard(lock_);
    if (!renderer_ || !image_)
        return false;
    try {
        renderer_->draw(*image_, target, clip);
        return true;
    } catch (const base::exception_t& e) {
        logger_.error("Could not draw the cursor: %s", e.what());
        return false;
    }
}

}  // namespace codec
