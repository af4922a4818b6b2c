// codec/image.h: pictures that leave the raw pixel world (icons, pictures
// received as bytes, screenshots, cursor shapes for the viewer) as one
// RGBA GdkPixbuf, and the cache of the pictures built into the program.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace base {
class string_t;
}  // namespace base

namespace codec {

class image_buffer_t;

// A picture stored in the program (PNG bytes).
struct resource_record_t {
    uint32_t kind = 0;  // non-zero for a present resource
    const uint32_t* size = nullptr;
    const uint8_t* const* data = nullptr;
};

// Holds one reference of a GdkPixbuf and drops it when replaced or
// destroyed (only when the pointer really is a GObject).
class pixbuf_holder_t {
public:
    pixbuf_holder_t() = default;
    pixbuf_holder_t(const pixbuf_holder_t&) = delete;
    pixbuf_holder_t& operator=(const pixbuf_holder_t&) = delete;
    ~pixbuf_holder_t();

    // Takes over the caller's reference.
    void adopt(GdkPixbuf* pixbuf);
    GdkPixbuf* get() const { return pixbuf_; }

private:
    GdkPixbuf* pixbuf_ = nullptr;
};

// RGBA, 8 bits per sample. Errors raise base::exception_t kinds whose text
// starts with the logger's name ("image"). Images are shared through
// base::ref_ptr_t / base::locked_ref_ptr_t; an image has no lock.
class image_t : public base::ref_counted_t {
public:
    // Pictures decoded from bytes may declare at most this many pixels per
    // side; larger ones are refused before any pixel is allocated.
    static constexpr int32_t max_decoded_side = 8192;

    // Adds a reference to `pixbuf`.
    explicit image_t(GdkPixbuf* pixbuf);
    // A new, uninitialised picture; base::construct_exception_t "Could not
    // create bitmap" when it cannot be made.
    image_t(int32_t width, int32_t height);
    // Decodes the file at `path` (resolved first: base::exception_t
    // "Couldn't resolve real path: <path>: <error>").
    explicit image_t(const base::string_t& path);
    // Decode bytes; null or storage-less input raises
    // base::null_pointer_exception_t.
    explicit image_t(const base::shared_buffer_t& bytes);
    image_t(const void* bytes, uint32_t length);
    explicit image_t(const resource_record_t& record);
    // Formats 1, 2 and 3 (others: base::exception_t "unsupported surface
    // format: <name>"); `keep_alpha` takes A from the X byte, else 255.
    image_t(const image_buffer_t& buffer, bool keep_alpha);
    ~image_t() override;

    // Replaces the picture by the one decoded from the bytes (not copied);
    // on an error the image holds no picture and base::gdk_exception_t is
    // raised.
    void load_from_memory(const void* bytes, uint32_t length);

    int32_t width() const;
    int32_t height() const;
    base::size_t size() const;
    // Borrowed: valid while the image lives.
    GdkPixbuf* pixbuf() const { return pixbuf_.get(); }
    // The RGBA rows, `row_stride` bytes apart (null without a picture).
    const uint8_t* pixels() const;
    int32_t row_stride() const;

    void save_png(const base::string_t& path) const;
    base::shared_buffer_t save_png_to_buffer() const;
    // A new image scaled bilinearly; this one is unchanged.
    base::ref_ptr_t<image_t> scaled(int32_t width, int32_t height) const;

private:
    image_t();
    void decode(const void* bytes, uint32_t length);

    base::logger_t logger_;
    pixbuf_holder_t pixbuf_;
    base::shared_buffer_t pixel_storage_;  // the pixels of a converted buffer
};

// The decoded pictures of the program's embedded resources, each decoded
// once and kept as long as the cache.
class image_cache_t {
public:
    image_cache_t();
    ~image_cache_t();

    // A picture that does not decode is logged at level explode: built-in
    // pictures must decode.
    base::ref_ptr_t<image_t> get(const resource_record_t& record);
    // Pictures decoded so far.
    uint32_t decoded_count() const;

private:
    struct entry_t {
        const resource_record_t* key;
        base::ref_ptr_t<image_t> image;
    };

    base::logger_t logger_;
    mutable std::mutex mutex_;
    std::vector<entry_t> entries_;
    uint32_t decoded_ = 0;
};

}  // namespace codec
