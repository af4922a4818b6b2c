// collab/whiteboard/whiteboard.h: the controlled side of the whiteboard.
// The backend process owns one model; it keeps the shapes of every session
// (by session number, ascending), runs a thread "whiteboard" on which all
// of its state lives, owns the overlay surface the shapes are drawn on and
// repaints it after every change (pointer moves at most once per 16665 µs).
//
// Every operation runs on the whiteboard thread; called elsewhere it is
// handed over and the caller waits, except move_to, which is queued (in
// order with the other calls) so that a pointer move never waits for a
// repaint. After the destructor began, calls are dropped with a log line.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>

#include "base/log/log.h"
#include "base/threads/job_thread.h"
#include "base/time/clock.h"
#include "collab/whiteboard/shapes.h"

namespace base {
class telemetry_t;
}

namespace collab {

// Shared with the toolbar and the packets.
enum whiteboard_tool_t : uint8_t {
    tool_none = 0,
    tool_free_hand = 1,
    tool_line = 2,
    tool_rectangle = 3,
    tool_filled_rectangle = 4,
    tool_circle = 5,
    tool_filled_circle = 6,
    tool_arrow = 7,
    tool_filled_arrow = 8,
    tool_erase_shape = 9,
    tool_erase_all = 10,  // an action, never stored
    tool_control = 11,    // the pointer controls the desktop again (sent as 0)
};

// The overlay window as the model drives it: made ready by init, cleared
// by begin_frame, drawn on through the canvas, shown by end_frame.
class whiteboard_surface_t : public whiteboard_canvas_t {
public:
    ~whiteboard_surface_t() override;
    // False when the surface cannot be used (it is then dropped).
    virtual bool init() = 0;
    virtual bool is_ready() const = 0;
    // Before the surface is destroyed, on the whiteboard thread.
    virtual void teardown() = 0;
    virtual void begin_frame() = 0;
    virtual void end_frame() = 0;
};

class whiteboard_t {
public:
    static constexpr int64_t repaint_interval_us = 16665;
    // A peer may begin strokes without end: further begins of a session
    // holding this many shapes are ignored (logged at most once a second).
    static constexpr size_t max_shapes = 2000;

    struct options_t {
        // Records "whiteboard" once; none records nothing.
        base::telemetry_t* usage = nullptr;
        // Whether the screen has a compositing manager; without one no
        // surface is made (it would cover the desktop).
        std::function<bool()> composited;
        // Makes a new surface; none (or a null result) means no surface.
        std::function<std::unique_ptr<whiteboard_surface_t>()> make_surface;
        // The repaint pace's clock; the boot-time clock when null.
        const base::clock_source_t* clock = nullptr;
    };

    explicit whiteboard_t(options_t options);
    whiteboard_t(const whiteboard_t&) = delete;
    whiteboard_t& operator=(const whiteboard_t&) = delete;
    // Tears the surface down on the whiteboard thread, then stops it.
    virtual ~whiteboard_t();

    // Whether the session's current tool is neither 0 nor 11.
    virtual bool is_drawing(uint32_t session);
    virtual void stop_drawing(uint32_t session);
    // Tools 1 to 8 start a shape at `p`; 9 starts erasing for a session
    // that has shapes; anything else does nothing. `colour` has r lowest.
    // Whether the session draws afterwards (is_drawing).
    virtual bool begin_shape(uint32_t session, uint8_t tool, uint32_t colour, wb_point_t p);
    // Queued without waiting; while this many moves wait, the caller waits
    // for the next one to run (a stalled GL never grows the queue).
    static constexpr uint32_t max_queued_moves = 256;
    virtual void move_to(uint32_t session, wb_point_t p);
    virtual void erase_at(uint32_t session, wb_point_t p);
    virtual void finish_at(uint32_t session, wb_point_t p);
    virtual void cancel_shape(uint32_t session);
    virtual void erase_all(uint32_t session);

    // Returns once every call handed over before it ran.
    void sync();

    // For tests: the shapes a session holds (oldest first, names) and
    // whether a surface exists.
    std::vector<base::string_t> shape_names(uint32_t session);
    bool has_surface();

private:
    struct entry_t {
        std::list<std::unique_ptr<whiteboard_shape_t>> shapes;
        uint8_t tool = tool_none;
    };

    // Runs `job` on the whiteboard thread and waits; dropped (logged) once
    // the destructor began.
    void run(const char* what, const std::function<void()>& job);
    bool drawing(uint32_t session) const;
    bool ensure_surface();
    bool surface_ready() const { return surface_ && surface_->is_ready(); }
    // The session's entry while a surface is ready to draw it; else null.
    entry_t* drawable_entry(uint32_t session);
    void redraw(bool force);
    void do_move(uint32_t session, wb_point_t p);
    void do_erase_at(uint32_t session, wb_point_t p);
    void begin_on_thread(uint32_t session, uint8_t tool, uint32_t colour, wb_point_t p);
    void do_stop(uint32_t session);

    base::logger_t logger_{"whiteboard"};
    options_t options_;
    base::job_thread_t thread_;
    std::atomic<bool> attached_{false};
    std::atomic<uint32_t> queued_moves_{0};
    std::unique_ptr<whiteboard_surface_t> surface_;
    std::map<uint32_t, entry_t> entries_;
    base::stopwatch_t since_repaint_;
    base::stopwatch_t since_cap_line_;
    bool cap_logged_ = false;
    bool usage_recorded_ = false;
};

}  // namespace collab
