// frontend/view/gl_surface.h: the display surface that draws through
// OpenGL: one view port per picture source with its buffers and back
// texture, a background, the shown view port fitted into the view
// rectangle, and the remote pointer. All GL work runs in work items of the
// widget's renderer; pointer motion repaints at most once per 16666 us.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"
#include "frontend/view/display_surface.h"
#include "frontend/view/view_port.h"    // view_port() hands out references
#include "frontend/view/view_widget.h"  // gl_texture_part_t is held

namespace base {
class clock_source_t;
class posix_timer_t;
}  // namespace base

namespace codec {

class gl_context_t;

class gl_surface_t : public display_surface_t {
public:
    // Period of the repaint timer and the least age of an unpainted pointer
    // move that it repaints.
    static constexpr int64_t repaint_period_us = 16666;

    // Throws base::null_pointer_exception_t without a renderer. With a
    // `clock` (tests, benchmarks) the caller drives tick() itself and no
    // timer runs; without one the system's monotonic clock is read and a
    // timer ticks while the cursor is visible. Destruction waits for a tick
    // in progress, so the renderer must not need the destroying thread to
    // finish a work item.
    gl_surface_t(base::executor_t* gui, view_widget_t* widget, view_renderer_t* renderer,
                 uint32_t view_mode, const base::clock_source_t* clock = nullptr);
    ~gl_surface_t() override;

    int64_t repaint() override;
    bool cursor_visible() const override { return cursor_visible_; }
    void set_cursor_visible(bool visible) override;
    void reset_gl_resources() override;
    [[nodiscard]] bool set_view_port_count(uint32_t count) override;
    // False also when the view port could not be made (error line).
    [[nodiscard]] bool set_view_port(uint32_t index, const base::size_t& size) override;
    void layout() override;
    void set_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape) override;
    uint32_t first_ready_view_port() const override;
    void mark_dirty(uint32_t index, uint32_t column, uint32_t row) override;
    uint32_t commit(uint32_t index) override;
    int64_t update_view_port(uint32_t index) override;
    void set_paused(bool paused) override { paused_ = paused; }
    // Night mode: the picture is shown under a translucent black quad (the
    // pointer stays bright). Takes effect with the next paint.
    void set_night(bool on) { night_ = on; }
    bool night() const { return night_; }
    // Never blocks behind a paint.
    void set_cursor_position(const base::int_pair_t& point) override;
    // base::exception_t "View port not initialized in lock." before the
    // view port exists.
    image_buffer_t lock(uint32_t mode, uint32_t index) override;
    void unlock(uint32_t mode, uint32_t index) override {}

    // The repaint timer's step: repaints when a pointer move older than
    // repaint_period_us is not painted yet. Any thread.
    void tick();

    uint32_t pixel_format() const { return pixel_format_; }
    // The view port of entry `index`, or null; base::invalid_argument_
    // exception_t ("index") outside the list.
    base::ref_ptr_t<view_port_t> view_port(uint32_t index) const;
    base::int_pair_t cursor_position() const;
    bool paused() const { return paused_; }

    // Whether the last update drew only what changed (the rest of the
    // drawable kept what it showed).
    bool last_update_partial() const { return last_partial_; }

private:
    // What the drawable shows after a whole paint. While it holds, an
    // update draws only the changed blocks and the pointer's old and new
    // place; any change (size, view rectangle, scrolling, view mode,
    // shown view port or its texture, a lost target) makes the next update
    // whole.
    struct drawn_view_t {
        base::rect_t drawable;
        base::rect_t view;
        base::int_pair_t offset;
        bool scroll_h = false;
        bool scroll_v = false;
        uint32_t mode = 0;
        int32_t index = -1;
        uint32_t texture = 0;
        base::size_t picture;
        uint64_t generation = 0;
        bool operator==(const drawn_view_t&) const = default;
    };

    int64_t paint_item(gl_context_t& gl);
    drawn_view_t drawn_view(gl_context_t& gl, const view_port_t* vp) const;
    // The whole drawable: background, picture, pointer.
    void draw_whole(gl_context_t& gl, const base::ref_ptr_t<view_port_t>& vp);
    // The changed parts of `vp`'s display slot and the pointer; false (and
    // nothing drawn) when they are better drawn whole. `area` gets what
    // changed, in drawable pixels with the origin at the top-left.
    bool draw_changed(gl_context_t& gl, view_port_t& vp, base::rect_t& area);
    int64_t update_item(gl_context_t& gl);
    int64_t reset_item(gl_context_t& gl);
    void draw_background(gl_context_t& gl);
    void draw_cursor(gl_context_t& gl);
    int64_t now_us() const;

    // Touched only inside work items, which the renderer serialises.
    std::optional<drawn_view_t> drawn_;
    base::rect_t cursor_drawn_;  // top-left origin; empty when none drawn
    std::vector<base::rect_t> changed_;
    std::vector<gl_texture_part_t> parts_;
    bool last_partial_ = false;

    view_renderer_t* gl_renderer_;
    const base::clock_source_t* clock_;
    std::atomic<uint32_t> update_index_{0};
    mutable base::recursive_mutex_t list_mutex_;
    std::vector<std::unique_ptr<base::locked_ref_ptr_t<view_port_t>>> entries_;
    uint32_t pixel_format_ = pixel_format_undefined;
    std::atomic<bool> cursor_visible_{false};
    std::atomic<int32_t> cursor_x_{0};
    std::atomic<int32_t> cursor_y_{0};
    mutable base::recursive_mutex_t move_mutex_;
    int64_t last_move_ = 0;
    base::recursive_mutex_t flag_mutex_;
    bool full_redraw_ = true;
    bool cursor_changed_ = true;
    std::atomic<bool> paused_{false};
    std::atomic<bool> night_{false};
    struct tick_link_t {
        std::mutex mutex;  // held while a timer tick runs
        gl_surface_t* surface = nullptr;
    };
    std::shared_ptr<tick_link_t> tick_link_;
    std::unique_ptr<base::posix_timer_t> timer_;
};

}  // namespace codec
