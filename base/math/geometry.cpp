#include "base/math/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace base {

int32_t truncate_to_i32(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

namespace {

// Single-precision product as the callers expect, then saturating
// truncation.
int32_t mul_f(int32_t v, float f) { return truncate_to_i32(float(v) * f); }

}  // namespace

// ---- int_pair_t ----

int_pair_t int_pair_t::make(int32_t x, int32_t y) { return int_pair_t{x, y}; }

void int_pair_t::clear() { x = y = 0; }

void int_pair_t::scale(float f) {
    x = mul_f(x, f);
    y = mul_f(y, f);
}

void int_pair_t::divide(float f) {
    x = truncate_to_i32(float(x) / f);
    y = truncate_to_i32(float(y) / f);
}

int32_t int_pair_t::distance(const int_pair_t& other) const {
    double dx = double(other.x) - double(x);
    double dy = double(other.y) - double(y);
    return truncate_to_i32(std::sqrt(dx * dx + dy * dy) + 0.5);
}

int_pair_t int_pair_t::negate() const { return int_pair_t{-x, -y}; }
int_pair_t int_pair_t::minus(const int_pair_t& o) const { return int_pair_t{x - o.x, y - o.y}; }
int_pair_t int_pair_t::plus(const int_pair_t& o) const { return int_pair_t{x + o.x, y + o.y}; }

void int_pair_t::subtract(const int_pair_t& o) {
    x -= o.x;
    y -= o.y;
}

void int_pair_t::add(const int_pair_t& o) {
    x += o.x;
    y += o.y;
}

// ---- size_t ----

size_t size_t::make(int32_t width, int32_t height) { return size_t{width, height}; }

void size_t::clear() { cx = cy = 0; }
void size_t::set(int32_t both) { cx = cy = both; }

void size_t::scale_round(double f) {
    cx = truncate_to_i32(double(cx) * f + 0.5);
    cy = truncate_to_i32(double(cy) * f + 0.5);
}

void size_t::scale_xy(float fx, float fy) {
    cx = mul_f(cx, fx);
    cy = mul_f(cy, fy);
}

// ---- rect_t ----

rect_t rect_t::make(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return rect_t{x1, y1, x2, y2};
}

rect_t rect_t::from_size(const size_t& s) { return rect_t{0, 0, s.cx, s.cy}; }

rect_t rect_t::from_point_size(const int_pair_t& p, const size_t& s) {
    return rect_t{p.x, p.y, p.x + s.cx, p.y + s.cy};
}

bool rect_t::intersect(const rect_t& a, const rect_t& b, rect_t* out) {
    if (a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2) {
        if (out)
            *out = rect_t{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
                          std::min(a.y2, b.y2)};
        return true;
    }
    if (out)
        out->clear();
    return false;
}

void rect_t::clear() { x1 = y1 = x2 = y2 = 0; }
int32_t rect_t::width() const { return std::abs(x2 - x1); }
int32_t rect_t::height() const { return std::abs(y2 - y1); }
size_t rect_t::size() const { return size_t{width(), height()}; }
int_pair_t rect_t::center() const { return int_pair_t{x1 + width() / 2, y1 + height() / 2}; }

bool rect_t::contains_point(const int_pair_t& p) const {
    return x1 <= p.x && p.x < x2 && y1 <= p.y && p.y < y2;
}

bool rect_t::contains_rect(const rect_t& o) const {
    return contains_point(int_pair_t{o.x1, o.y1}) && contains_point(int_pair_t{o.x2 - 1, o.y2 - 1});
}

int_pair_t rect_t::clamp_point(const int_pair_t& p) const {
    return int_pair_t{std::min(x2, std::max(x1, p.x)), std::min(y2, std::max(y1, p.y))};
}

void rect_t::unite(const rect_t& o) {
    if (!is_set()) {
        *this = o;
        return;
    }
    int32_t nx1 = std::min({x1, x2, o.x1, o.x2});
    int32_t nx2 = std::max({x1, x2, o.x1, o.x2});
    int32_t ny1 = std::min({y1, y2, o.y1, o.y2});
    int32_t ny2 = std::max({y1, y2, o.y1, o.y2});
    *this = rect_t{nx1, ny1, nx2, ny2};
}

bool rect_t::equals(const rect_t& o) const {
    return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2;
}

void rect_t::translate(int32_t dx, int32_t dy) {
    x1 += dx;
    x2 += dx;
    y1 += dy;
    y2 += dy;
}

void rect_t::translate(const int_pair_t& d) { translate(d.x, d.y); }

void rect_t::to_origin() {
    x2 -= x1;
    y2 -= y1;
    x1 = y1 = 0;
}

void rect_t::move_to(int32_t x, int32_t y) {
    int32_t w = width();
    int32_t h = height();
    x1 = x;
    y1 = y;
    x2 = x + w;
    y2 = y + h;
}

void rect_t::move_to(const int_pair_t& p) { move_to(p.x, p.y); }

void rect_t::set_size(int32_t w, int32_t h) {
    x2 = x1 + w;
    y2 = y1 + h;
}

void rect_t::set_size(const size_t& s) { set_size(s.cx, s.cy); }

void rect_t::grow(int32_t dx, int32_t dy) {
    x2 += dx;
    y2 += dy;
}

void rect_t::grow(int32_t d) { grow(d, d); }

void rect_t::inflate(int32_t l, int32_t t, int32_t r, int32_t b) {
    x1 -= l;
    y1 -= t;
    x2 += r;
    y2 += b;
}

void rect_t::inflate(int32_t dx, int32_t dy) { inflate(dx, dy, dx, dy); }
void rect_t::inflate(int32_t d) { inflate(d, d, d, d); }

void rect_t::scale(float f) {
    x1 = mul_f(x1, f);
    y1 = mul_f(y1, f);
    x2 = mul_f(x2, f);
    y2 = mul_f(y2, f);
}

void rect_t::transpose() { *this = rect_t{y1, x1, y2, x2}; }

int_pair_t rect_t::anchor(uint32_t flags) const {
    int_pair_t p;
    switch (flags & 7u) {
    case anchor_left: p.x = x1; break;
    case anchor_center: p.x = (x1 + x2) / 2; break;
    case anchor_right: p.x = x2; break;
    default: break;
    }
    switch (flags & 0x38u) {
    case anchor_top: p.y = y1; break;
    case anchor_middle: p.y = (y1 + y2) / 2; break;
    case anchor_bottom: p.y = y2; break;
    default: break;
    }
    return p;
}

void rect_t::align(int32_t px, int32_t py, uint32_t flags) {
    int32_t w = width();
    int32_t h = height();
    switch (flags & 7u) {
    case anchor_center:
        x1 = px - w / 2;
        x2 = px + (w - w / 2);
        break;
    case anchor_right:
        x1 = px - w;
        x2 = px;
        break;
    case anchor_left:
        x1 = px;
        x2 = px + w;
        break;
    default: x2 = x1 + w; break;
    }
    switch (flags & 0x38u) {
    case anchor_middle:
        y1 = py - h / 2;
        y2 = py + (h - h / 2);
        break;
    case anchor_bottom:
        y1 = py - h;
        y2 = py;
        break;
    case anchor_top:
        y1 = py;
        y2 = py + h;
        break;
    default: y2 = y1 + h; break;
    }
}

void rect_t::align(const int_pair_t& p, uint32_t flags) { align(p.x, p.y, flags); }

void rect_t::center_on(const int_pair_t& p) {
    center_x_on(p.x);
    center_y_on(p.y);
}

void rect_t::center_x_on(int32_t px) {
    int32_t w = width();
    x1 = px - w / 2;
    x2 = x1 + w;
}

void rect_t::center_y_on(int32_t py) {
    int32_t h = height();
    y1 = py - h / 2;
    y2 = y1 + h;
}

}  // namespace base
