#include "frontend/view/view_port.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/errors/exception.h"
#include "base/text/string.h"
#include "frontend/view/gl_surface.h"
#include "frontend/view/view_widget.h"

namespace codec {

void dirty_list_t::add(const base::rect_t& rect, int32_t width, int32_t height) {
    base::rect_t r = rect;
    r.x1 = std::max(r.x1, 0);
    r.y1 = std::max(r.y1, 0);
    r.x2 = std::min(r.x2, width);
    r.y2 = std::min(r.y2, height);
    if (r.is_empty())
        return;
    base::mutex_guard_t guard(mutex_);
    ++change_count_;
    const size_t oldest = rects_.size() > look_back ? rects_.size() - look_back : 0;
    for (size_t i = rects_.size(); i > oldest; --i) {
        base::rect_t& old = rects_[i - 1];
        if (old.x2 == r.x1 && old.y1 == r.y1 && old.y2 == r.y2) {
            old.x2 = r.x2;
            return;
        }
    }
    rects_.push_back(r);
}

void dirty_list_t::clear() {
    base::mutex_guard_t guard(mutex_);
    rects_.clear();
    change_count_ = 0;
}

bool dirty_list_t::is_empty() const {
    base::mutex_guard_t guard(mutex_);
    return rects_.empty();
}

std::vector<base::rect_t> dirty_list_t::copy_out() const {
    base::mutex_guard_t guard(mutex_);
    return rects_;
}

void dirty_list_t::copy_out(std::vector<base::rect_t>& out) const {
    base::mutex_guard_t guard(mutex_);
    out.assign(rects_.begin(), rects_.end());
}

uint32_t dirty_list_t::change_count() const {
    base::mutex_guard_t guard(mutex_);
    return change_count_;
}

void dirty_list_t::sync(uint32_t index) {
    surface_lock_t write(*surface_, 1, index);
    surface_lock_t previous(*surface_, 0, index);
    for (const base::rect_t& r : copy_out())
        image_buffer_t::copy_rect(previous.buffer(), write.buffer(), r);
}

view_port_t::view_port_t(gl_surface_t* surface, uint32_t index, uint32_t width, uint32_t height)
    : logger_("view_port"), surface_(surface), index_(index), width_(width), height_(height) {
    // Buffers first: a failed allocation then leaves no texture behind.
    // Both buffers start black: a paint before the first picture must not
    // show (or hand GL) whatever the heap held, and the pages are in place
    // before the first commit copies into them.
    for (slot_t& slot : slots_) {
        slot.image = image_buffer_t(width, height, surface->pixel_format());
        std::memset(slot.image.pixels(), 0, size_t(height) * size_t(slot.image.stride()));
        slot.dirty = std::make_unique<dirty_list_t>(surface);
    }
    rebuild_textures();
    logger_.info("View port %u created: %u x %u, %s.", index, width, height,
                 pixel_format_name(surface->pixel_format()));
}

view_port_t::~view_port_t() {
    try {
        delete_texture();
    } catch (const std::exception& e) {
        logger_.error("Could not delete the back texture: %s", e.what());
    }
    logger_.info("View port %u destroyed.", index_);
}

void view_port_t::delete_texture() {
    if (texture_ == 0)
        return;
    surface_->renderer()->run_with_context([this](gl_context_t& gl) -> int64_t {
        gl.delete_texture(texture_);
        texture_ = 0;
        return 0;
    });
}

void view_port_t::rebuild_textures() {
    delete_texture();
    surface_->renderer()->run_with_context([this](gl_context_t& gl) -> int64_t {
        const uint32_t id = gl.create_texture(width_, height_);
        if (id == 0)
            throw base::exception_t(base::string_t("Could not create back texture."));
        texture_ = id;
        texture_filled_ = false;
        logger_.info("Back texture of %u x %u created.", width_, height_);
        return 0;
    });
}

image_buffer_t view_port_t::buffer(uint32_t mode) const {
    return slots_[mode == 1 ? write_ : 1 - write_].image;
}

void view_port_t::mark_dirty(const base::rect_t& rect) {
    slot_t& slot = slots_[write_];
    if (!slot.started.exchange(true))
        slot.dirty->clear();
    slot.dirty->add(rect, int32_t(width_), int32_t(height_));
}

uint32_t view_port_t::commit() {
    slots_[write_].dirty->sync(index_);
    write_ = 1 - write_;
    return write_;
}

void view_port_t::upload(gl_context_t& gl, bool full) {
    slot_t& slot = slots_[display_];
    // A new texture holds nothing yet: the picture goes up whole once,
    // whatever the surface's flag says (a view port made for a new size
    // after the first update would otherwise show undefined texels).
    if (full || !texture_filled_) {
        const std::vector<base::rect_t> whole{
            base::rect_t::make(0, 0, int32_t(slot.image.width()), int32_t(slot.image.height()))};
        gl.upload_rects(texture_, width_, height_, whole, slot.image);
    } else if (!slot.dirty->is_empty()) {
        gl.upload_rects(texture_, width_, height_, slot.dirty->copy_out(), slot.image);
    }
    slot.started = false;
    texture_filled_ = true;
}

void view_port_t::texture_window(float& left, float& top, float& right, float& bottom) const {
    left = 0, top = 0, right = 1, bottom = 1;
    bool scroll_h = false;
    bool scroll_v = false;
    const base::int_pair_t offset = surface_->scroll_state(scroll_h, scroll_v);
    if (!scroll_h && !scroll_v)
        return;
    base::rect_t s;
    surface_->renderer()->drawable_rect(s);
    s.translate(offset);
    if (scroll_h) {
        left = float(s.x1) / float(width_);
        right = float(s.x2) / float(width_);
    }
    if (scroll_v) {
        top = float(s.y1) / float(height_);
        bottom = float(s.y2) / float(height_);
    }
}

void view_port_t::draw(gl_context_t& gl) {
    base::rect_t v;
    surface_->view_rect(v);
    base::rect_t d;
    surface_->renderer()->drawable_rect(d);
    const int32_t H = d.height();
    float left = 0, top = 0, right = 1, bottom = 1;
    texture_window(left, top, right, bottom);
    gl.draw_texture(texture_, v.x1, H - v.y1, v.x2, H - v.y2, left, top, right, bottom);
}

uint32_t view_port_t::flip_display() {
    display_ = 1 - display_;
    return display_;
}

base::size_t view_port_t::size() const {
    return base::size_t::make(int32_t(width_), int32_t(height_));
}

cursor_texture_t::cursor_texture_t(view_renderer_t* renderer) : renderer_(renderer) {}

cursor_texture_t::~cursor_texture_t() {
    try {
        renderer_->run_with_context(gl_work_t(this, &cursor_texture_t::release_item));
    } catch (const std::exception&) {
        // Nothing to report to: the shape is going away with its texture.
    }
}

bool cursor_texture_t::draw(const image_buffer_t& image, const base::rect_t& target,
                            const base::rect_t& clip) {
    base::mutex_guard_t guard(mutex_);
    image_ = &image;
    target_ = &target;
    clip_ = &clip;
    return renderer_->run_with_context(gl_work_t(this, &cursor_texture_t::draw_item)) != 0;
}

int64_t cursor_texture_t::draw_item(gl_context_t& gl) {
    if (released_)
        return 0;
    // Blending and scissoring are the context's state: never leave them on.
    struct restore_t {
        gl_context_t& gl;
        ~restore_t() {
            gl.set_scissor_test(false);
            gl.set_blend(false);
        }
    } restore{gl};
    gl.set_blend(true);
    if (texture_ == 0) {
        const uint32_t id = gl.create_texture(image_->width(), image_->height());
        if (id == 0)
            throw base::exception_t(base::string_t("Error creating texture."));
        texture_ = id;
        const std::vector<base::rect_t> whole{
            base::rect_t::make(0, 0, int32_t(image_->width()), int32_t(image_->height()))};
        gl.upload_rects(texture_, image_->width(), image_->height(), whole, *image_);
    }
    const base::rect_t& v = *clip_;
    gl.set_scissor(std::min(v.x1, v.x2), std::min(v.y1, v.y2), std::abs(v.x2 - v.x1),
                   std::abs(v.y2 - v.y1));
    gl.set_scissor_test(true);
    const base::rect_t& r = *target_;
    gl.draw_texture(texture_, r.x1, r.y1, r.x2, r.y2, 0, 0, 1, 1);
    return 1;
}

void cursor_texture_t::release() {
    base::mutex_guard_t guard(mutex_);
    renderer_->run_with_context(gl_work_t(this, &cursor_texture_t::release_item));
}

int64_t cursor_texture_t::release_item(gl_context_t& gl) {
    if (texture_ != 0)
        gl.delete_texture(texture_);
    texture_ = 0;
    released_ = true;
    return 0;
}

}  // namespace codec
