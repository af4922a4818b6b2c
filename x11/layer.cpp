#include "x11/layer.h"

#include <atomic>

#include "base/threads/lock.h"

namespace x11 {
namespace {

struct globals_t {
    base::locked_ref_ptr_t<base::x11_display_t> display;
    base::locked_ref_ptr_t<base::x11_event_dispatcher_t> dispatcher;
    std::atomic<xcb_connection_t*> xcb{nullptr};
    std::atomic<bool> initialised{false};
};

globals_t& globals() {
    static globals_t* g = new globals_t;  // outlives every static destructor
    return *g;
}

base::logger_t& layer_logger() {
    static base::logger_t logger("x11_layer");
    return logger;
}

}  // namespace

layer_t::layer_t() : logger_("x11_layer") {}

layer_t::~layer_t() {
    if (started_) {
        if (auto dispatcher = globals().dispatcher.load())
            dispatcher->stop();
    }
    shutdown();
}

void init(layer_t& layer, const char* display_name, bool start_thread) {
    layer.started_ = start_thread;
    if (globals().initialised.load())
        layer.logger_.explode("the X11 layer is initialised already");
    open_display(layer, display_name && *display_name ? display_name : nullptr);
    base::x11_event_dispatcher_ptr_t dispatcher(new base::x11_event_dispatcher_t(display()));
    globals().dispatcher.assign(dispatcher.get());
    if (start_thread)
        dispatcher->start("x11");
}

void open_display(layer_t& layer, const char* display_name) {
    base::x11_display_ptr_t opened(new base::x11_display_t(display_name));
    globals().display.assign(opened.get());
    globals().xcb = opened->xcb_connection();
    globals().initialised = globals().xcb.load() != nullptr;
}

base::x11_display_ptr_t display() {
    base::x11_display_ptr_t d = globals().display.load();
    if (!d || !globals().initialised.load())
        layer_logger().explode("the X11 layer is not initialised (display)");
    return d;
}

base::x11_event_dispatcher_ptr_t event_dispatcher() {
    base::x11_event_dispatcher_ptr_t d = globals().dispatcher.load();
    if (!d || !globals().initialised.load())
        layer_logger().explode("the X11 layer is not initialised (event dispatcher)");
    return d;
}

xcb_connection_t* xcb_connection() {
    if (!globals().initialised.load())
        layer_logger().explode("the X11 layer is not initialised (xcb connection)");
    return globals().xcb.load();
}

bool is_initialised() { return globals().initialised.load(); }

void shutdown() {
    globals_t& g = globals();
    if (auto dispatcher = g.dispatcher.load()) {
        dispatcher->stop();
        dispatcher.reset();
        g.dispatcher.reset();
    }
    g.display.reset();
    g.xcb = nullptr;
    g.initialised = false;
}

}  // namespace x11
