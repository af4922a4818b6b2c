#include "frontend/view/gl_surface.h"

#include <cmath>
#include <memory>

#include "base/errors/exception.h"
#include "base/text/string.h"
#include "base/time/clock.h"
#include "base/time/timer.h"
#include "frontend/view/view_port.h"
#include "frontend/view/view_widget.h"
#include "x11/cursor_shape.h"

namespace codec {

namespace {

constexpr float background_grey = 0.5f;
constexpr float gradient_bottom_grey = 98.0f / 255.0f;
constexpr float frame_grey = 0.2f;
constexpr int32_t gradient_rows = 100;
// How much of the picture night mode lets through.
constexpr float night_alpha = 0.5f;

view_renderer_t* require(view_renderer_t* renderer, const base::logger_t& logger) {
    if (!renderer)
        throw base::null_pointer_exception_t(logger);
    return renderer;
}

}  // namespace

gl_surface_t::gl_surface_t(base::executor_t* gui, view_widget_t* widget, view_renderer_t* renderer,
                           uint32_t view_mode, const base::clock_source_t* clock)
    : display_surface_t(1, gui, widget, renderer, view_mode),
      gl_renderer_(require(renderer, logger_)),
      clock_(clock) {
    gl_renderer_->set_draw_mode(1);
    pixel_format_ = uint32_t(gl_renderer_->run_with_context(
        [](gl_context_t& gl) -> int64_t { return gl.preferred_pixel_format(); }));
    if (!clock_) {
        // An expiry may still be under way when the timer is destroyed: it
        // reaches the surface only through the shared link, which the
        // destructor cuts after waiting for a tick in progress.
        tick_link_ = std::make_shared<tick_link_t>();
        tick_link_->surface = this;
        timer_ = std::make_unique<base::posix_timer_t>([link = tick_link_] {
            std::lock_guard lock(link->mutex);
            if (link->surface)
                link->surface->tick();
        });
    }
}

gl_surface_t::~gl_surface_t() {
    // No tick may paint into a surface being taken apart.
    if (tick_link_) {
        std::lock_guard lock(tick_link_->mutex);
        tick_link_->surface = nullptr;
    }
    timer_.reset();
    base::mutex_guard_t guard(list_mutex_);
    entries_.clear();
}

int64_t gl_surface_t::now_us() const {
    return clock_ ? clock_->now_us() : int64_t(base::monotonic_us());
}

base::ref_ptr_t<view_port_t> gl_surface_t::view_port(uint32_t index) const {
    if (index >= entries_.size())
        throw base::invalid_argument_exception_t(base::string_t("index"), index);
    return entries_[index]->load();
}

bool gl_surface_t::set_view_port_count(uint32_t count) {
    base::mutex_guard_t guard(list_mutex_);
    if (!entries_.empty())
        logger_.explode("The view-port list is made once (%zu entries, asked %u).", entries_.size(),
                        count);
    if (!display_surface_t::set_view_port_count(count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        entries_.push_back(std::make_unique<base::locked_ref_ptr_t<view_port_t>>());
    return true;
}

bool gl_surface_t::set_view_port(uint32_t index, const base::size_t& size) {
    if (!display_surface_t::set_view_port(index, size))
        return false;
    base::mutex_guard_t guard(list_mutex_);
    if (index >= entries_.size())
        throw base::invalid_argument_exception_t(base::string_t("index"), index);
    base::locked_ref_ptr_t<view_port_t>& entry = *entries_[index];
    const base::ref_ptr_t<view_port_t> existing = entry.load();
    if (existing && existing->size() != size)
        entry.reset();
    if (entry.load())
        return true;
    try {
        entry.assign(new view_port_t(this, index, uint32_t(size.cx), uint32_t(size.cy)));
    } catch (const base::exception_t& e) {
        logger_.error("%s", e.what());
        return false;
    }
    return true;
}

void gl_surface_t::layout() {
    display_surface_t::layout();
    gl_renderer_->run_with_context([this](gl_context_t& gl) -> int64_t {
        base::rect_t d;
        drawable(d);
        gl.set_viewport(d.width(), d.height());
        return 0;
    });
}

void gl_surface_t::set_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape) {
    if (shape) {
        gl_renderer_->run_with_context([this](gl_context_t&) -> int64_t {
            const base::ref_ptr_t<x11::cursor_shape_t> current = remote_cursor();
            if (current && current->renderer())
                current->renderer()->release();
            return 0;
        });
    }
    display_surface_t::set_cursor(shape);
    if (shape) {
        base::mutex_guard_t guard(flag_mutex_);
        cursor_changed_ = true;
    }
}

void gl_surface_t::set_cursor_visible(bool visible) {
    cursor_visible_ = visible;
    if (!timer_)
        return;
    if (visible)
        timer_->start(repaint_period_us);
    else
        timer_->stop();
}

uint32_t gl_surface_t::first_ready_view_port() const {
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i]->load())
            return i;
    }
    return 0;
}

