// frontend/view/view_port.h: the picture buffers of one remote picture
// source. Two buffers let the frame decoder write the next picture while
// the GL side uploads the last finished one; each keeps the rectangles that
// changed in it, and the back texture always shows the last upload. Also
// the texture object that draws the remote pointer shape.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"
#include "codec/image_buffer.h"
#include "x11/cursor_shape.h"

namespace codec {

class display_surface_t;
class gl_context_t;
class gl_surface_t;
class view_renderer_t;

// Changed rectangles of one buffer, merged as they come. Any thread; the
// upload and the sync work on copies.
class dirty_list_t {
public:
    // How many of the newest rectangles a new one may extend.
    static constexpr size_t look_back = 16;

    explicit dirty_list_t(display_surface_t* surface) : surface_(surface) {}
    dirty_list_t(const dirty_list_t&) = delete;
    dirty_list_t& operator=(const dirty_list_t&) = delete;

    // `rect` clipped to (0, 0, width, height); nothing when empty. A
    // rectangle of the same rows that starts where one of the last 16 ends
    // extends that one.
    void add(const base::rect_t& rect, int32_t width, int32_t height);
    void clear();
    bool is_empty() const;
    std::vector<base::rect_t> copy_out() const;
    // The same into `out`, which keeps its capacity.
    void copy_out(std::vector<base::rect_t>& out) const;
    uint32_t change_count() const;
    // Copies every listed rectangle of view port `index` from its write
    // buffer into its previous buffer.
    void sync(uint32_t index);

private:
    display_surface_t* surface_;
    mutable base::recursive_mutex_t mutex_;
    std::vector<base::rect_t> rects_;
    uint32_t change_count_ = 0;
};

// Shared by the surface's list entry and whoever works on it. GL calls run
// in work items of the surface's renderer.
class view_port_t : public base::ref_counted_t {
public:
    // Allocates both buffers, black, in the surface's pixel format and
    // makes the back texture. Throws base::exception_t "Could not create back
    // texture." when GL cannot make it (nothing is left behind), and
    // base::out_of_memory_exception_t.
    view_port_t(gl_surface_t* surface, uint32_t index, uint32_t width, uint32_t height);
    view_port_t(const view_port_t&) = delete;
    view_port_t& operator=(const view_port_t&) = delete;
    // Deletes the back texture.
    ~view_port_t() override;

    // Deletes the back texture and makes a new one (after the GL context
    // was replaced).
    void rebuild_textures();
    // Mode 1: the write buffer; any other mode: the other one. The copy
    // shares the pixels.
    image_buffer_t buffer(uint32_t mode) const;
    void mark_dirty(const base::rect_t& rect);
    // Syncs the changed rectangles into the other buffer and flips the write
    // index; returns the new one.
    uint32_t commit();
    // The display slot's picture (`full`, or the first upload into a new
    // back texture) or its changed rectangles into the back texture.
    void upload(gl_context_t& gl, bool full);
    // The back texture into the surface's view rectangle.
    void draw(gl_context_t& gl);
    // The part of the texture the view rectangle shows, in texture
    // coordinates: left, top, right, bottom.
    void texture_window(float& left, float& top, float& right, float& bottom) const;
    uint32_t flip_display();
    base::size_t size() const;

    uint32_t write_index() const { return write_; }
    uint32_t display_index() const { return display_; }
    uint32_t back_texture() const { return texture_; }
    const dirty_list_t& dirty_list(uint32_t slot) const { return *slots_[slot & 1].dirty; }

private:
    struct slot_t {
        std::unique_ptr<dirty_list_t> dirty;
        std::atomic<bool> started{false};
        image_buffer_t image;
    };
    void delete_texture();

    base::logger_t logger_;
    gl_surface_t* surface_;
    uint32_t index_;
    uint32_t width_;
    uint32_t height_;
    uint32_t texture_ = 0;
    bool texture_filled_ = false;  // a whole picture was uploaded into it
    slot_t slots_[2];
    uint32_t write_ = 0;
    uint32_t display_ = 0;
};

// Draws one pointer shape with blending, clipped to the view rectangle.
// Owned by the shape; the texture is made at the first draw.
class cursor_texture_t : public x11::cursor_renderer_t {
public:
    // `renderer` is borrowed and must outlive this object.
    explicit cursor_texture_t(view_renderer_t* renderer);
    ~cursor_texture_t() override;

    // True when drawn, false once released. Throws base::exception_t "Error
    // creating texture." when GL cannot make the texture.
    bool draw(const image_buffer_t& image, const base::rect_t& target,
              const base::rect_t& clip) override;
    void release() override;
    bool released() const { return released_; }
    uint32_t texture() const { return texture_; }

private:
    int64_t draw_item(gl_context_t& gl);
    int64_t release_item(gl_context_t& gl);

    view_renderer_t* renderer_;
    base::recursive_mutex_t mutex_;
    uint32_t texture_ = 0;
    bool released_ = false;
    const image_buffer_t* image_ = nullptr;
    const base::rect_t* target_ = nullptr;
    const base::rect_t* clip_ = nullptr;
};

}  // namespace codec
