// base/math/geometry.h: integer points, sizes and rectangles of the capture,
// image, display and widget code. Plain values; nothing allocates, throws
// or fails.
//
// Note: this header declares base::size_t. Inside namespace base an
// unqualified `size_t` then names the size type below, so code of that
// namespace writes std::size_t for the C++ one.
#pragma once

#include <cstddef>
#include <cstdint>

// Base headers that say `size_t` for the C++ type are read before
// base::size_t exists, so including this header first cannot change their
// declarations. Others must come before it or write std::size_t.
#include "base/crypto/xxh32.h"
#include "base/memory/array.h"
#include "base/text/string.h"
#include "base/threads/callback.h"

namespace base {

// A point.
struct int_pair_t {
    int32_t x = 0;
    int32_t y = 0;

    static int_pair_t make(int32_t x, int32_t y);

    void clear();
    // Coordinates times (or divided by) f, truncated toward zero; results
    // beyond the 32-bit range saturate and NaN gives 0.
    void scale(float f);
    void divide(float f);
    // Euclidean distance rounded to the nearest integer (halves up).
    int32_t distance(const int_pair_t& other) const;
    int_pair_t negate() const;
    int_pair_t minus(const int_pair_t& other) const;
    int_pair_t plus(const int_pair_t& other) const;
    void subtract(const int_pair_t& other);
    void add(const int_pair_t& other);
    bool equals(const int_pair_t& other) const { return x == other.x && y == other.y; }
    bool not_equals(const int_pair_t& other) const { return !equals(other); }

    bool operator==(const int_pair_t& other) const { return equals(other); }
};

// A width and a height.
struct size_t {
    int32_t cx = 0;
    int32_t cy = 0;

    static size_t make(int32_t width, int32_t height);

    void clear();
    void set(int32_t both);
    // trunc(v * f + 0.5) in double precision (saturating).
    void scale_round(double f);
    // trunc(width * fx), trunc(height * fy) in single precision (saturating).
    void scale_xy(float fx, float fy);
    int32_t width() const { return cx; }
    int32_t height() const { return cy; }
    bool equals(const size_t& other) const { return cx == other.cx && cy == other.cy; }
    bool not_equals(const size_t& other) const { return !equals(other); }

    bool operator==(const size_t& other) const { return equals(other); }
};

// Anchor flags: the low three bits pick the horizontal anchor, bits 3 to 5
// the vertical one; any other value in a group means "none".
enum anchor_t : uint32_t {
    anchor_left = 1,
    anchor_center = 2,
    anchor_right = 4,
    anchor_top = 8,
    anchor_middle = 16,
    anchor_bottom = 32,
};

// A rectangle covering x1 <= x < x2 and y1 <= y < y2: (x2, y2) is the
// corner just outside. Width and height are absolute differences, so
// swapped corners still report a positive size; the containment and
// intersection tests assume x1 <= x2 and y1 <= y2.
struct rect_t {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;

    static rect_t make(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    static rect_t from_size(const size_t& size);  // (0, 0, w, h)
    static rect_t from_point_size(const int_pair_t& point, const size_t& size);

    // Rectangles that only touch do not intersect. `out` (may be null)
    // gets the common part, or is cleared when there is none.
    static bool intersect(const rect_t& a, const rect_t& b, rect_t* out);

    void clear();
    int32_t width() const;
    int32_t height() const;
    size_t size() const;
    int_pair_t top_left() const { return int_pair_t{x1, y1}; }
    // (x1 + width / 2, y1 + height / 2).
    int_pair_t center() const;
    bool contains_point(const int_pair_t& p) const;
    // Both (x1, y1) and (x2 - 1, y2 - 1) of `other` lie inside.
    bool contains_rect(const rect_t& other) const;
    // Clamped into [x1, x2] x [y1, y2]: the outside corner is a valid
    // result.
    int_pair_t clamp_point(const int_pair_t& p) const;
    // Grows to the bounding box of both; a rectangle of four zeros becomes
    // a copy of `other`.
    void unite(const rect_t& other);
    bool is_empty() const { return x1 >= x2 || y1 >= y2; }
    bool is_set() const { return x1 != 0 || y1 != 0 || x2 != 0 || y2 != 0; }
    bool equals(const rect_t& other) const;
    bool not_equals(const rect_t& other) const { return !equals(other); }
    rect_t copy() const { return *this; }

    void translate(int32_t dx, int32_t dy);
    void translate(const int_pair_t& d);
    void to_origin();
    void move_to(int32_t x, int32_t y);
    void move_to(const int_pair_t& p);
    void set_size(int32_t width, int32_t height);
    void set_size(const size_t& size);
    void grow(int32_t dx, int32_t dy);
    void grow(int32_t d);
    void inflate(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void inflate(int32_t dx, int32_t dy);
    void inflate(int32_t d);
    // Each coordinate times f, truncated toward zero (saturating).
    void scale(float f);
    void transpose();

    // The point named by anchor flags; 0 on an axis without an anchor.
    int_pair_t anchor(uint32_t flags) const;
    // Keeps the size and puts the anchor named by `flags` on the point; an
    // axis without an anchor keeps its start.
    void align(int32_t px, int32_t py, uint32_t flags);
    void align(const int_pair_t& p, uint32_t flags);
    void center_on(const int_pair_t& p);
    void center_x_on(int32_t px);
    void center_y_on(int32_t py);

    bool operator==(const rect_t& other) const { return equals(other); }
};

// Float to 32-bit integer by truncation toward zero; values beyond the
// range saturate and NaN gives 0 (a plain cast would be undefined).
int32_t truncate_to_i32(double v);

}  // namespace base
