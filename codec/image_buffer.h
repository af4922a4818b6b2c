// codec/image_buffer.h: pictures in the five pixel formats of the screen
// pipeline, with borrowed or shared pixels, and the copies between them.
#pragma once

#include <cstdint>

#include "base/math/geometry.h"
#include "base/memory/shared_buffer.h"

namespace base {
class string_t;
}

namespace codec {

class block_mask_t;

// Memory layouts of one pixel (little-endian words).
enum pixel_format_t : uint32_t {
    pixel_format_undefined = 0,
    pixel_format_x8r8g8b8 = 1,  // bytes B, G, R, X; captured frames
    pixel_format_x8b8g8r8 = 2,  // bytes R, G, B, X
    pixel_format_r8g8b8 = 3,    // bytes R, G, B
    pixel_format_x1r5g5b5 = 4,  // 16-bit: bit 15 unused, R 14-10, G 9-5, B 4-0
    pixel_format_r5g6b5 = 5,    // 16-bit: R 15-11, G 10-5, B 4-0
};

// 4, 4, 3, 2, 2 for formats 1 to 5; 0 for any other code.
uint32_t bytes_per_pixel(uint32_t format);
// "X8R8G8B8"...; "undefined" for 0 and every code above 5.
const char* pixel_format_name(uint32_t format);

// The geometry of a picture; `stride` may be negative (bottom-up rows).
struct image_info_t {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = pixel_format_undefined;
    int32_t stride = 0;

    bool operator==(const image_info_t& other) const = default;
};

// A picture: its info and either borrowed pixels (`external`) or pixels in
// reference-counted storage. Copies share the pixels; copy_from copies
// contents. No lock: one thread uses a buffer at a time, copies on other
// threads may share the storage.
//
// Every copy below clips its rectangle, origin or mask to both pictures,
// so offsets that come from outside cannot reach memory beyond either.
class image_buffer_t {
public:
    image_buffer_t();
    // New storage of height * |stride| bytes, not initialised; the stride
    // defaults to width * bytes per pixel. Throws
    // base::out_of_memory_exception_t when the size does not fit or the
    // allocation fails.
    image_buffer_t(uint32_t width, uint32_t height, uint32_t format);
    image_buffer_t(uint32_t width, uint32_t height, uint32_t format, int32_t stride);
    // Views `pixels` (not owned; the lender keeps them alive while any copy
    // of this buffer is used).
    image_buffer_t(const image_info_t& info, void* pixels);
    image_buffer_t(const image_buffer_t& other);
    image_buffer_t& operator=(const image_buffer_t& other);
    ~image_buffer_t();

    // Replaces info and borrowed pixels; drops the storage reference.
    void attach_external(const image_info_t& info, void* pixels);

    const image_info_t& info() const { return info_; }
    uint32_t width() const { return info_.width; }
    uint32_t height() const { return info_.height; }
    uint32_t format() const { return info_.format; }
    int32_t stride() const { return info_.stride; }
    // The borrowed pixels, else the storage's, else null.
    uint8_t* pixels() const;
    bool has_pixels() const;
    // y * stride + x * bytes per pixel, in unsigned 32-bit arithmetic.
    uint32_t byte_offset(uint32_t x, uint32_t y) const;
    uint8_t* row(uint32_t y) const { return pixels() + int64_t(y) * info_.stride; }

    // Contents of `src` into this buffer; nothing unless width, height and
    // format are equal.
    void copy_from(const image_buffer_t& src);
    // The pixels of `rect` from src to dst at the same place; nothing unless
    // the formats are equal.
    static void copy_rect(image_buffer_t& dst, const image_buffer_t& src, const base::rect_t& rect);
    // The pixels of `rect` in src to this buffer with their top-left corner
    // at `point`.
    void copy_rect_to(const image_buffer_t& src, const base::rect_t& rect,
                      const base::int_pair_t& point);
    // The marked 16 x 16 blocks: block (c, r) of this buffer from src at
    // (origin.x + 16c, origin.y + 16r).
    void copy_blocks(const image_buffer_t& src, const block_mask_t& mask,
                     const base::int_pair_t& origin = {0, 0});
    // For every pixel row y, the block columns [first[y/16], last[y/16]) of
    // this buffer into dst. False, with an error line, without tables or
    // when the sizes or formats differ.
    [[nodiscard]] bool copy_row_spans(image_buffer_t& dst, const uint32_t* first,
                                      const uint32_t* last) const;
    // The rows of `rect`, packed (rect width * bytes per pixel each) into
    // `out`; parts of rect outside the picture are left as they are in out.
    void read_rect(const base::rect_t& rect, uint8_t* out) const;
    // Colour components in [0, 1]; nothing for formats outside 1 to 5.
    void fill_rect(float r, float g, float b, const base::rect_t& rect);
    void fill(float r, float g, float b);

    // XXH32 (seed 19) over the pixel bytes of the rows, padding skipped.
    uint32_t hash() const;
    // True when some 32-bit pixel has a non-zero top byte. Throws
    // base::invalid_state_exception_t for formats other than 1.
    bool detect_alpha() const;
    // Writes the pixel bytes (all of the storage, else |stride| * height
    // borrowed bytes) to `path`, created 0644. False when it cannot.
    [[nodiscard]] bool dump_to_file(const base::string_t& path) const;

private:
    image_info_t info_;
    uint8_t* external_ = nullptr;
    base::shared_buffer_t storage_;
};

// A new heap buffer from the allocating constructor; the caller owns it.
image_buffer_t* create_image_buffer(uint32_t width, uint32_t height, uint32_t format);

// Reads the pixel pointer of a buffer once; the kernels and capture code
// walk rows through it. Borrows the buffer, which must outlive it.
class pixel_access_t {
public:
    explicit pixel_access_t(const image_buffer_t& image);
    uint8_t* data() const { return data_; }
    uint8_t* row(uint32_t y) const { return data_ + int64_t(y) * stride_; }

private:
    uint8_t* data_;
    int32_t stride_;
};

}  // namespace codec
