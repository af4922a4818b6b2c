#include "x11/monitors.h"

#include <algorithm>

#include "base/errors/exception.h"
#include "base/time/time_format.h"
#include "x11/layer.h"

namespace base {

monitor_t::monitor_t()
    : randr_(x11::is_initialised() ? x11::xlib_randr_source(x11::display()) : nullptr) {}

monitor_t::monitor_t(int32_t width, int32_t height, int32_t x, int32_t y, bool primary,
                     int32_t output, int32_t crtc, const randr_ptr_t& randr, bool whole_screen,
                     uint16_t rotation, const clock_source_t* clock)
    : rect_(rect_t::make(x, y, x + width, y + height)),
      primary_(primary),
      output_(output),
      name_(string_t::format("crtc_%i", output)),
      crtc_(crtc),
      randr_(randr),
      clock_(clock),
      rotation_(rotation),
      whole_screen_(whole_screen) {}

monitor_t::monitor_t(const monitor_t& other)
    : rect_(other.rect_),
      primary_(other.primary_),
      output_(other.output_),
      name_(other.name_),
      crtc_(other.crtc_),
      randr_(other.randr_),
      clock_(other.clock_),
      rotation_(other.rotation_),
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

bool monitor_t::set_best_mode(const size_t& size, bool* fitted) {
    if (fitted)
        *fitted = false;
    if (!randr_ || whole_screen_)
        return false;
    std::vector<unsigned long> outputs;
    std::vector<x11::randr_mode_t> modes;
    x11::randr_output_t output;
    x11::randr_crtc_t crtc;
    if (!randr_->screen(outputs, modes) ||
        !randr_->output(static_cast<unsigned long>(output_), output) ||
        !randr_->crtc(static_cast<unsigned long>(crtc_), crtc))
        return false;
    // The largest mode of the screen that fits; the first of equal area.
    const x11::randr_mode_t* best = nullptr;
    uint32_t best_area = 0;
    for (const x11::randr_mode_t& m : modes) {
        const uint32_t area = m.width * m.height;
        if (int64_t(m.width) <= size.cx && int64_t(m.height) <= size.cy && area > best_area) {
            best = &m;
            best_area = area;
        }
    }
    if (best) {
        if (saved_mode_ == 0)
            saved_mode_ = crtc.mode;
        randr_->set_crtc_mode(static_cast<unsigned long>(crtc_), best->id);
        if (fitted)
            *fitted = true;
    }
    return true;
}

void monitor_t::restore_mode() {
    if (saved_mode_ == 0 || !randr_)
        return;
    x11::randr_crtc_t crtc;
    if (!randr_->crtc(static_cast<unsigned long>(crtc_), crtc))
        return;
    randr_->set_crtc_mode(static_cast<unsigned long>(crtc_), saved_mode_);
}

bool monitor_t::refresh() {
    const int64_t now = clock_ ? clock_->now_us() / 1000 : int64_t(monotonic_ms());
    if (last_refresh_ms_ != 0 && now - last_refresh_ms_ < 1000)
        return false;
    last_refresh_ms_ = now;
    if (!randr_)
        return false;
    if (whole_screen_) {
        int32_t w = 0, h = 0;
        if (!randr_->root_size(w, h) || w == 0 || h == 0)
            return false;
        rect_ = rect_t::make(0, 0, w, h);
        return true;
    }
    std::vector<unsigned long> outputs;
    std::vector<x11::randr_mode_t> modes;
    x11::randr_crtc_t crtc;
    if (!randr_->screen(outputs, modes) || !randr_->crtc(static_cast<unsigned long>(crtc_), crtc))
        return false;
    // A CRTC switched off keeps the old rectangle.
    if (!crtc.outputs.empty() && crtc.width && crtc.height)
        rect_ = rect_t::make(crtc.x, crtc.y, crtc.x + int32_t(crtc.width),
                             crtc.y + int32_t(crtc.height));
    return true;
}

// ---- the list ----

monitor_list_t::monitor_list_t(const x11_display_ptr_t& display)
    : monitor_list_t(x11::xlib_randr_source(display)) {}

monitor_list_t::monitor_list_t(const monitor_t::randr_ptr_t& randr, const clock_source_t* clock)
    : randr_(randr), clock_(clock) {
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
    const unsigned long primary_output = randr_->primary_output();
    std::vector<unsigned long> outputs;
    std::vector<x11::randr_mode_t> modes;
    if (randr_->screen(outputs, modes)) {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            x11::randr_output_t out;
            if (!randr_->output(outputs[i], out) || !out.connected)
                continue;
            x11::randr_crtc_t crtc;
            if (!randr_->crtc(out.crtc, crtc) || crtc.width == 0 || crtc.height == 0)
                continue;
            if (std::find(crtc.outputs.begin(), crtc.outputs.end(), outputs[i]) ==
                crtc.outputs.end())
                continue;
            logger_.info("monitor %zu at %d, %d", i, crtc.x, crtc.y);
            logger_.info("monitor %zu size %u x %u", i, crtc.width, crtc.height);
            logger_.info("monitor %zu output %lu", i, outputs[i]);
            const bool primary = outputs[i] == primary_output;
            monitors_.emplace_back(int32_t(crtc.width), int32_t(crtc.height), crtc.x, crtc.y,
                                   primary, int32_t(outputs[i]), int32_t(out.crtc), randr_, false,
                                   crtc.rotation, clock_);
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
    if (!randr_->root_size(w, h) || w == 0 || h == 0)
        logger_.explode("the root window has no size (%d x %d)", w, h);
    logger_.warning("no usable XRandR output: one monitor for the whole screen");
    monitors_.emplace_back(w, h, 0, 0, true, 0, 0, randr_, true, uint16_t(1), clock_);
    logger_.info("whole screen monitor %d x %d", w, h);
    primary_ = &monitors_.back();
}

void monitor_list_t::sort_by_left_edge() {
    // Equal left edges end in the reverse of their enumeration order.
    monitors_.reverse();
    monitors_.sort(
        [](const monitor_t& a, const monitor_t& b) { return a.rect().x1 < b.rect().x1; });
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

monitor_list_t::iterator_t::iterator_t(monitor_list_t& list)
    : list_(list), at_(list.monitors_.begin()) {}
void monitor_list_t::iterator_t::begin() { at_ = list_.monitors_.begin(); }
bool monitor_list_t::iterator_t::valid() const { return at_ != list_.monitors_.end(); }
bool monitor_list_t::iterator_t::next() {
    if (at_ != list_.monitors_.end())
        ++at_;
    return valid();
}
monitor_t* monitor_list_t::iterator_t::get() const { return valid() ? &*at_ : nullptr; }

}  // namespace base
