#include "frontend/view/display_surface.h"

#include <algorithm>
#include <cmath>

#include "base/errors/exception.h"
#include "base/text/string.h"
#include "base/threads/executor.h"
#include "frontend/view/view_widget.h"
#include "x11/cursor_shape.h"

namespace codec {

display_surface_t::display_surface_t(int32_t render_mode, base::executor_t* gui,
                                     view_widget_t* widget, view_renderer_t* renderer,
                                     uint32_t view_mode)
    : logger_("display_surface"),
      gui_(gui),
      widget_(widget),
      renderer_(renderer),
      view_mode_(view_mode),
      render_mode_(render_mode) {}

display_surface_t::~display_surface_t() {
    if (gui_)
        gui_->cancel(this);
    logger_.info("Display surface destroyed.");
}

void display_surface_t::switch_view_port(int32_t index) {
    if (index != -1 && (index < 0 || uint32_t(index) >= count_))
        throw base::exception_t(
            base::string_t("Could not switch to view port. Index out of bounds."));
    current_ = index;
    layout();
}

uint64_t display_surface_t::widget_hook(uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                                        uint64_t e) {
    return widget_ ? widget_->hook(a, b, c, d, e) : 0;
}

void display_surface_t::set_view_mode(uint32_t mode) {
    view_mode_ = mode;
    layout();
    layout_changed(current_);
}

bool display_surface_t::set_scroll_position(float x, float y) {
    scroll_x_ = x;
    scroll_y_ = y;
    const base::int_pair_t before = scroll_offset_;
    layout();
    return scroll_offset_ != before;
}

bool display_surface_t::set_view_port_count(uint32_t count) {
    if (table_made_)
        logger_.explode("The view-port count is set once (now %u, asked %u).", count_, count);
    if (count > max_view_ports) {
        logger_.error("Refused %u view ports (at most %u).", count, max_view_ports);
        return false;
    }
    count_ = count;
    sizes_.assign(count, base::size_t{});
    scales_.assign(count, {1.0f, 1.0f});
    table_made_ = true;
    return true;
}

bool display_surface_t::set_view_port(uint32_t index, const base::size_t& size) {
    if (index >= count_)
        throw base::exception_t(base::string_t("set: Viewport index out of bounds."));
    if (size.cx <= 0 || size.cy <= 0 || size.cx > max_side || size.cy > max_side) {
        logger_.error("Refused view port %u of %d x %d pixels (sides 1 to %d).", index, size.cx,
                      size.cy, max_side);
        return false;
    }
    sizes_[index] = size;
    layout();
    return true;
}

void display_surface_t::set_view_port_scale(uint32_t index, float x, float y) {
    if (index >= count_)
        throw base::exception_t(base::string_t("Viewport index out of bounds."));
    scales_[index] = {x, y};
}

base::size_t display_surface_t::view_port_size(uint32_t index) const {
    if (index >= count_)
        throw base::exception_t(base::string_t("get: Viewport index out of bounds."));
    return sizes_[index];
}

std::pair<float, float> display_surface_t::view_port_scale(uint32_t index) const {
    if (index >= count_)
        throw base::exception_t(base::string_t("get: Viewport index out of bounds."));
    return scales_[index];
}

base::int_pair_t display_surface_t::scroll_state(bool& horizontal, bool& vertical) const {
    horizontal = scroll_h_;
    vertical = scroll_v_;
    return scroll_offset_;
}

int32_t display_surface_t::shown_index() const {
    return current_ >= 0 && uint32_t(current_) < count_ ? current_ : -1;
}

void display_surface_t::drawable(base::rect_t& out) const {
    base::mutex_guard_t guard(renderer_mutex_);
    out.clear();
    if (renderer_)
        renderer_->drawable_rect(out);
}

namespace {

// Shrinks `s` to fit W x H, one side after the other.
void shrink_into(base::size_t& s, int32_t w, int32_t h) {
    if (s.cx > w && s.cx > 0)
        s.scale_round(double(w) / s.cx);
    if (s.cy > h && s.cy > 0)
        s.scale_round(double(h) / s.cy);
}

}  // namespace

void display_surface_t::layout() {
    scroll_h_ = false;
    scroll_v_ = false;
    const int32_t shown = shown_index();
    if (shown < 0) {
        // Nothing shown: no view-port size to take the rectangle from.
        view_rect_.clear();
        return;
    }
    base::rect_t d;
    drawable(d);
    const int32_t W = d.width();
    const int32_t H = d.height();
    const int32_t w = sizes_[shown].cx;
    const int32_t h = sizes_[shown].cy;

    switch (view_mode_) {
    case view_mode_actual: {
        base::rect_t v = d;
        if (w < W) {
            v.x1 = (W - w) / 2;
            v.x2 = v.x1 + w;
            scroll_offset_.x = 0;
        } else {
            scroll_h_ = true;
            scroll_offset_.x = base::truncate_to_i32(float(w - v.width()) * scroll_x_);
        }
        if (h < H) {
            v.y1 = (H - h) / 2;
            v.y2 = v.y1 + h;
            scroll_offset_.y = 0;
        } else {
            scroll_v_ = true;
            scroll_offset_.y = base::truncate_to_i32(float(h - v.height()) * scroll_y_);
        }
        view_rect_ = v;
        scaled_ = false;
        break;
    }
    case view_mode_fit:
    case view_mode_shrink: {
        base::size_t s = base::size_t::make(w, h);
        if (view_mode_ == view_mode_fit) {
            if (s.cx < W && s.cx > 0)
                s.scale_round(double(W) / s.cx);
            if (s.cy < H && s.cy > 0)
                s.scale_round(double(H) / s.cy);
        }
        shrink_into(s, W, H);
        view_rect_ = base::rect_t::make((W - s.cx) / 2, (H - s.cy) / 2, 0, 0);
        view_rect_.set_size(s);
        scaled_ = w != s.cx;
        break;
    }
    case view_mode_stretch:
        view_rect_ = base::rect_t::make(0, 0, W, H);
        scaled_ = w != W;
        break;
    case view_mode_fixed: break;
    default:
        view_rect_ = base::rect_t::make(0, 0, w, h);
        scaled_ = false;
        break;
    }
}

void display_surface_t::view_rect(base::rect_t& out, bool* scaled) const {
    out = view_rect_;
    if (scaled)
        *scaled = scaled_;
}

view_renderer_t* display_surface_t::renderer() const {
    base::mutex_guard_t guard(renderer_mutex_);
    return renderer_;
}

void display_surface_t::check_index(uint32_t index) const {
    if (index >= count_)
        throw base::exception_t(base::string_t::format("Bad view port index (%i, %i).",
                                                       int32_t(index), int32_t(count_)));
}

bool display_surface_t::map_point(base::int_pair_t& point) const {
    const int32_t shown = shown_index();
    if (shown < 0) {
        point = base::int_pair_t{};
        return false;
    }
    const int32_t w = sizes_[shown].cx;
    const int32_t h = sizes_[shown].cy;
    const base::rect_t v = view_rect_;
    // In double: a point far outside must not overflow on its way to the
    // clamp.
    double x = double(point.x) - v.x1;
    double y = double(point.y) - v.y1;
    if (view_mode_ != view_mode_actual) {
        x = double(w - 1) * x / double(v.width() - 1);
        y = double(h - 1) * y / double(v.height() - 1);
    } else {
        bool scroll_h = false;
        bool scroll_v = false;
        const base::int_pair_t offset = scroll_state(scroll_h, scroll_v);
        if (scroll_h || scroll_v) {
            base::rect_t d;
            drawable(d);
            d.translate(offset);
            if (!scroll_h) {
                d.x1 = 0;
                d.x2 = w;
            }
            if (!scroll_v) {
                d.y1 = 0;
                d.y2 = h;
            }
            x = float(x) / float(v.width()) * float(d.width()) + float(d.x1);
            y = float(y) / float(v.height()) * float(d.height()) + float(d.y1);
        }
    }
    const base::int_pair_t mapped{base::truncate_to_i32(x), base::truncate_to_i32(y)};
    point.x = std::clamp(mapped.x, 0, std::max(w - 1, 0));
    point.y = std::clamp(mapped.y, 0, std::max(h - 1, 0));
    return point == mapped;
}

uint32_t display_surface_t::cursor_flags() const {
    base::mutex_guard_t guard(flags_mutex_);
    return cursor_flags_;
}

void display_surface_t::set_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape) {
    if (shape && shape.get() != remote_cursor_.load().get())
        remote_cursor_.assign(shape.get());
    apply_pointer_cursor();
}

