// collab/whiteboard/shapes.h: the shapes of the whiteboard. Each stroke the
// viewer draws over the controlled desktop is one shape in the pixel
// coordinates of the X screen (origin top left, y down): a free-hand
// stroke, a line, a rectangle or circle (outlined or filled) or an arrow
// (outlined or filled). A shape grows with every pointer position while
// it is drawn, draws itself with the canvas's operations in its own colour
// and answers the eraser's hit test.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/math/color.h"
#include "base/text/string.h"

namespace collab {

struct wb_point_t {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const wb_point_t&) const = default;
};

// The drawing operations of the overlay window. Colours are one word: r in
// the lowest byte, then g, b and a in the highest.
class whiteboard_canvas_t {
public:
    virtual ~whiteboard_canvas_t();
    virtual void draw_line(wb_point_t from, wb_point_t to, uint32_t colour, float width) = 0;
    virtual void draw_rectangle(wb_point_t from, wb_point_t to, uint32_t colour) = 0;
    virtual void fill_rectangle(wb_point_t from, wb_point_t to, uint32_t colour) = 0;
    virtual void draw_circle(wb_point_t centre, uint32_t colour, float rx, float ry) = 0;
    virtual void fill_circle(wb_point_t centre, uint32_t colour, float rx, float ry) = 0;
    virtual void draw_arrow(wb_point_t from, wb_point_t to, uint32_t colour) = 0;
    virtual void fill_arrow(wb_point_t from, wb_point_t to, uint32_t colour) = 0;
};

// r | g << 8 | b << 16 | a << 24.
uint32_t canvas_colour(const base::color_t& colour);

class whiteboard_shape_t {
public:
    explicit whiteboard_shape_t(const base::color_t& colour) : colour_(colour) {}
    virtual ~whiteboard_shape_t();
    virtual void draw(whiteboard_canvas_t& canvas) const = 0;
    // Whether the eraser at `p` takes this shape.
    virtual bool hit_test(wb_point_t p) const = 0;
    // The pointer is at `p` while the shape is drawn.
    virtual void extend(wb_point_t p) = 0;
    virtual base::string_t name() const = 0;

    const base::color_t& colour() const { return colour_; }

protected:
    uint32_t word() const { return canvas_colour(colour_); }

private:
    base::color_t colour_;
};

// The points of a stroke, from the press point on: the viewer's moves
// arrive thinned (its pointer pace, the toolkit's motion compression), and
// a quick drag may bring a single move, which alone would draw nothing. A
// peer may move the pointer without end: a stroke keeps at most
// max_points, later moves change nothing.
class free_hand_shape_t final : public whiteboard_shape_t {
public:
    static constexpr size_t max_points = 20000;
    static constexpr float width = 2.0f;
    free_hand_shape_t(wb_point_t p, const base::color_t& colour);
    void draw(whiteboard_canvas_t& canvas) const override;
    bool hit_test(wb_point_t p) const override;
    void extend(wb_point_t p) override;
    base::string_t name() const override { return "free_hand"; }
    const std::vector<wb_point_t>& points() const { return points_; }

private:
    std::vector<wb_point_t> points_;
};

// From the press point to the pointer: line, rectangles and arrows.
class two_point_shape_t : public whiteboard_shape_t {
public:
    two_point_shape_t(wb_point_t p, const base::color_t& colour)
        : whiteboard_shape_t(colour), start_(p), end_(p) {}
    void extend(wb_point_t p) override { end_ = p; }
    wb_point_t start() const { return start_; }
    wb_point_t end() const { return end_; }

protected:
    wb_point_t start_, end_;
};

class line_shape_t final : public two_point_shape_t {
public:
    static constexpr float width = 1.0f;
    using two_point_shape_t::two_point_shape_t;
    void draw(whiteboard_canvas_t& canvas) const override;
    bool hit_test(wb_point_t p) const override;
    base::string_t name() const override { return "line"; }
};

// Hit anywhere inside, the outlined one too: left and top edges in, right
// and bottom out.
class rectangle_shape_t final : public two_point_shape_t {
public:
    using two_point_shape_t::two_point_shape_t;
    void draw(whiteboard_canvas_t& canvas) const override;
    bool hit_test(wb_point_t p) const override;
    base::string_t name() const override { return "rectangle"; }
};

class filled_rectangle_shape_t final : public two_point_shape_t {
public:
    using two_point_shape_t::two_point_shape_t;
    void draw(whiteboard_canvas_t& canvas) const override;
    bool hit_test(wb_point_t p) const override;
    base::string_t name() const override { return "filled_rectangle"; }
};

// The arrow outline: a shaft of half-width 4 ln(L) from the start to the
// middle, a head of half-width 8 ln(L) from the middle to the tip; two
// points at most a pixel apart have no inside.
class arrow_shape_t final : public two_point_shape_t {
public:
    using two_point_shape_t::two_point_shape_t;
    void draw(whiteboard_canvas_t& canvas) const override;
    bool hit_test(wb_point_t p) const override;
    base::string_t name() const override { return "arrow"; }
};

class filled_arrow_shape_t final : public two_point_shape_t {
public:
    using two_point_shape_t::two_point_shape_t;
    void draw(whiteboard_canvas_t& canvas) const override;
    bool hit_test(wb_point_t p) const override;
    base::string_t name() const override { return "filled_arrow"; }
};

// The segment from the press point to the pointer is the diameter; hit
// inside or on the circle, outlined or not.
class circle_base_t : public whiteboard_shape_t {
public:
    circle_base_t(wb_point_t p, const base::color_t& colour)
        : whiteboard_shape_t(colour), anchor_(p), centre_(p), edge_(p) {}
    void extend(wb_point_t p) override;
    bool hit_test(wb_point_t p) const override;
    wb_point_t centre() const { return centre_; }
    wb_point_t edge() const { return edge_; }
    float radius() const;

protected:
    wb_point_t anchor_, centre_, edge_;
};

class circle_shape_t final : public circle_base_t {
public:
    using circle_base_t::circle_base_t;
    void draw(whiteboard_canvas_t& canvas) const override;
    base::string_t name() const override { return "circle"; }
};

class filled_circle_shape_t final : public circle_base_t {
public:
    using circle_base_t::circle_base_t;
    void draw(whiteboard_canvas_t& canvas) const override;
    base::string_t name() const override { return "filled_circle"; }
};

// The shape of tool 1 to 8 begun at `p`; null for any other tool.
std::unique_ptr<whiteboard_shape_t> make_shape(uint32_t tool, wb_point_t p,
                                               const base::color_t& colour);

// The hit tests' building blocks: the signed distance of `p` from the line
// u -> v, and whether `p` lies strictly inside the band of half-width `h`
// from p0 to p1 (which ends at the two points).
float signed_distance(float ux, float uy, float vx, float vy, float px, float py);
bool in_band(wb_point_t p0, wb_point_t p1, float h, wb_point_t p);

}  // namespace collab
