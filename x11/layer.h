// x11/layer.h: the process-wide X11 layer: one display connection and one
// event dispatcher per process, set up by the role's start-up and handed out
// by reference to every component that works with the display.
#pragma once

#include "base/log/log.h"
#include "x11/display.h"
#include "x11/event_dispatcher.h"

struct xcb_connection_t;

namespace x11 {

// The handle a role keeps while it uses the layer; its destruction stops the
// dispatcher's thread (when it started it) and shuts the layer down.
class layer_t {
public:
    layer_t();
    layer_t(const layer_t&) = delete;
    layer_t& operator=(const layer_t&) = delete;
    ~layer_t();

    bool started() const { return started_; }

private:
    friend void init(layer_t& layer, const char* display_name, bool start_thread);
    base::logger_t logger_;
    bool started_ = false;
};

// Opens the display (`display_name` null or "": DISPLAY), builds the
// dispatcher and, when `start_thread`, starts its thread "x11". Must run
// before any other Xlib call of the process. A second init without shutdown,
// a display that cannot be opened or lacks a required extension end the
// process (explode).
void init(layer_t& layer, const char* display_name, bool start_thread);
// Opens a new connection and makes it the process-wide one.
void open_display(layer_t& layer, const char* display_name);
// New references to the process-wide objects; explode when the layer is not
// initialised.
base::x11_display_ptr_t display();
base::x11_event_dispatcher_ptr_t event_dispatcher();
xcb_connection_t* xcb_connection();
// Whether init ran and shutdown did not since.
bool is_initialised();
// Stops the dispatcher and drops the process-wide references; holders
// elsewhere keep their objects alive (stopped) until they release them.
void shutdown();

}  // namespace x11
