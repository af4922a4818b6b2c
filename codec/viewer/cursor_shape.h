// codec/viewer/cursor_shape.h: the remote pointer shape as the viewer uses
// it: header fields from the peer, the compressed image (absent in a
// reference to a shape sent before), the decompressed ARGB image and the
// renderer object that draws it into a display surface. The wire reader
// and the capture side live with the X11 layer; this is the viewer's part.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/ref_counted.h"

namespace codec {

class image_buffer_t;

// Draws one pointer shape; the shape owns it.
class cursor_renderer_t {
public:
    virtual ~cursor_renderer_t();
    // Draws `image` into `target`, clipped to `clip` (both in GL
    // coordinates). May throw base::exception_t.
    virtual void draw(const image_buffer_t& image, const base::rect_t& target,
                      const base::rect_t& clip) = 0;
    // Frees the GL resources; a released renderer draws nothing.
    virtual void release() = 0;
};

class cursor_shape_t : public base::ref_counted_t {
public:
    enum flag_t : uint32_t {
        flag_image = 2,      // size, id and maybe an image follow
        flag_no_cursor = 4,  // the peer had no cursor to capture
        flag_plane = 8,      // a second plane follows
    };
    enum kind_t : int32_t { kind_image = 0, kind_arrow = 1, kind_blank = 2 };
    // Largest side of an image or plane a peer may announce.
    static constexpr uint32_t max_side = 512;

    // The built-in arrow (kind_arrow) or no cursor (kind_blank), random id.
    explicit cursor_shape_t(kind_t kind);
    // A shape as read from the peer; kind_blank until an image is
    // decompressed. Sides above max_side are refused by the reader before
    // this is built.
    cursor_shape_t(uint32_t flags, uint32_t id, uint16_t width, uint16_t height, int16_t hotspot_x,
                   int16_t hotspot_y);
    // A shape of a local ARGB picture (x8r8g8b8 words, alpha in the top
    // byte), compressed as it would be sent.
    static base::ref_ptr_t<cursor_shape_t> from_image(uint32_t id, const image_buffer_t& image,
                                                      int16_t hotspot_x, int16_t hotspot_y);
    cursor_shape_t(const cursor_shape_t&) = delete;
    cursor_shape_t& operator=(const cursor_shape_t&) = delete;
    ~cursor_shape_t() override;

    // The zlib stream of the image rows, packed (width * 4 bytes each).
    void set_compressed_image(std::vector<uint8_t> bytes);
    void set_compressed_plane(uint16_t width, uint16_t height, std::vector<uint8_t> bytes);

    // Inflates the compressed image into a new x8r8g8b8 image unless one
    // exists. The stream must inflate to exactly width * height * 4 bytes;
    // otherwise the shape keeps no image (error line). True when an image
    // exists afterwards.
    bool decompress_image();
    // The same for the plane (exactly width * height bytes).
    bool decompress_plane();

    uint32_t id() const { return id_; }
    uint32_t flags() const { return flags_; }
    bool test_flags(uint32_t mask) const { return (flags_ & mask) != 0; }
    bool is_visible() const { return !test_flags(flag_no_cursor); }
    kind_t kind() const;
    base::size_t size() const { return base::size_t::make(width_, height_); }
    std::pair<int32_t, int32_t> hotspot() const { return {hotspot_x_, hotspot_y_}; }
    bool has_compressed_image() const;
    bool has_compressed_plane() const;
    // What set_compressed_image stored (the writer sends it).
    std::vector<uint8_t> compressed_image() const;
    // The decompressed image, or null.
    const image_buffer_t* image() const;
    const std::vector<uint8_t>& plane() const { return plane_; }

    // The renderer object of the viewer (owned; the previous one deleted).
    void set_renderer(cursor_renderer_t* renderer);
    cursor_renderer_t* renderer() const;
    // Draws through the renderer when it and an image exist. A
    // base::exception_t of the renderer is logged; the result is then false.
    bool draw(const base::rect_t& target, const base::rect_t& clip);

private:
    base::logger_t logger_;
    mutable base::recursive_mutex_t lock_;
    uint32_t flags_ = 0;
    uint32_t id_ = 0;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    int16_t hotspot_x_ = 0;
    int16_t hotspot_y_ = 0;
    kind_t kind_ = kind_blank;
    std::unique_ptr<image_buffer_t> image_;
    std::vector<uint8_t> compressed_image_;
    uint16_t plane_width_ = 0;
    uint16_t plane_height_ = 0;
    std::vector<uint8_t> plane_;
    std::vector<uint8_t> compressed_plane_;
    std::unique_ptr<cursor_renderer_t> renderer_;
};

}  // namespace codec
