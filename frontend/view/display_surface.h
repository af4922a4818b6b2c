// frontend/view/display_surface.h: the viewer's drawing target between the
// display widget and the remote pictures: one view port per picture source
// of the peer, the shown one fitted into the widget by a view mode, pointer
// positions mapped back into the picture, and the pointer cursor the widget
// shows. The OpenGL surface (gl_surface.h) is the concrete class.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"
#include "codec/image_buffer.h"
#include "x11/cursor_shape.h"  // held by reference

namespace base {
class executor_t;
}

namespace codec {

class view_renderer_t;
class view_widget_t;

enum view_mode_t : uint32_t {
    view_mode_actual = 0,   // actual size, scrolled when larger
    view_mode_fit = 1,      // enlarged or shrunk to touch one dimension
    view_mode_shrink = 2,   // shrunk to fit, never enlarged
    view_mode_stretch = 3,  // the whole drawable
    view_mode_fixed = 4,    // the view rectangle is left as it is
};

// Bits of the cursor flags: all three set shows the remote cursor, any
// clear shows the built-in arrow.
inline constexpr uint32_t cursor_flags_remote = 0xE;

// Driven by the remote screen's thread of control, which serialises layout
// and view-port table changes; the drawing code reads them.
class display_surface_t {
public:
    // Largest view-port side and count a peer may ask for (the source index
    // is one byte).
    static constexpr int32_t max_side = 16384;
    static constexpr uint32_t max_view_ports = 255;

    // `gui` runs the pointer-cursor changes on the GUI thread (null: on the
    // calling thread). `gui`, `widget` and `renderer` are borrowed and must
    // outlive the surface; `widget` may be null.
    display_surface_t(int32_t render_mode, base::executor_t* gui, view_widget_t* widget,
                      view_renderer_t* renderer, uint32_t view_mode);
    display_surface_t(const display_surface_t&) = delete;
    display_surface_t& operator=(const display_surface_t&) = delete;
    // Drops the work it queued on the GUI executor.
    virtual ~display_surface_t();

    virtual int64_t repaint() { return 0; }
    virtual uint32_t view_port_count() const { return count_; }
    // -1 selects none; any other index must be below the count, else
    // base::exception_t "Could not switch to view port. Index out of bounds.".
    virtual void switch_view_port(int32_t index);
    virtual int32_t current_view_port() const { return current_; }
    virtual bool cursor_visible() const { return false; }
    virtual void set_cursor_visible(bool visible) {}
    // view_widget_t::hook with the same arguments; 0 without a widget.
    virtual uint64_t widget_hook(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e);
    virtual void set_view_mode(uint32_t mode);
    virtual uint32_t view_mode() const { return view_mode_; }
    // Fractions in [0, 1] of the scrollable distance; true when the scroll
    // offsets changed.
    virtual bool set_scroll_position(float x, float y);
    virtual void reset_gl_resources() {}
    // Once per surface; a second call is a fault of the caller (explode).
    // A count above max_view_ports, from the peer, is refused: false with
    // an error line, nothing made.
    [[nodiscard]] virtual bool set_view_port_count(uint32_t count);
    // Index outside the table: base::exception_t "set: Viewport index out of
    // bounds.". A side of 0 or above max_side: false with an error line,
    // nothing stored or allocated.
    [[nodiscard]] virtual bool set_view_port(uint32_t index, const base::size_t& size);
    virtual void set_view_port_scale(uint32_t index, float x, float y);
    virtual base::size_t view_port_size(uint32_t index) const;
    // The scroll flags; returns the scroll offsets.
    virtual base::int_pair_t scroll_state(bool& horizontal, bool& vertical) const;
    virtual void layout();
    // A non-empty shape different from the current one becomes the remote
    // cursor; then the pointer cursor is applied (on the GUI thread).
    virtual void set_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape);
    virtual void set_user_value(uint64_t value) { user_value_ = value; }
    virtual uint32_t first_ready_view_port() const = 0;
    // Block (column, row) of 16 x 16 pixels changed in the write buffer.
    virtual void mark_dirty(uint32_t index, uint32_t column, uint32_t row) = 0;
    virtual void layout_changed(int32_t index) {}
    // Ends the decoder's picture: returns the new write index.
    virtual uint32_t commit(uint32_t index) = 0;
    virtual int64_t update_view_port(uint32_t index) = 0;
    virtual void set_paused(bool paused) = 0;
    virtual void set_cursor_flags(uint32_t bits, bool on);
    virtual void set_cursor_position(const base::int_pair_t& point) {}
    // Mode 1: the write buffer, mode 0: the previous buffer (a copy sharing
    // the pixels). Pair with unlock; surface_lock_t does.
    virtual image_buffer_t lock(uint32_t mode, uint32_t index) = 0;
    virtual void unlock(uint32_t mode, uint32_t index) = 0;
    // After the pointer cursor was applied, on the GUI thread.
    virtual void cursor_applied() {}

    void view_rect(base::rect_t& out, bool* scaled = nullptr) const;
    view_renderer_t* renderer() const;
    // base::exception_t "Bad view port index (i, count)." unless below the
    // count.
    void check_index(uint32_t index) const;
    // Widget coordinates into the shown view port's, clamped into the
    // picture; true when the point lay inside. Without a shown view port
    // the point becomes (0, 0) and the result is false.
    bool map_point(base::int_pair_t& point) const;

    int32_t render_mode() const { return render_mode_; }
    uint32_t cursor_flags() const;
    uint64_t user_value() const { return user_value_; }
    std::pair<float, float> view_port_scale(uint32_t index) const;
    base::ref_ptr_t<x11::cursor_shape_t> remote_cursor() const { return remote_cursor_.load(); }

protected:
    // The shown view port's index, or -1 when none is selected or it lies
    // outside the table.
    int32_t shown_index() const;
    void drawable(base::rect_t& out) const;

    base::logger_t logger_;

private:
    void apply_pointer_cursor();

    base::executor_t* gui_;
    view_widget_t* widget_;
    mutable base::recursive_mutex_t renderer_mutex_;
    view_renderer_t* renderer_;
    uint32_t count_ = 0;
    bool table_made_ = false;
    int32_t current_ = 0;
    std::vector<base::size_t> sizes_;
    std::vector<std::pair<float, float>> scales_;
    mutable base::recursive_mutex_t flags_mutex_;
    base::locked_ref_ptr_t<x11::cursor_shape_t> remote_cursor_;
    base::locked_ref_ptr_t<x11::cursor_shape_t> default_cursor_;
    uint32_t view_mode_;
    uint32_t cursor_flags_ = cursor_flags_remote;
    uint64_t user_value_ = 0;
    int32_t render_mode_;
    base::rect_t view_rect_;
    float scroll_x_ = 0;
    float scroll_y_ = 0;
    base::int_pair_t scroll_offset_;
    bool scroll_h_ = false;
    bool scroll_v_ = false;
    bool scaled_ = false;
};

// Holds a view-port buffer from display_surface_t::lock until it goes out
// of scope (also through an exception), then unlocks.
class surface_lock_t {
public:
    surface_lock_t(display_surface_t& surface, uint32_t mode, uint32_t index);
    surface_lock_t(const surface_lock_t&) = delete;
    surface_lock_t& operator=(const surface_lock_t&) = delete;
    ~surface_lock_t();

    image_buffer_t& buffer() { return buffer_; }

private:
    display_surface_t& surface_;
    uint32_t mode_;
    uint32_t index_;
    image_buffer_t buffer_;
};

}  // namespace codec
