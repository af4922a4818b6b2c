#include "frontend/view/view_widget.h"

namespace codec {

gl_context_t::~gl_context_t() = default;

void gl_context_t::draw_texture_parts(uint32_t id, const std::vector<gl_texture_part_t>& parts) {
    for (const gl_texture_part_t& p : parts)
        draw_texture(id, p.x1, p.y1, p.x2, p.y2, p.left, p.top, p.right, p.bottom);
}

void view_renderer_t::present_area(const base::rect_t&) { present(); }

view_renderer_t::~view_renderer_t() = default;
view_widget_t::~view_widget_t() = default;
view_mode_source_t::~view_mode_source_t() = default;

}  // namespace codec