void display_surface_t::set_cursor_flags(uint32_t bits, bool on) {
    {
        base::mutex_guard_t guard(flags_mutex_);
        cursor_flags_ = on ? (cursor_flags_ | bits) : (cursor_flags_ & ~bits);
    }
    if (!default_cursor_.load())
        default_cursor_.assign(new x11::cursor_shape_t(x11::cursor_shape_t::kind_arrow));
    set_cursor(nullptr);
}

void display_surface_t::apply_pointer_cursor() {
    auto apply = [this] {
        const uint32_t flags = cursor_flags();
        const base::ref_ptr_t<x11::cursor_shape_t> chosen =
            (flags & cursor_flags_remote) == cursor_flags_remote ? remote_cursor_.load()
                                                                 : default_cursor_.load();
        view_renderer_t* r = renderer();
        if (chosen && r)
            r->set_pointer_cursor(chosen, flags & 0xA);
        cursor_applied();
    };
    if (gui_)
        gui_->invoke(apply);
    else
        apply();
}

surface_lock_t::surface_lock_t(display_surface_t& surface, uint32_t mode, uint32_t index)
    : surface_(surface), mode_(mode), index_(index), buffer_(surface.lock(mode, index)) {}

surface_lock_t::~surface_lock_t() { surface_.unlock(mode_, index_); }

}  // namespace codec
