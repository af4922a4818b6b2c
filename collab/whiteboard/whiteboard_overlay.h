// collab/whiteboard/whiteboard_overlay.h: the window the whiteboard's
// shapes are drawn in on the controlled screen. An override-redirect X
// window over the whole screen with a 32-bit visual, transparent where
// nothing is drawn (a compositing manager must run), that lets every click
// through (empty input shape), drawn with GL through GLX. GL and GLX are
// opened at run time: a desktop without them has no whiteboard.
//
// The X window is made and destroyed on the X11 dispatcher's thread; GL
// runs on the thread that called init (the model's whiteboard thread).
// Without a compositor the window's undrawn part is black: when the
// compositing manager goes while the overlay lives, the window goes at
// once and the overlay is no longer ready (the model then builds a new
// one at the next shape, once a compositor runs again).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/system/dynamic_library.h"
#include "base/threads/lock.h"
#include "collab/whiteboard/whiteboard.h"
#include "x11/drawable.h"
#include "x11/event_dispatcher.h"
#include "x11/gl_painter.h"

namespace collab {

// The GLX library names tried in order; tests point them elsewhere.
struct glx_candidates_t {
    const char* first = "libGLX.so";
    const char* second = "libGLX.so.0";
    const char* third = "libGL.so";
};

// Whether the whiteboard can show: GLX loads and a compositing manager
// runs on the default screen. The X11 layer must be initialised.
bool whiteboard_supported(const glx_candidates_t& candidates = {});

class whiteboard_overlay_t final : public whiteboard_surface_t {
public:
    static constexpr const char* window_name = "Quenlix Whiteboard Window";
    static constexpr uint32_t map_timeout_ms = 5000;

    explicit whiteboard_overlay_t(const glx_candidates_t& candidates = {});
    ~whiteboard_overlay_t() override;

    bool init() override;
    bool is_ready() const override { return ready_.load(); }
    void teardown() override;
    void begin_frame() override;
    void end_frame() override;

    void draw_line(wb_point_t from, wb_point_t to, uint32_t colour, float width) override;
    void draw_rectangle(wb_point_t from, wb_point_t to, uint32_t colour) override;
    void fill_rectangle(wb_point_t from, wb_point_t to, uint32_t colour) override;
    void draw_circle(wb_point_t centre, uint32_t colour, float rx, float ry) override;
    void fill_circle(wb_point_t centre, uint32_t colour, float rx, float ry) override;
    void draw_arrow(wb_point_t from, wb_point_t to, uint32_t colour) override;
    void fill_arrow(wb_point_t from, wb_point_t to, uint32_t colour) override;

    // The X window (0 when none) and its depth, for tests.
    base::x11_xid_t window_id() const;
    int32_t depth() const { return depth_; }
    // GL's y of a screen row (GL's origin is at the bottom left).
    float gl_y(int32_t y) const { return float(height_ - y); }

private:
    struct glx_t;  // the entry points, in the .cpp
    void run_on_x_thread(const base::closure_t& work);
    void create_window();
    void destroy_window();
    void init_gl();
    void on_map(const base::x11_event_t& event);
    // Follows the owner of the compositing manager's selection.
    void watch_compositor();
    void on_selection(const base::x11_event_t& event);

    base::logger_t logger_{"whiteboard_overlay"};
    x11::gl_painter_t painter_;
    base::dynamic_library_t glx_library_;
    bool glx_loaded_ = false;
    std::unique_ptr<glx_t> glx_;
    base::x11_display_ptr_t display_;
    base::x11_event_dispatcher_ptr_t dispatcher_;
    base::x11_window_ptr_t window_;
    mutable base::spinlock_t window_lock_;
    unsigned long glx_window_ = 0;
    void* config_ = nullptr;   // GLXFBConfig
    void* context_ = nullptr;  // GLXContext
    void* configs_ = nullptr;  // the list config_ came from (XFree at the end)
    std::atomic<bool> ready_{false};
    int32_t selection_event_ = -1;  // XFixes selection notify; -1 unwatched
    unsigned long cm_atom_ = 0;
    bool awaiting_map_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t depth_ = 0;
    base::semaphore_t mapped_{0};
};

}  // namespace collab