void gl_surface_t::mark_dirty(uint32_t index, uint32_t column, uint32_t row) {
    check_index(index);
    // Blocks beyond the largest picture are clipped away anyway; this keeps
    // the pixel coordinates inside 32 bits.
    constexpr uint32_t max_block = uint32_t(max_side) / 16 + 1;
    if (column > max_block || row > max_block)
        return;
    if (const base::ref_ptr_t<view_port_t> vp = view_port(index)) {
        const int32_t x = int32_t(column) * 16;
        const int32_t y = int32_t(row) * 16;
        vp->mark_dirty(base::rect_t::make(x, y, x + 16, y + 16));
    }
}

uint32_t gl_surface_t::commit(uint32_t index) {
    check_index(index);
    const base::ref_ptr_t<view_port_t> vp = view_port(index);
    return vp ? vp->commit() : 0;
}

int64_t gl_surface_t::update_view_port(uint32_t index) {
    check_index(index);
    update_index_ = index;
    gl_renderer_->run_with_context(gl_work_t(this, &gl_surface_t::update_item));
    return 0;
}

int64_t gl_surface_t::repaint() {
    return gl_renderer_->run_with_context(gl_work_t(this, &gl_surface_t::paint_item));
}

void gl_surface_t::reset_gl_resources() {
    gl_renderer_->run_with_context(gl_work_t(this, &gl_surface_t::reset_item));
}

image_buffer_t gl_surface_t::lock(uint32_t mode, uint32_t index) {
    check_index(index);
    base::ref_ptr_t<view_port_t> vp;
    {
        base::mutex_guard_t guard(list_mutex_);
        vp = view_port(index);
    }
    if (!vp)
        throw base::exception_t(base::string_t("View port not initialized in lock."));
    return vp->buffer(mode);
}

base::int_pair_t gl_surface_t::cursor_position() const {
    return base::int_pair_t{cursor_x_.load(), cursor_y_.load()};
}

void gl_surface_t::set_cursor_position(const base::int_pair_t& point) {
    if (!cursor_visible_)
        return;
    cursor_x_ = point.x;
    cursor_y_ = point.y;
    // No view port shown while the cursor is visible is the owner's fault:
    // the entry lookup raises "index".
    if (!view_port(uint32_t(current_view_port())))
        return;
    if (move_mutex_.try_lock()) {
        if (last_move_ == 0)
            last_move_ = now_us();
        move_mutex_.unlock();
    }
}

void gl_surface_t::tick() {
    int64_t last = 0;
    {
        base::mutex_guard_t guard(move_mutex_);
        last = last_move_;
    }
    if (last != 0 && now_us() - last > repaint_period_us)
        repaint();
}

