// collab/whiteboard/whiteboard_overlay.cpp
#include "collab/whiteboard/whiteboard_overlay.h"

#include <dlfcn.h>

#include <cmath>
#include <vector>

#include "x11/layer.h"
// Xlib and GLX last: their macros clash with other headers. GLX is used for
// its types and constants; every entry point is looked up at run time.
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace collab {

namespace {

// Every entry point looked up by name; a stub that returns 0 stands in for
// a missing one. The last two are looked up but not used.
#define QX_OVERLAY_GLX(X)                                                              \
    X(glXSwapBuffers, void, (Display*, GLXDrawable))                                   \
    X(glXChooseFBConfig, GLXFBConfig*, (Display*, int, const int*, int*))              \
    X(glXGetVisualFromFBConfig, XVisualInfo*, (Display*, GLXFBConfig))                 \
    X(glXQueryExtension, Bool, (Display*, int*, int*))                                 \
    X(glXCreateNewContext, GLXContext, (Display*, GLXFBConfig, int, GLXContext, Bool)) \
    X(glXCreateWindow, GLXWindow, (Display*, GLXFBConfig, Window, const int*))         \
    X(glXMakeContextCurrent, Bool, (Display*, GLXDrawable, GLXDrawable, GLXContext))   \
    X(glXDestroyWindow, void, (Display*, GLXWindow))                                   \
    X(glXDestroyContext, void, (Display*, GLXContext))                                 \
    X(glXChooseVisual, XVisualInfo*, (Display*, int, int*))                            \
    X(glXCreateContext, GLXContext, (Display*, XVisualInfo*, GLXContext, Bool))

template <typename F>
struct glx_stub_of;
template <typename R, typename... A>
struct glx_stub_of<R (*)(A...)> {
    static R call(A...) {
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

x11::gl_colour_t colour_of(uint32_t word) {
    return {float(word & 0xFF) / 255.0f, float((word >> 8) & 0xFF) / 255.0f,
            float((word >> 16) & 0xFF) / 255.0f, float((word >> 24) & 0xFF) / 255.0f};
}

bool load_glx(base::dynamic_library_t& library, const glx_candidates_t& names) {
    return library.load(names.first, names.second, names.third);
}

}  // namespace

struct whiteboard_overlay_t::glx_t {
#define QX_OVERLAY_MEMBER(name, result, args) result(*name) args = nullptr;
    QX_OVERLAY_GLX(QX_OVERLAY_MEMBER)
#undef QX_OVERLAY_MEMBER

    // Looks every name up; missing ones are logged (when `logger`) and
    // stubbed.
    void resolve(const base::dynamic_library_t& library, bool loaded,
                 const base::logger_t* logger) {
#define QX_OVERLAY_RESOLVE(name, result, args)                            \
    if (void* address = loaded ? library.symbol(#name, true) : nullptr) { \
        name = reinterpret_cast<decltype(name)>(address);                 \
    } else {                                                              \
        if (loaded && logger)                                             \
            logger->error("GLX entry point %s is missing.", #name);       \
        name = &glx_stub_of<decltype(name)>::call;                        \
    }
        QX_OVERLAY_GLX(QX_OVERLAY_RESOLVE)
#undef QX_OVERLAY_RESOLVE
    }
};

bool whiteboard_supported(const glx_candidates_t& candidates) {
    base::logger_t logger("whiteboard_overlay");
    base::dynamic_library_t library;
    const bool loaded = load_glx(library, candidates);
    const bool composited = x11::display()->has_compositing_manager();
    if (loaded) {
        // Only to log what is missing; the names are looked up again by
        // the overlay itself.
        for (const char* name : {"glXSwapBuffers", "glXChooseFBConfig", "glXGetVisualFromFBConfig",
                                 "glXQueryExtension", "glXCreateNewContext", "glXCreateWindow",
                                 "glXMakeContextCurrent", "glXDestroyWindow", "glXDestroyContext",
                                 "glXChooseVisual", "glXCreateContext"})
            if (!library.symbol(name, true))
                logger.error("GLX entry point %s is missing.", name);
        library.unload();
    }
    return loaded && composited;
}

whiteboard_overlay_t::whiteboard_overlay_t(const glx_candidates_t& candidates)
    : glx_(std::make_unique<glx_t>()),
      display_(x11::display()),
      dispatcher_(x11::event_dispatcher()) {
    glx_loaded_ = load_glx(glx_library_, candidates);
    glx_->resolve(glx_library_, glx_loaded_, &logger_);
    // GLX hooks the display's closing once used on it: unloaded before
    // XCloseDisplay, that hook would point into nothing. Kept for the
    // process's life.
    Dl_info info{};
    if (glx_loaded_ && dladdr(reinterpret_cast<void*>(glx_->glXSwapBuffers), &info) &&
        info.dli_fname)
        (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

whiteboard_overlay_t::~whiteboard_overlay_t() {
    run_on_x_thread(base::closure_t([this] { destroy_window(); }));
    if (configs_)
        XFree(configs_);
    glx_library_.unload();
}

base::x11_xid_t whiteboard_overlay_t::window_id() const {
    window_lock_.lock();
    const base::x11_xid_t id = window_ ? window_->id() : 0;
    window_lock_.unlock();
    return id;
}

void whiteboard_overlay_t::run_on_x_thread(const base::closure_t& work) {
    if (dispatcher_->is_own_thread() || !dispatcher_->is_running())
        work();
    else
        dispatcher_->send(work);
}

bool whiteboard_overlay_t::init() {
    if (!painter_.is_loaded() || !glx_loaded_)
        return false;
    if (ready_)
        return true;
    run_on_x_thread(base::closure_t([this] { create_window(); }));
    // Bounded: a dispatcher that no longer reads events never reports the
    // map, and the whiteboard thread must not hang on it.
    if (!mapped_.timed_wait(map_timeout_ms)) {
        logger_.error("The whiteboard's window was not mapped within %u ms.", map_timeout_ms);
        run_on_x_thread(base::closure_t([this] { destroy_window(); }));
        return false;
    }
    init_gl();
    return ready_;
}

void whiteboard_overlay_t::create_window() {
    Display* d = display_->native();
    const int32_t screen = display_->default_screen();
    const Window root = Window(display_->default_root_window());
    const int attributes[] = {GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_DRAWABLE_TYPE,
                              GLX_WINDOW_BIT,
                              GLX_DOUBLEBUFFER,
                              True,
                              GLX_RED_SIZE,
                              1,
                              GLX_GREEN_SIZE,
                              1,
                              GLX_BLUE_SIZE,
                              1,
                              GLX_ALPHA_SIZE,
                              1,
                              GLX_DEPTH_SIZE,
                              1,
                              None};
    int count = 0;
    GLXFBConfig* configs = glx_->glXChooseFBConfig(d, screen, attributes, &count);
    if (configs == nullptr || count <= 0) {
        logger_.error("No GLX frame-buffer configuration for the whiteboard.");
        if (configs)
            XFree(configs);
        mapped_.post();
        return;
    }
    // The first configuration whose visual carries alpha (a 32-bit visual:
    // the compositor then blends it); else the last one that has a visual.
    XVisualInfo* chosen = nullptr;
    GLXFBConfig config = nullptr;
    for (int i = 0; i < count; ++i) {
        XVisualInfo* info = glx_->glXGetVisualFromFBConfig(d, configs[i]);
        if (info == nullptr)
            continue;
        if (info->depth == 32) {
            if (chosen)
                XFree(chosen);
            chosen = info;
            config = configs[i];
            break;
        }
        if (i == count - 1) {
            if (chosen)
                XFree(chosen);
            chosen = info;
            config = configs[i];
        } else {
            XFree(info);
        }
    }
    if (chosen == nullptr) {
        logger_.error("No GLX configuration of the whiteboard has a visual.");
        XFree(configs);
        mapped_.post();
        return;
    }
    if (configs_)
        XFree(configs_);
    configs_ = configs;
    config_ = config;
    depth_ = chosen->depth;
    width_ = display_->screen_width();
    height_ = display_->screen_height();

    XSetWindowAttributes a{};
    a.background_pixmap = None;
    a.border_pixel = 0;
    a.override_redirect = True;
    a.colormap = XCreateColormap(d, root, chosen->visual, AllocNone);
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   EnterWindowMask | LeaveWindowMask | ExposureMask | StructureNotifyMask |
                   OwnerGrabButtonMask;
    const Window id = XCreateWindow(
        d, root, 0, 0, uint32_t(width_), uint32_t(height_), 0, chosen->depth, InputOutput,
        chosen->visual,
        CWBackPixmap | CWBorderPixel | CWOverrideRedirect | CWEventMask | CWColormap, &a);
    XFree(chosen);
    base::x11_window_ptr_t window(new base::x11_window_t(display_, id));
    // Clicks go through to the windows below.
    window->clear_input_shape();
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.width = width_;
    size.height = height_;
    XWMHints hints{};
    hints.flags = StateHint;
    hints.initial_state = NormalState;
    XTextProperty name{};
    name.value = reinterpret_cast<unsigned char*>(const_cast<char*>(window_name));
    name.encoding = XA_STRING;
    name.format = 8;
    name.nitems = sizeof("Quenlix Whiteboard Window") - 1;
    XSetWMProperties(d, id, &name, &name, nullptr, 0, &size, &hints, nullptr);

    window_lock_.lock();
    window_ = window;
    window_lock_.unlock();
    using event_callback_t = base::callback_t<void(const base::x11_event_t&)>;
    dispatcher_->add_handler(MapNotify, event_callback_t(this, &whiteboard_overlay_t::on_map), this,
                             2, 0);
    awaiting_map_ = true;
    watch_compositor();
    XMapWindow(d, id);
    display_->flush();
}

void whiteboard_overlay_t::watch_compositor() {
    int32_t first_event = 0;
    if (selection_event_ >= 0 || !display_->extension_event_base("XFIXES", first_event))
        return;
    cm_atom_ = display_->intern_atom(
        base::string_t::format("_NET_WM_CM_S%d", display_->default_screen()).c_str(), false);
    selection_event_ = first_event + XFixesSelectionNotify;
    using event_callback_t = base::callback_t<void(const base::x11_event_t&)>;
    dispatcher_->add_handler(uint32_t(selection_event_),
                             event_callback_t(this, &whiteboard_overlay_t::on_selection), this, 2,
                             0);
    XFixesSelectSelectionInput(
        display_->native(), Window(display_->default_root_window()), Atom(cm_atom_),
        XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
            XFixesSelectionClientCloseNotifyMask);
}

void whiteboard_overlay_t::on_selection(const base::x11_event_t& event) {
    if (event.event == nullptr)
        return;
    const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(*event.event);
    if (notice.selection != Atom(cm_atom_) || notice.owner != None)
        return;
    // Uncomposited, the window would cover the desktop in black.
    logger_.info("The compositing manager went: the whiteboard's window goes too.");
    ready_.store(false);
    destroy_window();
}

void whiteboard_overlay_t::on_map(const base::x11_event_t& event) {
    if (event.event == nullptr || !awaiting_map_ || event.event->xmap.window != window_id())
        return;
    awaiting_map_ = false;
    dispatcher_->remove_handler(MapNotify, this, 0);
    mapped_.post();
}

void whiteboard_overlay_t::init_gl() {
    if (window_id() == 0)
        return;
    Display* d = display_->native();
    int error_base = 0, event_base = 0;
    if (!glx_->glXQueryExtension(d, &error_base, &event_base)) {
        logger_.error("The display has no GLX.");
        return;
    }
    GLXContext context =
        glx_->glXCreateNewContext(d, GLXFBConfig(config_), GLX_RGBA_TYPE, nullptr, True);
    if (context == nullptr) {
        logger_.error("No GLX context for the whiteboard.");
        run_on_x_thread(base::closure_t([this] { destroy_window(); }));
        return;
    }
    const GLXWindow drawable =
        glx_->glXCreateWindow(d, GLXFBConfig(config_), Window(window_id()), nullptr);
    if (drawable == 0 || !glx_->glXMakeContextCurrent(d, drawable, drawable, context)) {
        logger_.error("The whiteboard's GLX window cannot be drawn on.");
        if (drawable)
            glx_->glXDestroyWindow(d, drawable);
        glx_->glXDestroyContext(d, context);
        run_on_x_thread(base::closure_t([this] { destroy_window(); }));
        return;
    }
    glx_window_ = drawable;
    context_ = context;
    if (!painter_.init()) {
        teardown();
        return;
    }
    painter_.enable_blending();
    ready_.store(true);
}

void whiteboard_overlay_t::teardown() {
    if (glx_window_ == 0 && context_ == nullptr)
        return;
    Display* d = display_->native();
    glx_->glXMakeContextCurrent(d, None, None, nullptr);
    if (glx_window_)
        glx_->glXDestroyWindow(d, GLXWindow(glx_window_));
    if (context_)
        glx_->glXDestroyContext(d, GLXContext(context_));
    glx_window_ = 0;
    context_ = nullptr;
    ready_.store(false);
    run_on_x_thread(base::closure_t([this] { destroy_window(); }));
}

void whiteboard_overlay_t::destroy_window() {
    if (selection_event_ >= 0) {
        dispatcher_->remove_handler(uint32_t(selection_event_), this, 0);
        XFixesSelectSelectionInput(display_->native(), Window(display_->default_root_window()),
                                   Atom(cm_atom_), 0);
        selection_event_ = -1;
    }
    if (window_id() == 0)
        return;
    dispatcher_->remove_handler(MapNotify, this, 0);
    window_lock_.lock();
    base::x11_window_ptr_t window = std::move(window_);
    window_ = nullptr;
    window_lock_.unlock();
    XUnmapWindow(display_->native(), Window(window->id()));
    XDestroyWindow(display_->native(), Window(window->id()));
    display_->flush();
}

void whiteboard_overlay_t::begin_frame() {
    painter_.set_projection(width_, height_);
    painter_.clear({0, 0, 0, 0});
    painter_.begin_batch();
}

void whiteboard_overlay_t::end_frame() {
    painter_.end_batch();
    if (glx_window_)
        glx_->glXSwapBuffers(display_->native(), GLXDrawable(glx_window_));
}

void whiteboard_overlay_t::draw_line(wb_point_t from, wb_point_t to, uint32_t colour, float width) {
    painter_.draw_line(float(from.x), gl_y(from.y), float(to.x), gl_y(to.y), width,
                       colour_of(colour));
}

void whiteboard_overlay_t::draw_rectangle(wb_point_t from, wb_point_t to, uint32_t colour) {
    painter_.draw_rect(float(from.x), gl_y(from.y), float(to.x), gl_y(to.y), colour_of(colour));
}

void whiteboard_overlay_t::fill_rectangle(wb_point_t from, wb_point_t to, uint32_t colour) {
    painter_.fill_rect(float(from.x), gl_y(from.y), float(to.x), gl_y(to.y), colour_of(colour));
}

void whiteboard_overlay_t::draw_circle(wb_point_t centre, uint32_t colour, float rx, float) {
    painter_.draw_circle(float(centre.x), gl_y(centre.y), rx, colour_of(colour));
}

void whiteboard_overlay_t::fill_circle(wb_point_t centre, uint32_t colour, float rx, float) {
    painter_.fill_circle(float(centre.x), gl_y(centre.y), rx, colour_of(colour));
}

void whiteboard_overlay_t::draw_arrow(wb_point_t, wb_point_t, uint32_t) {}

void whiteboard_overlay_t::fill_arrow(wb_point_t from, wb_point_t to, uint32_t colour) {
    painter_.draw_arrow(float(from.x), gl_y(from.y), float(to.x), gl_y(to.y), colour_of(colour));
}

}  // namespace collab
