#include "codec/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/errors/exception.h"
#include "base/text/string.h"
#include "codec/image_buffer.h"

namespace codec {

namespace {

// Turns a GError into the image's exception and frees it.
[[noreturn]] void raise_gerror(const base::logger_t& logger, GError* error) {
    const base::string_t message(error && error->message ? error->message : "unknown error");
    if (error)
        g_error_free(error);
    throw base::gdk_exception_t(logger, message);
}

struct size_gate_t {
    bool too_large = false;
    int32_t width = 0;
    int32_t height = 0;
};

// Runs before the loader allocates any pixel: a picture larger than the
// limit is scaled to nothing, which makes the loader give up.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* gate = static_cast<size_gate_t*>(data);
    gate->width = width;
    gate->height = height;
    if (width > image_t::max_decoded_side || height > image_t::max_decoded_side) {
        gate->too_large = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

}  // namespace

// ---- pixbuf_holder_t ----

pixbuf_holder_t::~pixbuf_holder_t() { adopt(nullptr); }

void pixbuf_holder_t::adopt(GdkPixbuf* pixbuf) {
    GdkPixbuf* old = pixbuf_;
    pixbuf_ = pixbuf;
    if (old && G_IS_OBJECT(old))
        g_object_unref(old);
}

// ---- image_t ----

image_t::image_t() : logger_("image") {}

image_t::image_t(GdkPixbuf* pixbuf) : image_t() {
    if (pixbuf)
        pixbuf_.adopt(GDK_PIXBUF(g_object_ref(pixbuf)));
}

image_t::image_t(int32_t width, int32_t height) : image_t() {
    GdkPixbuf* made = width > 0 && height > 0
                          ? gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height)
                          : nullptr;
    if (!made)
        throw base::construct_exception_t(logger_, "Could not create bitmap");
    pixbuf_.adopt(made);
}

image_t::image_t(const base::string_t& path) : image_t() {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        const int error = errno;
        throw base::exception_t(base::string_t::format("Couldn't resolve real path: %s: %s",
                                                       path.c_str(), std::strerror(error)));
    }
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(resolved, &error);
    if (!loaded)
        raise_gerror(logger_, error);
    pixbuf_.adopt(loaded);
}

image_t::image_t(const base::shared_buffer_t& bytes) : image_t() {
    if (!bytes.has_storage() || !bytes.data())
        throw base::null_pointer_exception_t(logger_);
    decode(bytes.data(), bytes.size());
}

image_t::image_t(const void* bytes, uint32_t length) : image_t() {
    if (!bytes)
        throw base::null_pointer_exception_t(logger_);
    decode(bytes, length);
}

image_t::image_t(const resource_record_t& record) : image_t() {
    if (record.kind == 0 || !record.size || !record.data || !*record.data)
        throw base::null_pointer_exception_t(logger_);
    decode(*record.data, *record.size);
}

image_t::image_t(const image_buffer_t& buffer, bool keep_alpha) : image_t() {
    const uint32_t format = buffer.format();
    if (format != pixel_format_x8r8g8b8 && format != pixel_format_x8b8g8r8 &&
        format != pixel_format_r8g8b8)
        throw base::exception_t(
            base::string_t::format("unsupported surface format: %s", pixel_format_name(format)));
    const uint32_t width = buffer.width();
    const uint32_t height = buffer.height();
    if (width == 0 || height == 0 || !buffer.has_pixels() || width > INT32_MAX / 4)
        throw base::construct_exception_t(logger_, "Could not create bitmap");
    // The pitch of the copy: the source's for the 4-byte formats (top-down
    // even when the source runs bottom-up), 4 x width for R8G8B8.
    const uint64_t pitch = format == pixel_format_r8g8b8
                               ? uint64_t(width) * 4
                               : uint64_t(std::abs(int64_t(buffer.stride())));
    if (pitch * height > UINT32_MAX || pitch > INT32_MAX)
        throw base::construct_exception_t(logger_, "Could not create bitmap");
    pixel_storage_ = base::shared_buffer_t(uint32_t(pitch * height));
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = buffer.row(y);
        uint8_t* out = pixel_storage_.data() + pitch * y;
        if (format == pixel_format_r8g8b8) {
            for (uint32_t x = 0; x < width; ++x) {
                out[4 * x] = in[3 * x];
                out[4 * x + 1] = in[3 * x + 1];
                out[4 * x + 2] = in[3 * x + 2];
                out[4 * x + 3] = 255;
            }
            continue;
        }
        // Whole words, so that the compiler vectorises the row: bytes B, G,
        // R, X (format 1) or R, G, B, X (format 2) in, R, G, B, A out.
        const uint32_t alpha_or = keep_alpha ? 0 : 0xFF000000u;
        const bool swap = format == pixel_format_x8r8g8b8;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t w;
            std::memcpy(&w, in + 4 * x, 4);
            if (swap)
                w = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
            w |= alpha_or;
            std::memcpy(out + 4 * x, &w, 4);
        }
    }
    GdkPixbuf* made =
        gdk_pixbuf_new_from_data(pixel_storage_.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(width),
                                 int(height), int(pitch), nullptr, nullptr);
    if (!made)
        throw base::construct_exception_t(logger_, "Could not create bitmap");
    pixbuf_.adopt(made);
}

