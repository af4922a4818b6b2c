#include "x11/monitors.h"

#include "base/exception.h"
#include "base/time_format.h"
#include "x11/layer.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace base {

namespace {

// XRandR replies freed on every path.
struct resources_t {
    XRRScreenResources* r;
    explicit resources_t(Display* d) : r(XRRGetScreenResources(d, DefaultRootWindow(d))) {}
    ~resources_t() { if (r) XRRFreeScreenResources(r); }
};
struct output_info_t {
    XRROutputInfo* o;
    output_info_t(Display* d, XRRScreenResources* r, RROutput id) : o(r ? XRRGetOutputInfo(d, r, id) : nullptr) {}
    ~output_info_t() { if (o) XRRFreeOutputInfo(o); }
};
struct crtc_info_t {
    XRRCrtcInfo* c;
    crtc_info_t(Display* d, XRRScreenResources* r, RRCrtc id) : c(r && id ? XRRGetCrtcInfo(d, r, id) : nullptr) {}
    ~crtc_info_t() { if (c) XRRFreeCrtcInfo(c); }
};

bool root_geometry(Display* d, int32_t& width, int32_t& height) {
    Window root_return;
    int x, y;
    unsigned int w = 0, h = 0, border, depth;
    if (!XGetGeometry(d, DefaultRootWindow(d), &root_return, &x, &y, &w, &h, &border, &depth))
        return false;
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

}  // namespace

monitor_t::monitor_t() : display_(x11::is_initialised() ? x11::display() : x11_display_ptr_t()) {}

monitor_t::monitor_t(int32_t width, int32_t height, int32_t x, int32_t y, bool primary, int32_t output,
                     int32_t crtc, const x11_display_ptr_t& display, bool whole_screen, uint16_t rotation)
    : rect_(rect_t::make(x, y, x + width, y + height)), primary_(primary), output_(output),
      name_(string_t::format("crtc_%i", output)), crtc_(crtc), display_(display),
      rotation_(rotation), whole_screen_(whole_screen) {}

monitor_t::monitor_t(const monitor_t& other)
    : rect_(other.rect_), primary_(other.primary_), output_(other.output_), name_(other.name_),
      crtc_(other.crtc_), display_(other.display_), rotation_(other.rotation_),
      whole_screen_(other.whole_screen_) {}

monitor_t& monitor_t::operator=(const monitor_t& other) {
    rect_ = other.rect_;
    primary_ = other.primary_;
    output_ = other.output_;
    name_ = other.name_;
    crtc_ = other.crtc_;
    saved_mode_ = other.saved_mode_;
    rotation_ = other.rotation_;
    whole_screen_ = other.whole_screen_;
    return *this;
}

monitor_t::~monitor_t() { restore_mode(); }

bool monitor_t::set_best_mode(const size_t& size) {
    if (!display_ || whole_screen_)
        return false;
    Display* d = display_->native();
    resources_t res(d);
    output_info_t out(d, res.r, RROutput(output_));
    crtc_info_t crtc(d, res.r, RRCrtc(crtc_));
    if (!res.r || !out.o || !crtc.c)
        return false;
    const XRRModeInfo* best = nullptr;
    uint32_t best_area = 0;
    for (int i = 0; i < res.r->nmode; ++i) {
        const XRRModeInfo& m = res.r->modes[i];
        const uint32_t area = m.width * m.height;
        if (int64_t(m.width) <= size.cx && int64_t(m.height) <= size.cy && area > best_area) {
            best = &m;
            best_area = area;
        }
    }
    if (best) {
        if (saved_mode_ == 0)
            saved_mode_ = crtc.c->mode;
        XRRSetCrtcConfig(d, res.r, RRCrtc(crtc_), CurrentTime, crtc.c->x, crtc.c->y, best->id,
                         crtc.c->rotation, crtc.c->outputs, crtc.c->noutput);
    }
    return true;
}

void monitor_t::restore_mode() {
    if (saved_mode_ == 0 || !display_)
        return;
    Display* d = display_->native();
    resources_t res(d);
    crtc_info_t crtc(d, res.r, RRCrtc(crtc_));
    if (!res.r || !crtc.c)
        return;
    XRRSetCrtcConfig(d, res.r, RRCrtc(crtc_), CurrentTime, crtc.c->x, crtc.c->y, RRMode(saved_mode_),
                     crtc.c->rotation, crtc.c->outputs, crtc.c->noutput);
    XFlush(d);
}

bool monitor_t::refresh() {
    const int64_t now = int64_t(monotonic_ms());
    if (last_refresh_ms_ != 0 && now - last_refresh_ms_ < 1000)
        return false;
    last_refresh_ms_ = now;
    if (!display_)
        return false;
    Display* d = display_->native();
    if (whole_screen_) {
        int32_t w = 0, h = 0;
        if (!root_geometry(d, w, h) || w == 0 || h == 0)
            return false;
        rect_ = rect_t::make(0, 0, w, h);
        return true;
    }
    resources_t res(d);
    crtc_info_t crtc(d, res.r, RRCrtc(crtc_));
    if (!res.r || !crtc.c)
        return false;
    if (crtc.c->noutput > 0 && crtc.c->width && crtc.c->height)
        rect_ = rect_t::make(crtc.c->x, crtc.c->y, crtc.c->x + int32_t(crtc.c->width),
                             crtc.c->y + int32_t(crtc.c->height));
    return true;
}

// ---- the list ----

monitor_list_t::monitor_list_t(const x11_display_ptr_t& display) : display_(display) {
    rescan();
    sort_by_left_edge();
}

monitor_list_t::~monitor_list_t() = default;

std::unique_ptr<monitor_list_t> monitor_list_t::query() {
    return std::make_unique<monitor_list_t>(x11::display());
}

void monitor_list_t::rescan() {
    monitors_.clear();
    primary_ = nullptr;
    Display* d = display_->native();
    const RROutput primary_output = XRRGetOutputPrimary(d, DefaultRootWindow(d));
    {
        resources_t res(d);
        for (int i = 0; res.r && i < res.r->noutput; ++i) {
            const RROutput id = res.r->outputs[i];
            output_info_t out(d, res.r, id);
            if (!out.o || out.o->connection != RR_Connected)
                continue;
            crtc_info_t crtc(d, res.r, out.o->crtc);
            if (!crtc.c || crtc.c->width == 0 || crtc.c->height == 0)
                continue;
            bool driven = false;
            for (int k = 0; k < crtc.c->noutput; ++k) driven |= crtc.c->outputs[k] == id;
            if (!driven)
                continue;
            logger_.info("monitor %d at %d, %d", i, crtc.c->x, crtc.c->y);
            logger_.info("monitor %d size %u x %u", i, crtc.c->width, crtc.c->height);
            logger_.info("monitor %d output %lu", i, static_cast<unsigned long>(id));
            const bool primary = id == primary_output;
            monitors_.emplace_back(int32_t(crtc.c->width), int32_t(crtc.c->height), crtc.c->x, crtc.c->y,
                                   primary, int32_t(id), int32_t(out.o->crtc), display_, false,
                                   uint16_t(crtc.c->rotation));
            if (primary)
                primary_ = &monitors_.back();
        }
    }
    if (primary_)
        return;
    logger_.error("no primary monitor among %zu", monitors_.size());
    if (!monitors_.empty()) {
        primary_ = &monitors_.front();
        return;
    }
    int32_t w = 0, h = 0;
    if (!root_geometry(d, w, h) || w == 0 || h == 0)
        logger_.explode("the root window has no size (%d x %d)", w, h);
    logger_.warning("no usable XRandR output: one monitor for the whole screen");
    monitors_.emplace_back(w, h, 0, 0, true, 0, 0, display_, true, uint16_t(1));
    logger_.info("whole screen monitor %d x %d", w, h);
    primary_ = &monitors_.back();
}

void monitor_list_t::sort_by_left_edge() {
    // Equal left edges end in the reverse of their enumeration order.
    monitors_.reverse();
    monitors_.sort([](const monitor_t& a, const monitor_t& b) { return a.rect().x1 < b.rect().x1; });
}

monitor_t* monitor_list_t::find(const string_t& name) {
    if (name.empty())
        return primary_;
    for (monitor_t& m : monitors_)
        if (m.name().equals(name))
            return &m;
    return nullptr;
}

uint32_t monitor_list_t::index_of(const string_t& name) const {
    uint32_t i = 0;
    for (const monitor_t& m : monitors_) {
        if (name.empty() ? m.is_primary() : m.name().equals(name))
            return i;
        ++i;
    }
    return 0;
}

monitor_t* monitor_list_t::at(uint32_t position) {
    if (position == count())
        throw invalid_argument_exception_t(string_t("index"), count());
    if (position > count())
        return nullptr;
    auto it = monitors_.begin();
    std::advance(it, position);
    return &*it;
}

void monitor_list_t::refresh_at(uint32_t position) {
    if (monitor_t* m = at(position))
        m->refresh();
}

rect_t monitor_list_t::bounds() const {
    rect_t b;
    for (const monitor_t& m : monitors_) {
        b.x1 = std::min(b.x1, m.rect().x1);
        b.y1 = std::min(b.y1, m.rect().y1);
        b.x2 = std::max(b.x2, m.rect().x2);
        b.y2 = std::max(b.y2, m.rect().y2);
    }
    return b;
}

monitor_list_t::iterator_t::iterator_t(monitor_list_t& list) : list_(list), at_(list.monitors_.begin()) {}
void monitor_list_t::iterator_t::begin() { at_ = list_.monitors_.begin(); }
bool monitor_list_t::iterator_t::valid() const { return at_ != list_.monitors_.end(); }
bool monitor_list_t::iterator_t::next() {
    if (at_ != list_.monitors_.end())
        ++at_;
    return valid();
}
monitor_t* monitor_list_t::iterator_t::get() const { return valid() ? &*at_ : nullptr; }

}  // namespace base
