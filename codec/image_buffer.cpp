#include "codec/image_buffer.h"

#include <unistd.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/crypto/xxh32.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/system/file.h"
#include "base/text/string.h"
#include "codec/block_mask.h"

namespace codec {

namespace {

const base::logger_t& image_logger() {
    static const base::logger_t logger("image_buffer");
    return logger;
}

uint32_t storage_bytes(uint32_t height, int32_t stride) {
    uint64_t bytes = uint64_t(height) * uint64_t(std::abs(int64_t(stride)));
    if (bytes > UINT32_MAX)
        throw base::out_of_memory_exception_t();
    return uint32_t(bytes);
}

// The intersection of `r` with (0, 0, width, height); empty when none.
bool clip_to(base::rect_t& r, uint32_t width, uint32_t height) {
    r.x1 = std::max(r.x1, 0);
    r.y1 = std::max(r.y1, 0);
    r.x2 = int32_t(std::min<int64_t>(r.x2, width));
    r.y2 = int32_t(std::min<int64_t>(r.y2, height));
    return r.x1 < r.x2 && r.y1 < r.y2;
}

}  // namespace

uint32_t bytes_per_pixel(uint32_t format) {
    switch (format) {
    case pixel_format_x8r8g8b8:
    case pixel_format_x8b8g8r8: return 4;
    case pixel_format_r8g8b8: return 3;
    case pixel_format_x1r5g5b5:
    case pixel_format_r5g6b5: return 2;
    default: return 0;
    }
}

const char* pixel_format_name(uint32_t format) {
    switch (format) {
    case pixel_format_x8r8g8b8: return "X8R8G8B8";
    case pixel_format_x8b8g8r8: return "X8B8G8R8";
    case pixel_format_r8g8b8: return "R8G8B8";
    case pixel_format_x1r5g5b5: return "X1R5G5B5";
    case pixel_format_r5g6b5: return "R5G6B5";
    default: return "undefined";
    }
}

image_buffer_t::image_buffer_t() = default;

image_buffer_t::image_buffer_t(uint32_t width, uint32_t height, uint32_t format)
    : image_buffer_t(
          width, height, format,
          int32_t(std::min<uint64_t>(uint64_t(width) * bytes_per_pixel(format), INT32_MAX))) {}

image_buffer_t::image_buffer_t(uint32_t width, uint32_t height, uint32_t format, int32_t stride)
    : info_{width, height, format, stride}, storage_(storage_bytes(height, stride)) {}

image_buffer_t::image_buffer_t(const image_info_t& info, void* pixels)
    : info_(info), external_(static_cast<uint8_t*>(pixels)) {}

image_buffer_t::image_buffer_t(const image_buffer_t& other) = default;
image_buffer_t& image_buffer_t::operator=(const image_buffer_t& other) = default;
image_buffer_t::~image_buffer_t() = default;

void image_buffer_t::attach_external(const image_info_t& info, void* pixels) {
    info_ = info;
    external_ = static_cast<uint8_t*>(pixels);
    storage_.reset();
}

uint8_t* image_buffer_t::pixels() const { return external_ ? external_ : storage_.data(); }

bool image_buffer_t::has_pixels() const { return external_ != nullptr || storage_.size() > 0; }

uint32_t image_buffer_t::byte_offset(uint32_t x, uint32_t y) const {
    return y * uint32_t(info_.stride) + x * bytes_per_pixel(info_.format);
}

void image_buffer_t::copy_from(const image_buffer_t& src) {
    if (src.info_.width != info_.width || src.info_.height != info_.height ||
        src.info_.format != info_.format || !has_pixels() || !src.has_pixels())
        return;
    const std::size_t bytes = std::size_t(info_.width) * bytes_per_pixel(info_.format);
    for (uint32_t y = 0; y < info_.height; ++y)
        std::memmove(row(y), src.row(y), bytes);
}

void image_buffer_t::copy_rect(image_buffer_t& dst, const image_buffer_t& src,
                               const base::rect_t& rect) {
    dst.copy_rect_to(src, rect, base::int_pair_t{rect.x1, rect.y1});
}

void image_buffer_t::copy_rect_to(const image_buffer_t& src, const base::rect_t& rect,
                                  const base::int_pair_t& point) {
    if (src.info_.format != info_.format || !has_pixels() || !src.has_pixels())
        return;
    const uint32_t bpp = bytes_per_pixel(info_.format);
    // Clip in 64 bits: a peer's offsets may sit near the 32-bit limits.
    int64_t sx1 = rect.x1, sy1 = rect.y1, sx2 = rect.x2, sy2 = rect.y2;
    int64_t dx = int64_t(point.x) - rect.x1, dy = int64_t(point.y) - rect.y1;
    sx1 = std::max({sx1, int64_t(0), -dx});
    sy1 = std::max({sy1, int64_t(0), -dy});
    sx2 = std::min({sx2, int64_t(src.info_.width), int64_t(info_.width) - dx});
    sy2 = std::min({sy2, int64_t(src.info_.height), int64_t(info_.height) - dy});
    if (sx1 >= sx2 || sy1 >= sy2 || bpp == 0)
        return;
    const std::size_t bytes = std::size_t(sx2 - sx1) * bpp;
    for (int64_t y = sy1; y < sy2; ++y)
        std::memmove(row(uint32_t(y + dy)) + (sx1 + dx) * bpp, src.row(uint32_t(y)) + sx1 * bpp,
                     bytes);
}

void image_buffer_t::copy_blocks(const image_buffer_t& src, const block_mask_t& mask,
                                 const base::int_pair_t& origin) {
    if (src.info_.format != info_.format || !has_pixels() || !src.has_pixels())
        return;
    const uint32_t bpp = bytes_per_pixel(info_.format);
    const uint32_t cols = std::min(mask.cols(), (info_.width + 15) / 16);
    const uint32_t rows = std::min(mask.rows(), (info_.height + 15) / 16);
    const uint32_t height = std::min(info_.height, rows * 16);
    for (uint32_t y = 0; y < height; ++y) {
        const int64_t sy = int64_t(origin.y) + y;
        if (sy < 0 || sy >= src.info_.height)
            continue;
        const uint8_t* marks = mask.row(y / 16);
        uint8_t* out = row(y);
        const uint8_t* in = src.row(uint32_t(sy));
        for (uint32_t c = 0; c < cols; ++c) {
            if (!marks[c])
                continue;
            // The block's span in this picture, then in the source.
            int64_t x1 = int64_t(c) * 16, x2 = std::min<int64_t>(x1 + 16, info_.width);
            x1 = std::max<int64_t>(x1, -int64_t(origin.x));
            x2 = std::min<int64_t>(x2, int64_t(src.info_.width) - origin.x);
            if (x1 < x2)
                std::memmove(out + x1 * bpp, in + (x1 + origin.x) * bpp,
                             std::size_t(x2 - x1) * bpp);
        }
    }
}

bool image_buffer_t::copy_row_spans(image_buffer_t& dst, const uint32_t* first,
                                    const uint32_t* last) const {
    if (!first || !last) {
        image_logger().error("copy row spans: no span tables");
        return false;
    }
    if (dst.info_.width != info_.width || dst.info_.height != info_.height ||
        dst.info_.format != info_.format) {
        image_logger().error("copy row spans: %ux%u %s onto %ux%u %s", info_.width, info_.height,
                             pixel_format_name(info_.format), dst.info_.width, dst.info_.height,
                             pixel_format_name(dst.info_.format));
        return false;
    }
    if (!has_pixels() || !dst.has_pixels())
        return true;
    const uint32_t bpp = bytes_per_pixel(info_.format);
    for (uint32_t y = 0; y < info_.height; ++y) {
        const uint64_t x1 = uint64_t(first[y / 16]) * 16;
        const uint64_t x2 = std::min<uint64_t>(info_.width, uint64_t(last[y / 16]) * 16);
        if (x1 < x2)
            std::memmove(dst.row(y) + x1 * bpp, row(y) + x1 * bpp, std::size_t(x2 - x1) * bpp);
    }
    return true;
}

void image_buffer_t::read_rect(const base::rect_t& rect, uint8_t* out) const {
    if (!has_pixels() || rect.x2 <= rect.x1 || rect.y2 <= rect.y1)
        return;
    const uint32_t bpp = bytes_per_pixel(info_.format);
    const std::size_t out_stride = std::size_t(int64_t(rect.x2) - rect.x1) * bpp;
    base::rect_t r = rect;
    if (!clip_to(r, info_.width, info_.height))
        return;
    for (int32_t y = r.y1; y < r.y2; ++y)
        std::memcpy(out + std::size_t(y - rect.y1) * out_stride + std::size_t(r.x1 - rect.x1) * bpp,
                    row(uint32_t(y)) + std::size_t(r.x1) * bpp, std::size_t(r.x2 - r.x1) * bpp);
}

void image_buffer_t::fill_rect(float r, float g, float b, const base::rect_t& rect) {
    const uint32_t bpp = bytes_per_pixel(info_.format);
    base::rect_t area = rect;
    if (bpp == 0 || !has_pixels() || !clip_to(area, info_.width, info_.height))
        return;
    auto part = [](float v, float scale) {
        return uint32_t(base::truncate_to_i32(double(v) * scale));
    };
    uint8_t pixel[4] = {};
    uint32_t word = 0;
    switch (info_.format) {
    case pixel_format_x8r8g8b8:
        word = (part(r, 255) & 255) << 16 | (part(g, 255) & 255) << 8 | (part(b, 255) & 255);
        break;
    case pixel_format_x8b8g8r8:
        word = (part(b, 255) & 255) << 16 | (part(g, 255) & 255) << 8 | (part(r, 255) & 255);
        break;
    case pixel_format_r8g8b8:
        word = (part(b, 255) & 255) << 16 | (part(g, 255) & 255) << 8 | (part(r, 255) & 255);
        break;
    case pixel_format_x1r5g5b5:
        word = ((part(r, 31) << 10) | (part(g, 31) << 5) | part(b, 31)) & 0xffff;
        break;
    default: word = ((part(r, 31) << 11) | (part(g, 63) << 5) | part(b, 31)) & 0xffff; break;
    }
    std::memcpy(pixel, &word, 4);
    for (int32_t y = area.y1; y < area.y2; ++y) {
        uint8_t* p = row(uint32_t(y)) + std::size_t(area.x1) * bpp;
        for (int32_t x = area.x1; x < area.x2; ++x, p += bpp)
            std::memcpy(p, pixel, bpp);
    }
}

void image_buffer_t::fill(float r, float g, float b) {
    fill_rect(r, g, b,
              base::rect_t::make(0, 0, int32_t(std::min<uint32_t>(info_.width, INT32_MAX)),
                                 int32_t(std::min<uint32_t>(info_.height, INT32_MAX))));
}

uint32_t image_buffer_t::hash() const {
    const std::size_t bytes = std::size_t(info_.width) * bytes_per_pixel(info_.format);
    if (!has_pixels() || bytes == 0 || info_.height == 0)
        return base::xxh32(nullptr, 0, base::hash_map_seed);
    if (int64_t(bytes) == info_.stride)
        return base::xxh32(pixels(), bytes * info_.height, base::hash_map_seed);
    // Rows with padding: the rows one after another as one stream.
    XXH32_state_t state;
    XXH32_reset(&state, base::hash_map_seed);
    for (uint32_t y = 0; y < info_.height; ++y)
        XXH32_update(&state, row(y), bytes);
    return XXH32_digest(&state);
}

bool image_buffer_t::detect_alpha() const {
    if (info_.format != pixel_format_x8r8g8b8)
        throw base::invalid_state_exception_t("Invalid pixel format in detect alpha.");
    if (!has_pixels())
        return false;
    for (uint32_t y = 0; y < info_.height; ++y) {
        const uint8_t* p = row(y);
        for (uint32_t x = 0; x < info_.width; ++x)
            if (p[x * 4 + 3] != 0)
                return true;
    }
    return false;
}

bool image_buffer_t::dump_to_file(const base::string_t& path) const {
    const uint8_t* bytes = storage_.has_storage() && !external_ ? storage_.data() : external_;
    const uint32_t count = storage_.has_storage() && !external_
                               ? storage_.size()
                               : storage_bytes(info_.height, info_.stride);
    base::file_t file(path, base::file_read_write, base::file_open_or_create, 0, 0644);
    if (!file.is_open())
        return false;
    if (bytes && count && file.write(bytes, count) != count)
        return false;
    // An older, longer dump must not leave its tail behind.
    return ftruncate(file.fd(), off_t(count)) == 0;
}

image_buffer_t* create_image_buffer(uint32_t width, uint32_t height, uint32_t format) {
    return new image_buffer_t(width, height, format);
}

pixel_access_t::pixel_access_t(const image_buffer_t& image)
    : data_(image.pixels()), stride_(image.stride()) {}

}  // namespace codec
