// x11/cursor_shape.h: the pointer's shape: captured from the X server,
// carried in the cursor record of the session packet (whose reader and
// writer give its wire form, two halves around a byte of the packet),
// compressed for sending and decompressed and drawn on the viewer, the
// built-in arrow and the blank cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/threads/lock.h"
#include "codec/image_buffer.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace prot {
struct cursor_record_t;
}

namespace x11 {

// Draws a shape into the viewer's surface; attached by the viewer, owned
// by the shape.
class cursor_renderer_t {
public:
    virtual ~cursor_renderer_t();
    // Draws `image` into `target`, clipped to `clip`; true when drawn. May
    // throw base::exception_t.
    virtual bool draw(const codec::image_buffer_t& image, const base::rect_t& target,
                      const base::rect_t& clip) = 0;
    // Frees what the renderer holds in its drawing context (a texture) when
    // that context goes or the shape is replaced; a released renderer draws
    // nothing. Nothing for a renderer without such resources.
    virtual void release();
};

// What the GUI side builds its cursor from: R, G, B, A bytes (format 2
// with the alpha in the X byte) and the hotspot.
struct cursor_image_t {
    codec::image_buffer_t image;
    int32_t hotspot_x = 0;
    int32_t hotspot_y = 0;
};

class cursor_shape_t : public base::ref_counted_t {
public:
    static constexpr uint32_t flag_image = 2;      // image fields present
    static constexpr uint32_t flag_no_cursor = 4;  // the capture failed
    static constexpr uint32_t flag_plane = 8;      // second plane present
    static constexpr int32_t kind_image = 0;
    static constexpr int32_t kind_arrow = 1;
    static constexpr int32_t kind_blank = 2;
    // Larger shapes are refused when read and cropped when captured.
    static constexpr uint32_t max_side = 512;

    // Kind 1 or 2: a random id, nothing else. Kind 0 captures the current
    // X cursor on the X thread (the X11 layer must be initialised) and
    // waits for it; a failed capture gives a blank shape with flag 4.
    explicit cursor_shape_t(int32_t kind);
    // A captured image: `argb` holds the server's ARGB words (format 1),
    // cropped to max_side; id = the image's hash.
    cursor_shape_t(const codec::image_buffer_t& argb, int32_t hotspot_x, int32_t hotspot_y);
    // The first half of a shape from a peer, read by the cursor record.
    // Sizes above max_side fail the reader before anything is allocated; so
    // does a length beyond the bytes that remain.
    explicit cursor_shape_t(base::prot::data_reader_t& reader);
    // A shape from the record of a received cursor packet: kind 2 until its
    // image is decompressed. A record with a side above max_side (never
    // from the record's reader) keeps only flags and hotspot (logged).
    explicit cursor_shape_t(const prot::cursor_record_t& record);
    ~cursor_shape_t() override;

    // The record a cursor packet carries: flags, hotspot, the size, id and
    // compressed image (with flag 2) and the compressed plane (with flag 8;
    // absent when a side is zero). Shares the compressed bytes.
    prot::cursor_record_t to_record() const;

    // First and second half of the wire form (the record's writer).
    void write(base::prot::data_writer_t& writer) const;
    void write_plane(base::prot::data_writer_t& writer) const;
    // False, with the reader failed, for sizes above max_side or a short
    // reader. The block of a plane with a zero side is skipped, not kept.
    [[nodiscard]] bool read_plane(base::prot::data_reader_t& reader);

    void compress_image();
    void compress_plane();
    // Inflate the compressed forms. The inflated length must be exactly
    // width x height x 4 (plane: width x height); otherwise the shape has
    // no image (logged) and false is returned. `stride` 0 gives packed
    // rows; a larger one spaces them (at least width x 4).
    bool decompress_image(uint32_t stride = 0);
    bool decompress_plane();

    base::size_t size() const;
    base::int_pair_t hotspot() const;
    bool is_visible() const { return (flags() & flag_no_cursor) == 0; }
    bool has_flags() const { return flags() != 0; }
    bool test_flags(uint32_t mask) const { return (flags() & mask) != 0; }
    uint32_t flags() const;
    uint32_t id() const;
    int32_t kind() const;
    bool has_compressed_image() const;
    bool has_compressed_plane() const;
    // Copies (null / empty when absent).
    std::unique_ptr<codec::image_buffer_t> image() const;
    base::shared_buffer_t plane() const;
    base::size_t plane_size() const;
    // The compressed forms' lengths (0 when absent).
    uint32_t compressed_image_size() const;

    // A second plane of plane_width x plane_height bytes (flag 8). A plane
    // with a zero side is written as absent.
    void set_plane(uint32_t plane_width, uint32_t plane_height, const base::shared_buffer_t& bytes);

    // For the GUI's cursor. False for a blank shape (flag 4, kind 2, or
    // kind 0 without image) and for a hotspot outside the image. The
    // server's ARGB words become R, G, B, A; outside (0.99, 1.01) the image
    // is scaled bilinearly and the hotspot with it.
    bool cursor_image(double scale, cursor_image_t& out) const;

    // The slot the destructor clears (an owner's pointer to this shape).
    void set_unlink_cell(cursor_shape_t** cell);
    // Clears the unlink cell, deletes the previous renderer and keeps
    // `renderer`.
    void set_renderer(std::unique_ptr<cursor_renderer_t> renderer);
    cursor_renderer_t* renderer() const;
    // The renderer's result; false without renderer or image, or when it
    // throws (logged).
    bool draw(const base::rect_t& target, const base::rect_t& clip);

    // The built-in arrow (32 x 32 RGBA PNG, tip at (0, 0)).
    static const uint8_t* arrow_png();
    static uint32_t arrow_png_size();

private:
    void capture();
    void adopt_capture(const codec::image_buffer_t& argb, int32_t hotspot_x, int32_t hotspot_y);
    void adopt_record(const prot::cursor_record_t& record);

    cursor_shape_t** unlink_cell_ = nullptr;
    base::logger_t logger_;
    mutable base::recursive_mutex_t lock_;
    uint32_t flags_ = 0;
    uint32_t id_ = 0;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    int16_t hotspot_x_ = 0;
    int16_t hotspot_y_ = 0;
    std::unique_ptr<codec::image_buffer_t> image_;
    base::shared_buffer_t compressed_image_;  // empty when absent
    uint16_t plane_width_ = 0;
    uint16_t plane_height_ = 0;
    base::shared_buffer_t plane_;
    base::shared_buffer_t compressed_plane_;  // empty when absent
    int32_t kind_ = kind_blank;
    mutable base::recursive_mutex_t cursor_lock_;
    std::unique_ptr<cursor_renderer_t> renderer_;
};

}  // namespace x11
