// ui/session/remote_view.h: the area of a session page that shows the
// remote screen. Holds the owner's input handlers on its drawing area, owns
// the GL surface through gl_view_t, and offers the display surface (any
// thread) the view's size, screen position and monitor, the pointer
// cursor, redraws and GL work on the GTK main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/math/geometry.h"
#include "frontend/view/view_widget.h"  // implemented here
#include "ui/executor.h"
#include "ui/session/gl_view.h"

namespace ui {
class gui_app_t;
}

namespace ui::session {

class gl_renderer_t;

// The remote view as the display surface's owner holds it. Every call may
// come from any thread; GTK and GL work is carried to the GTK main thread
// and the caller waits. A query answers false when it could not run (the
// view is being destroyed).
class i_remote_view_t {
public:
    virtual ~i_remote_view_t();
    virtual bool size(base::rect_t& out) = 0;
    virtual bool screen_rect(base::rect_t& out) = 0;
    virtual bool monitor_size(base::size_t& out) = 0;
    virtual void queue_draw() = 0;
    // True when this call set the flag (it was clear).
    virtual bool request_rebind() = 0;
    // `step`'s result, or 0 without calling it when no GL context can be
    // made current.
    virtual int64_t with_renderer(const codec::gl_work_t& step) = 0;
};

class remote_view_t : public gl_view_t,
                      public i_remote_view_t,
                      public codec::view_widget_t,
                      public codec::view_renderer_t {
public:
    // `app` is borrowed and must outlive the view. GTK main thread.
    explicit remote_view_t(gui_app_t& app);
    // Detaches the dispatcher first: a worker waiting in with_renderer
    // returns 0 at once instead of holding the destruction up.
    ~remote_view_t() override;

    // Lets go of every worker waiting for the GTK main thread (their calls
    // return 0) and refuses new ones; the first step of the owner's
    // teardown. Idempotent.
    void detach() { ui_dispatcher_detach(dispatcher_); }
    // The owner's handlers on the attached drawing area (attach it first);
    // "configure-event" runs after the view's own.
    void on_configure(const event_handler_t& handler) override;
    void on_button_events(const event_handler_t& handler);
    void on_key_events(const event_handler_t& handler);
    // Moves the owner's handlers and the GL view to `widget`.
    void attach_drawing_area(GtkWidget* widget);
    // Stored for the page; nothing here reads it.
    bool set_render_mode(int32_t mode) {
        render_mode_ = mode;
        return true;
    }
    int32_t render_mode() const { return render_mode_; }
    // Null restores the window's default cursor. GTK main thread.
    void set_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& cursor);

    // i_remote_view_t
    bool size(base::rect_t& out) override;
    bool screen_rect(base::rect_t& out) override;
    bool monitor_size(base::size_t& out) override;
    void queue_draw() override;
    bool request_rebind() override;
    int64_t with_renderer(const codec::gl_work_t& step) override;

    // codec::view_widget_t
    codec::view_renderer_t* renderer() override { return this; }
    uint64_t hook(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) override { return 0; }

    // codec::view_renderer_t
    void drawable_rect(base::rect_t& out) const override;
    void set_pointer_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape,
                            uint32_t flags) override;
    void present() override;
    // Redraws only `area` of the widget.
    void present_area(const base::rect_t& area) override;
    void set_draw_mode(int32_t mode) override { draw_mode_ = mode; }
    int64_t run_with_context(const codec::gl_work_t& work) override { return with_renderer(work); }

    base::ref_ptr_t<gl_renderer_t> bound_renderer() const;
    // How many frames the surface presented (whole or in part).
    uint64_t presents() const { return presents_; }

private:
    bool is_gui_thread() const;
    // Runs `job` on the GTK main thread and waits; false when it was
    // dropped.
    bool on_gui(const base::closure_t& job);
    int64_t with_renderer_here(const codec::gl_work_t& step);

    base::logger_t logger_;
    gui_app_t& app_;
    event_slot_t owner_configure_;
    event_slot_t owner_button_press_;
    event_slot_t owner_button_release_;
    event_slot_t owner_key_press_;
    event_slot_t owner_key_release_;
    mutable ui_dispatcher_t dispatcher_;
    int32_t render_mode_ = 0;
    int32_t draw_mode_ = 0;
    std::atomic<uint8_t> rebind_{0};
    std::atomic<uint64_t> presents_{0};
    base::locked_ref_ptr_t<gl_renderer_t> bound_;
};

}  // namespace ui::session
