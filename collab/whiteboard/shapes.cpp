#include "collab/whiteboard/shapes.h"

#include <algorithm>
#include <cmath>

namespace collab {
namespace {

struct vec_t {
    float x, y;
};

vec_t vec(wb_point_t p) { return {float(p.x), float(p.y)}; }

float distance(vec_t a, vec_t b) {
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
}

float side(vec_t u, vec_t v, vec_t p) { return signed_distance(u.x, u.y, v.x, v.y, p.x, p.y); }

// Strictly inside the quadrilateral A, C, D, B (corners in drawing order).
bool in_quad(vec_t a, vec_t b, vec_t c, vec_t d, vec_t p) {
    return side(b, a, p) < 0 && side(a, c, p) < 0 && side(c, d, p) < 0 && side(d, b, p) < 0;
}

bool arrow_hit(wb_point_t start, wb_point_t end, wb_point_t point) {
    const vec_t s = vec(start), e = vec(end), p = vec(point);
    const vec_t m = {0.5f * (s.x + e.x), 0.5f * (s.y + e.y)};
    const float length = distance(s, e);
    // 4 ln(L) is not positive for L <= 1: the outline has no inside (and
    // ln(0) would make the corners NaN).
    if (!(length > 1.0f))
        return false;
    const float k = 4.0f * std::log(length);
    const float ox = (e.x - s.x) / length * k, oy = (e.y - s.y) / length * k;
    const vec_t a = {s.x + oy, s.y - ox}, c = {m.x + oy, m.y - ox}, d = {m.x - oy, m.y + ox},
                b = {s.x - oy, s.y + ox};
    if (in_quad(a, b, c, d, p))
        return true;
    const vec_t e1 = {m.x + 2 * oy, m.y - 2 * ox}, f1 = {m.x - 2 * oy, m.y + 2 * ox};
    return side(e1, e, p) < 0 && side(e, f1, p) < 0 && side(f1, e1, p) < 0;
}

bool rectangle_hit(wb_point_t s, wb_point_t e, wb_point_t p) {
    return std::min(s.x, e.x) <= p.x && p.x < std::max(s.x, e.x) && std::min(s.y, e.y) <= p.y &&
           p.y < std::max(s.y, e.y);
}

}  // namespace

whiteboard_canvas_t::~whiteboard_canvas_t() = default;
whiteboard_shape_t::~whiteboard_shape_t() = default;

uint32_t canvas_colour(const base::color_t& c) {
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

float signed_distance(float ux, float uy, float vx, float vy, float px, float py) {
    const float dx = vx - ux, dy = vy - uy;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A degenerate edge has no side: NaN fails every comparison, so a band
    // without area is never hit.
    if (length == 0.0f)
        return std::nanf("");
    return ((px - ux) * dy - (py - uy) * dx) / length;
}

bool in_band(wb_point_t p0, wb_point_t p1, float h, wb_point_t point) {
    const vec_t s = vec(p0), e = vec(p1);
    float dx = e.x - s.x, dy = e.y - s.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 1.0f) {
        dx /= length;
        dy /= length;
    }
    dx *= h;
    dy *= h;
    const vec_t a = {s.x + dy, s.y - dx}, b = {s.x - dy, s.y + dx}, c = {e.x + dy, e.y - dx},
                d = {e.x - dy, e.y + dx};
    return in_quad(a, b, c, d, vec(point));
}

free_hand_shape_t::free_hand_shape_t(wb_point_t p, const base::color_t& colour)
    : whiteboard_shape_t(colour), points_{p} {}

void free_hand_shape_t::extend(wb_point_t p) {
    if (points_.size() < max_points)
        points_.push_back(p);
}

void free_hand_shape_t::draw(whiteboard_canvas_t& canvas) const {
    // A pointer resting in place repeats its position: nothing to draw.
    for (size_t i = 1; i < points_.size(); ++i)
        if (!(points_[i - 1] == points_[i]))
            canvas.draw_line(points_[i - 1], points_[i], word(), width);
}

bool free_hand_shape_t::hit_test(wb_point_t p) const {
    for (size_t i = 1; i < points_.size(); ++i)
        if (in_band(points_[i - 1], points_[i], 5.0f + width, p))
            return true;
    return false;
}

void line_shape_t::draw(whiteboard_canvas_t& canvas) const {
    canvas.draw_line(start_, end_, word(), width);
}

bool line_shape_t::hit_test(wb_point_t p) const { return in_band(start_, end_, width, p); }

void rectangle_shape_t::draw(whiteboard_canvas_t& canvas) const {
    canvas.draw_rectangle(start_, end_, word());
}

bool rectangle_shape_t::hit_test(wb_point_t p) const { return rectangle_hit(start_, end_, p); }

void filled_rectangle_shape_t::draw(whiteboard_canvas_t& canvas) const {
    canvas.fill_rectangle(start_, end_, word());
}

bool filled_rectangle_shape_t::hit_test(wb_point_t p) const {
    return rectangle_hit(start_, end_, p);
}

void arrow_shape_t::draw(whiteboard_canvas_t& canvas) const {
    canvas.draw_arrow(start_, end_, word());
}

bool arrow_shape_t::hit_test(wb_point_t p) const { return arrow_hit(start_, end_, p); }

void filled_arrow_shape_t::draw(whiteboard_canvas_t& canvas) const {
    canvas.fill_arrow(start_, end_, word());
}

bool filled_arrow_shape_t::hit_test(wb_point_t p) const { return arrow_hit(start_, end_, p); }

void circle_base_t::extend(wb_point_t p) {
    // Halved in float and truncated towards zero: (-5, -3) from the origin
    // gives (-2, -1).
    centre_ = {int32_t((float(anchor_.x) + float(p.x)) / 2.0f),
               int32_t((float(anchor_.y) + float(p.y)) / 2.0f)};
    edge_ = p;
}

float circle_base_t::radius() const { return distance(vec(centre_), vec(edge_)); }

bool circle_base_t::hit_test(wb_point_t p) const {
    return distance(vec(centre_), vec(p)) <= radius();
}

void circle_shape_t::draw(whiteboard_canvas_t& canvas) const {
    const float r = radius();
    canvas.draw_circle(centre_, word(), r, r);
}

void filled_circle_shape_t::draw(whiteboard_canvas_t& canvas) const {
    const float r = radius();
    canvas.fill_circle(centre_, word(), r, r);
}

std::unique_ptr<whiteboard_shape_t> make_shape(uint32_t tool, wb_point_t p,
                                               const base::color_t& colour) {
    switch (tool) {
    case 1: return std::make_unique<free_hand_shape_t>(p, colour);
    case 2: return std::make_unique<line_shape_t>(p, colour);
    case 3: return std::make_unique<rectangle_shape_t>(p, colour);
    case 4: return std::make_unique<filled_rectangle_shape_t>(p, colour);
    case 5: return std::make_unique<circle_shape_t>(p, colour);
    case 6: return std::make_unique<filled_circle_shape_t>(p, colour);
    case 7: return std::make_unique<arrow_shape_t>(p, colour);
    case 8: return std::make_unique<filled_arrow_shape_t>(p, colour);
    default: return nullptr;
    }
}

}  // namespace collab