int64_t gl_surface_t::paint_item(gl_context_t& gl) {
    {
        base::mutex_guard_t guard(move_mutex_);
        last_move_ = 0;
    }
    gl.begin();
    const int32_t current = current_view_port();
    base::ref_ptr_t<view_port_t> vp;
    if (current != -1 && (vp = view_port(uint32_t(current)))) {
        bool full = false;
        {
            base::mutex_guard_t guard(flag_mutex_);
            full = full_redraw_;
        }
        if (full)
            vp->upload(gl, true);
    }
    draw_whole(gl, vp);
    gl_renderer_->present();
    return 0;
}

gl_surface_t::drawn_view_t gl_surface_t::drawn_view(gl_context_t& gl, const view_port_t* vp) const {
    drawn_view_t d;
    drawable(d.drawable);
    view_rect(d.view);
    d.offset = scroll_state(d.scroll_h, d.scroll_v);
    d.mode = view_mode();
    d.index = current_view_port();
    d.generation = gl.target_generation();
    if (vp) {
        d.texture = vp->back_texture();
        d.picture = vp->size();
    }
    return d;
}

void gl_surface_t::draw_whole(gl_context_t& gl, const base::ref_ptr_t<view_port_t>& vp) {
    draw_background(gl);
    cursor_drawn_.clear();
    if (vp) {
        vp->draw(gl);
        if (night_) {
            base::rect_t v;
            view_rect(v);
            base::rect_t d;
            drawable(d);
            const int32_t H = d.height();
            gl_colour_t dark{0, 0, 0, night_alpha};
            gl.set_blend(true);
            gl.fill_quad(dark, dark, dark, dark, v.x1, H - v.y2, v.x2, H - v.y1);
            gl.set_blend(false);
        }
        draw_cursor(gl);
    }
    drawn_ = drawn_view(gl, vp.get());
}

namespace {

// Picture coordinate `c` of a side of `extent` pixels into the drawable,
// through the texture window [t0, t1] shown on [v0, v0 + span).
double picture_to_view(double c, int32_t extent, float t0, float t1, int32_t v0, int32_t span) {
    return double(v0) + (c / double(extent) - double(t0)) / double(t1 - t0) * double(span);
}

// The texture coordinate the whole picture's quad gives drawable
// coordinate `x`: a part drawn with it samples exactly what the whole
// quad would.
float view_to_texture(int32_t x, float t0, float t1, int32_t v0, int32_t span) {
    return float(double(t0) + double(x - v0) / double(span) * double(t1 - t0));
}

}  // namespace