image_t::~image_t() {
    // The pixbuf shows the storage's bytes: drop it first.
    pixbuf_.adopt(nullptr);
    pixel_storage_.reset();
}

void image_t::decode(const void* bytes, uint32_t length) { load_from_memory(bytes, length); }

void image_t::load_from_memory(const void* bytes, uint32_t length) {
    pixbuf_.adopt(nullptr);
    pixel_storage_.reset();
    if (!bytes)
        throw base::null_pointer_exception_t(logger_);
    // A loader rather than a stream: its size-prepared signal lets a
    // picture that declares a huge size be refused before it is decoded.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    size_gate_t gate;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &gate);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(bytes), length, &error);
    // close always runs: it ends the loader's work even after a failure.
    GError* close_error = nullptr;
    ok = gdk_pixbuf_loader_close(loader, ok ? &close_error : nullptr) && ok;
    if (!error)
        error = close_error;
    else if (close_error)
        g_error_free(close_error);
    GdkPixbuf* decoded = ok && !gate.too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (decoded)
        g_object_ref(decoded);
    g_object_unref(loader);
    if (gate.too_large) {
        if (error)
            g_error_free(error);
        if (decoded)
            g_object_unref(decoded);
        throw base::gdk_exception_t(
            logger_, base::string_t::format("picture of %d x %d pixels refused (limit %d)",
                                            gate.width, gate.height, max_decoded_side));
    }
    if (!decoded) {
        if (!error)
            g_set_error_literal(&error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                "not a picture");
        raise_gerror(logger_, error);
    }
    if (error)
        g_error_free(error);
    pixbuf_.adopt(decoded);
}

int32_t image_t::width() const { return pixbuf_.get() ? gdk_pixbuf_get_width(pixbuf_.get()) : 0; }

int32_t image_t::height() const { return pixbuf_.get() ? gdk_pixbuf_get_height(pixbuf_.get()) : 0; }

base::size_t image_t::size() const { return base::size_t::make(width(), height()); }

const uint8_t* image_t::pixels() const {
    return pixbuf_.get() ? gdk_pixbuf_read_pixels(pixbuf_.get()) : nullptr;
}

int32_t image_t::row_stride() const {
    return pixbuf_.get() ? gdk_pixbuf_get_rowstride(pixbuf_.get()) : 0;
}

void image_t::save_png(const base::string_t& path) const {
    if (!pixbuf_.get())
        throw base::null_pointer_exception_t(logger_);
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf_.get(), path.c_str(), "png", &error, nullptr))
        raise_gerror(logger_, error);
}

base::shared_buffer_t image_t::save_png_to_buffer() const {
    if (!pixbuf_.get())
        throw base::null_pointer_exception_t(logger_);
    gchar* bytes = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf_.get(), &bytes, &length, "png", &error, nullptr))
        raise_gerror(logger_, error);
    if (length > UINT32_MAX) {
        g_free(bytes);
        throw base::out_of_memory_exception_t();
    }
    base::shared_buffer_t out;
    try {
        out = base::shared_buffer_t::from_bytes(bytes, uint32_t(length));
    } catch (...) {
        g_free(bytes);
        throw;
    }
    g_free(bytes);
    return out;
}

base::ref_ptr_t<image_t> image_t::scaled(int32_t width, int32_t height) const {
    if (!pixbuf_.get())
        throw base::null_pointer_exception_t(logger_);
    GdkPixbuf* made = width > 0 && height > 0 ? gdk_pixbuf_scale_simple(pixbuf_.get(), width,
                                                                        height, GDK_INTERP_BILINEAR)
                                              : nullptr;
    if (!made)
        throw base::construct_exception_t(logger_, "Could not create bitmap");
    base::ref_ptr_t<image_t> image(new image_t());
    image->pixbuf_.adopt(made);
    return image;
}

// ---- image_cache_t ----

image_cache_t::image_cache_t() : logger_("image_cache") {}

image_cache_t::~image_cache_t() = default;

base::ref_ptr_t<image_t> image_cache_t::get(const resource_record_t& record) {
    std::lock_guard lock(mutex_);
    entry_t* entry = nullptr;
    for (entry_t& e : entries_)
        if (e.key == &record)
            entry = &e;
    if (!entry) {
        entries_.push_back(entry_t{&record, nullptr});
        entry = &entries_.back();
    }
    if (!entry->image) {
        try {
            entry->image = base::ref_ptr_t<image_t>(new image_t(record));
            ++decoded_;
        } catch (const base::exception_t& e) {
            logger_.explode("built-in picture does not decode: %s", e.message().c_str());
        }
    }
    return entry->image;
}

uint32_t image_cache_t::decoded_count() const {
    std::lock_guard lock(mutex_);
    return decoded_;
}

}  // namespace codec
