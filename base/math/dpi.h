// base/math/dpi.h: the resolution of one display (or of the whole user
// interface) and the conversions of points, sizes and rectangles between
// logical units at 96 dots per inch and device pixels.
#pragma once

#include <cstdint>

#include "base/math/geometry.h"  // values are taken and returned by value

namespace base {

// The reference resolution of logical units.
int32_t default_dpi();

// A pair of per-axis factors.
struct scale_factors_t {
    float x = 1.0f;
    float y = 1.0f;
};

// Every conversion works in single precision: coordinate as float, times
// (or divided by) the axis factor, truncated toward zero back to 32 bits.
// Results beyond the 32-bit range saturate; a zero factor or resolution
// gives saturated values (0 for a zero coordinate) instead of undefined
// conversions. Not synchronised; the holders are set up once and read.
class dpi_t {
public:
    dpi_t();  // 96 x 96
    dpi_t(int32_t x, int32_t y);
    // Copies the values; the copy reads its own fields.
    dpi_t(const dpi_t& other);
    // Copies the values only: where the factors are read stays as it was.
    dpi_t& operator=(const dpi_t& other);
    virtual ~dpi_t();

    // Reads the resolutions through the given integers (borrowed; they
    // must outlive the holder or be redirected away); null means the own
    // field. is_default, copies and assignment keep using the own fields.
    void redirect(const int32_t* x_source, const int32_t* y_source);

    int32_t x() const { return x_; }
    int32_t y() const { return y_; }
    void set(int32_t x, int32_t y);
    void reset();  // 96 x 96
    bool is_default() const;

    float x_factor() const;  // resolution / 96
    float y_factor() const;
    scale_factors_t factors() const;
    // (this x / other x, this y / other y).
    scale_factors_t ratio(const dpi_t& other) const;

    int_pair_t scale(const int_pair_t& p) const;
    size_t scale(const size_t& s) const;
    rect_t scale(const rect_t& r) const;
    int_pair_t unscale(const int_pair_t& p) const;
    size_t unscale(const size_t& s) const;
    rect_t unscale(const rect_t& r) const;

    // In place.
    void scale_in_place(int_pair_t& p) const;
    void scale_in_place(size_t& s) const;
    void scale_in_place(rect_t& r) const;
    void unscale_in_place(int_pair_t& p) const;
    void unscale_in_place(size_t& s) const;
    void unscale_in_place(rect_t& r) const;

private:
    const int32_t* x_source_;
    const int32_t* y_source_;
    int32_t x_ = 96;
    int32_t y_ = 96;
};

// With explicit factors; x coordinates use f.x, y coordinates f.y.
int_pair_t scale_by(const int_pair_t& p, const scale_factors_t& f);
size_t scale_by(const size_t& s, const scale_factors_t& f);
rect_t scale_by(const rect_t& r, const scale_factors_t& f);
int_pair_t unscale_by(const int_pair_t& p, const scale_factors_t& f);
size_t unscale_by(const size_t& s, const scale_factors_t& f);
rect_t unscale_by(const rect_t& r, const scale_factors_t& f);
void scale_by_in_place(int_pair_t& p, const scale_factors_t& f);
void scale_by_in_place(size_t& s, const scale_factors_t& f);
void scale_by_in_place(rect_t& r, const scale_factors_t& f);
void unscale_by_in_place(int_pair_t& p, const scale_factors_t& f);
void unscale_by_in_place(size_t& s, const scale_factors_t& f);
void unscale_by_in_place(rect_t& r, const scale_factors_t& f);

// Value first, then the holder.
int_pair_t scale(const int_pair_t& p, const dpi_t& dpi);
size_t scale(const size_t& s, const dpi_t& dpi);
rect_t scale(const rect_t& r, const dpi_t& dpi);
int_pair_t unscale(const int_pair_t& p, const dpi_t& dpi);
size_t unscale(const size_t& s, const dpi_t& dpi);
rect_t unscale(const rect_t& r, const dpi_t& dpi);

}  // namespace base