bool gl_surface_t::draw_changed(gl_context_t& gl, view_port_t& vp, base::rect_t& area) {
    // The dark quad goes over whole frames only.
    if (night_)
        return false;
    const base::size_t picture = vp.size();
    const base::rect_t& v = drawn_->view;
    const int32_t H = drawn_->drawable.height();
    if (v.is_empty() || picture.cx <= 0 || picture.cy <= 0)
        return false;
    float left = 0, top = 0, right = 1, bottom = 1;
    vp.texture_window(left, top, right, bottom);
    if (right <= left || bottom <= top)
        return false;
    bool scaled = false;
    base::rect_t unused;
    view_rect(unused, &scaled);
    // A scaled picture filters across one source pixel.
    const int32_t margin = scaled ? 1 : 0;
    vp.dirty_list(vp.display_index()).copy_out(changed_);
    // Too many pieces cost more than one quad.
    constexpr size_t most_parts = 256;
    if (changed_.size() > most_parts)
        return false;
    // The pointer's old place gets the picture back, its new place is
    // drawn over again below.
    std::vector<base::rect_t>& view_rects = changed_;
    const size_t picture_rects = view_rects.size();
    for (size_t i = 0; i < picture_rects; ++i) {
        const base::rect_t& p = view_rects[i];
        const double x1 = picture_to_view(p.x1 - margin, picture.cx, left, right, v.x1, v.width());
        const double x2 = picture_to_view(p.x2 + margin, picture.cx, left, right, v.x1, v.width());
        const double y1 = picture_to_view(p.y1 - margin, picture.cy, top, bottom, v.y1, v.height());
        const double y2 = picture_to_view(p.y2 + margin, picture.cy, top, bottom, v.y1, v.height());
        view_rects[i] = base::rect_t::make(
            base::truncate_to_i32(std::floor(x1)), base::truncate_to_i32(std::floor(y1)),
            base::truncate_to_i32(std::ceil(x2)), base::truncate_to_i32(std::ceil(y2)));
    }
    if (!cursor_drawn_.is_empty())
        view_rects.push_back(cursor_drawn_);
    parts_.clear();
    area.clear();
    int64_t covered = 0;
    for (const base::rect_t& r : view_rects) {
        base::rect_t c;
        if (!base::rect_t::intersect(r, v, &c))
            continue;
        covered += int64_t(c.width()) * c.height();
        area.unite(c);
        gl_texture_part_t part;
        part.x1 = c.x1;
        part.x2 = c.x2;
        part.y1 = H - c.y1;
        part.y2 = H - c.y2;
        part.left = view_to_texture(c.x1, left, right, v.x1, v.width());
        part.right = view_to_texture(c.x2, left, right, v.x1, v.width());
        part.top = view_to_texture(c.y1, top, bottom, v.y1, v.height());
        part.bottom = view_to_texture(c.y2, top, bottom, v.y1, v.height());
        parts_.push_back(part);
    }
    // Most of the view changed: one quad is cheaper.
    if (covered * 4 > int64_t(v.width()) * v.height() * 3)
        return false;
    if (!parts_.empty())
        gl.draw_texture_parts(vp.back_texture(), parts_);
    cursor_drawn_.clear();
    draw_cursor(gl);
    if (!cursor_drawn_.is_empty()) {
        base::rect_t c;
        if (base::rect_t::intersect(cursor_drawn_, v, &c))
            area.unite(c);
    }
    return true;
}

int64_t gl_surface_t::update_item(gl_context_t& gl) {
    {
        base::mutex_guard_t guard(move_mutex_);
        last_move_ = 0;
    }
    gl.begin();
    const uint32_t index = update_index_;
    const base::ref_ptr_t<view_port_t> vp = view_port(index);
    bool full = false;
    if (vp) {
        {
            base::mutex_guard_t guard(flag_mutex_);
            full = full_redraw_;
            full_redraw_ = false;
        }
        vp->upload(gl, full);
    }
    last_partial_ = false;
    if (paused_) {
        // The drawable no longer matches the textures.
        drawn_.reset();
    } else if (vp && int32_t(index) == current_view_port()) {
        base::rect_t area;
        if (!full && drawn_ && *drawn_ == drawn_view(gl, vp.get()) && draw_changed(gl, *vp, area)) {
            last_partial_ = true;
            if (!area.is_empty())
                gl_renderer_->present_area(area);
        } else {
            draw_whole(gl, vp);
            gl_renderer_->present();
        }
    }
    // Another view port's picture is uploaded for later; what the drawable
    // shows stays.
    return vp ? vp->flip_display() : 0;
}

int64_t gl_surface_t::reset_item(gl_context_t& gl) {
    base::mutex_guard_t guard(list_mutex_);
    const base::ref_ptr_t<x11::cursor_shape_t> cursor = remote_cursor();
    if (cursor && cursor->renderer())
        cursor->renderer()->release();
    for (const auto& entry : entries_) {
        if (const base::ref_ptr_t<view_port_t> vp = entry->load())
            vp->rebuild_textures();
    }
    base::mutex_guard_t flags(flag_mutex_);
    full_redraw_ = true;
    cursor_changed_ = true;
    return 0;
}

