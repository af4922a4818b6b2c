#include "base/math/dpi.h"

namespace base {

namespace {

constexpr int32_t reference_dpi = 96;

int32_t mul(int32_t v, float f) { return truncate_to_i32(float(v) * f); }
int32_t div(int32_t v, float f) { return truncate_to_i32(float(v) / f); }

}  // namespace

int32_t default_dpi() { return reference_dpi; }

dpi_t::dpi_t() : x_source_(&x_), y_source_(&y_) {}

dpi_t::dpi_t(int32_t x, int32_t y) : x_source_(&x_), y_source_(&y_), x_(x), y_(y) {}

dpi_t::dpi_t(const dpi_t& other) : x_source_(&x_), y_source_(&y_), x_(other.x_), y_(other.y_) {}

dpi_t& dpi_t::operator=(const dpi_t& other) {
    x_ = other.x_;
    y_ = other.y_;
    return *this;
}

dpi_t::~dpi_t() = default;

void dpi_t::redirect(const int32_t* x_source, const int32_t* y_source) {
    x_source_ = x_source ? x_source : &x_;
    y_source_ = y_source ? y_source : &y_;
}

void dpi_t::set(int32_t x, int32_t y) {
    x_ = x;
    y_ = y;
}

void dpi_t::reset() { x_ = y_ = reference_dpi; }

bool dpi_t::is_default() const { return x_ == reference_dpi && y_ == reference_dpi; }

float dpi_t::x_factor() const { return float(*x_source_) / float(reference_dpi); }
float dpi_t::y_factor() const { return float(*y_source_) / float(reference_dpi); }
scale_factors_t dpi_t::factors() const { return scale_factors_t{x_factor(), y_factor()}; }

scale_factors_t dpi_t::ratio(const dpi_t& other) const {
    return scale_factors_t{float(*x_source_) / float(*other.x_source_),
                           float(*y_source_) / float(*other.y_source_)};
}

int_pair_t dpi_t::scale(const int_pair_t& p) const { return scale_by(p, factors()); }
size_t dpi_t::scale(const size_t& s) const { return scale_by(s, factors()); }
rect_t dpi_t::scale(const rect_t& r) const { return scale_by(r, factors()); }
int_pair_t dpi_t::unscale(const int_pair_t& p) const { return unscale_by(p, factors()); }
size_t dpi_t::unscale(const size_t& s) const { return unscale_by(s, factors()); }
rect_t dpi_t::unscale(const rect_t& r) const { return unscale_by(r, factors()); }

void dpi_t::scale_in_place(int_pair_t& p) const { p = scale(p); }
void dpi_t::scale_in_place(size_t& s) const { s = scale(s); }
void dpi_t::scale_in_place(rect_t& r) const { r = scale(r); }
void dpi_t::unscale_in_place(int_pair_t& p) const { p = unscale(p); }
void dpi_t::unscale_in_place(size_t& s) const { s = unscale(s); }
void dpi_t::unscale_in_place(rect_t& r) const { r = unscale(r); }

int_pair_t scale_by(const int_pair_t& p, const scale_factors_t& f) {
    return int_pair_t{mul(p.x, f.x), mul(p.y, f.y)};
}

size_t scale_by(const size_t& s, const scale_factors_t& f) {
    return size_t{mul(s.cx, f.x), mul(s.cy, f.y)};
}

rect_t scale_by(const rect_t& r, const scale_factors_t& f) {
    return rect_t{mul(r.x1, f.x), mul(r.y1, f.y), mul(r.x2, f.x), mul(r.y2, f.y)};
}

int_pair_t unscale_by(const int_pair_t& p, const scale_factors_t& f) {
    return int_pair_t{div(p.x, f.x), div(p.y, f.y)};
}

size_t unscale_by(const size_t& s, const scale_factors_t& f) {
    return size_t{div(s.cx, f.x), div(s.cy, f.y)};
}

rect_t unscale_by(const rect_t& r, const scale_factors_t& f) {
    return rect_t{div(r.x1, f.x), div(r.y1, f.y), div(r.x2, f.x), div(r.y2, f.y)};
}

void scale_by_in_place(int_pair_t& p, const scale_factors_t& f) { p = scale_by(p, f); }
void scale_by_in_place(size_t& s, const scale_factors_t& f) { s = scale_by(s, f); }
void scale_by_in_place(rect_t& r, const scale_factors_t& f) { r = scale_by(r, f); }
void unscale_by_in_place(int_pair_t& p, const scale_factors_t& f) { p = unscale_by(p, f); }
void unscale_by_in_place(size_t& s, const scale_factors_t& f) { s = unscale_by(s, f); }
void unscale_by_in_place(rect_t& r, const scale_factors_t& f) { r = unscale_by(r, f); }

int_pair_t scale(const int_pair_t& p, const dpi_t& dpi) { return dpi.scale(p); }
size_t scale(const size_t& s, const dpi_t& dpi) { return dpi.scale(s); }
rect_t scale(const rect_t& r, const dpi_t& dpi) { return dpi.scale(r); }
int_pair_t unscale(const int_pair_t& p, const dpi_t& dpi) { return dpi.unscale(p); }
size_t unscale(const size_t& s, const dpi_t& dpi) { return dpi.unscale(s); }
rect_t unscale(const rect_t& r, const dpi_t& dpi) { return dpi.unscale(r); }

}  // namespace base