void gl_surface_t::draw_background(gl_context_t& gl) {
    base::rect_t d;
    drawable(d);
    const int32_t W = d.width();
    const int32_t H = d.height();
    const gl_colour_t grey = gl_colour_t::grey(background_grey);
    const gl_colour_t low = gl_colour_t::grey(gradient_bottom_grey);
    gl.fill_quad(grey, grey, grey, grey, 0, gradient_rows, W, H);
    gl.fill_quad(low, grey, low, grey, 0, 0, W, gradient_rows);
    // A one-pixel frame around the view rectangle, its coordinates taken as
    // they are.
    base::rect_t v;
    view_rect(v);
    const gl_colour_t frame = gl_colour_t::grey(frame_grey);
    gl.fill_quad(frame, frame, frame, frame, v.x1 - 1, v.y1, v.x1, v.y2);
    gl.fill_quad(frame, frame, frame, frame, v.x1, v.y1 - 1, v.x2, v.y1);
    gl.fill_quad(frame, frame, frame, frame, v.x2, v.y1, v.x2 + 1, v.y2);
    gl.fill_quad(frame, frame, frame, frame, v.x1, v.y2, v.x2, v.y2 + 1);
}

void gl_surface_t::draw_cursor(gl_context_t& gl) {
    const int32_t current = current_view_port();
    if (!cursor_visible_ || current == -1)
        return;
    const base::ref_ptr_t<view_port_t> vp = view_port(uint32_t(current));
    if (!vp)
        return;
    const base::ref_ptr_t<x11::cursor_shape_t> shape = remote_cursor();
    if (!shape)
        return;
    bool changed = false;
    {
        base::mutex_guard_t guard(flag_mutex_);
        changed = cursor_changed_;
        cursor_changed_ = false;
    }
    if (!shape->renderer() || changed)
        shape->set_renderer(std::make_unique<cursor_texture_t>(gl_renderer_));

    // In double, saturated at the end: the position comes from the peer's
    // pointer updates and may lie anywhere.
    const base::int_pair_t pos = cursor_position();
    const auto [hot_x, hot_y] = shape->hotspot();
    const base::size_t size = shape->size();
    double x1 = double(pos.x) - hot_x, y1 = double(pos.y) - hot_y;
    double x2 = x1 + size.cx, y2 = y1 + size.cy;
    base::rect_t v;
    view_rect(v);
    if (view_mode() != view_mode_actual) {
        const base::size_t picture = vp->size();
        auto scale = [](double c, int32_t extent, int32_t picture_extent, int32_t origin) {
            return std::trunc(float(c) * float(extent) / float(picture_extent) + float(origin));
        };
        x1 = scale(x1, v.width(), picture.cx, v.x1);
        x2 = scale(x2, v.width(), picture.cx, v.x1);
        y1 = scale(y1, v.height(), picture.cy, v.y1);
        y2 = scale(y2, v.height(), picture.cy, v.y1);
    } else {
        bool scroll_h = false;
        bool scroll_v = false;
        const base::int_pair_t offset = scroll_state(scroll_h, scroll_v);
        const double dx = scroll_h ? -offset.x : v.x1;
        const double dy = scroll_v ? -offset.y : v.y1;
        x1 += dx;
        x2 += dx;
        y1 += dy;
        y2 += dy;
    }
    base::rect_t d;
    drawable(d);
    const double H = d.height();
    cursor_drawn_ = base::rect_t::make(base::truncate_to_i32(std::floor(std::min(x1, x2))),
                                       base::truncate_to_i32(std::floor(std::min(y1, y2))),
                                       base::truncate_to_i32(std::ceil(std::max(x1, x2))),
                                       base::truncate_to_i32(std::ceil(std::max(y1, y2))));
    const base::rect_t r =
        base::rect_t::make(base::truncate_to_i32(x1), base::truncate_to_i32(H - y1),
                           base::truncate_to_i32(x2), base::truncate_to_i32(H - y2));
    v.y1 = int32_t(H) - v.y1;
    v.y2 = int32_t(H) - v.y2;
    shape->draw(r, v);
}

}  // namespace codec
