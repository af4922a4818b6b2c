// tests/collab/whiteboard/recording_canvas.h: a canvas that writes down
// every drawing call as a line of text. `Base` is the canvas interface it
// fills (a surface, for the model's tests).
#pragma once

#include <string>
#include <vector>

#include "collab/whiteboard/shapes.h"

namespace collab::test {

template <typename Base = whiteboard_canvas_t>
struct recording_canvas_t : Base {
    static std::string pt(wb_point_t p) {
        return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    }
    void draw_line(wb_point_t a, wb_point_t b, uint32_t c, float w) override {
        calls.push_back("line " + pt(a) + pt(b) + " " + std::to_string(c) + " " +
                        std::to_string(int(w)));
    }
    void draw_rectangle(wb_point_t a, wb_point_t b, uint32_t) override {
        calls.push_back("rect " + pt(a) + pt(b));
    }
    void fill_rectangle(wb_point_t a, wb_point_t b, uint32_t) override {
        calls.push_back("fill_rect " + pt(a) + pt(b));
    }
    void draw_circle(wb_point_t c, uint32_t, float rx, float ry) override {
        calls.push_back("circle " + pt(c) + " " + std::to_string(rx) + " " + std::to_string(ry));
    }
    void fill_circle(wb_point_t c, uint32_t, float rx, float) override {
        calls.push_back("fill_circle " + pt(c) + " " + std::to_string(rx));
    }
    void draw_arrow(wb_point_t a, wb_point_t b, uint32_t) override {
        calls.push_back("arrow " + pt(a) + pt(b));
    }
    void fill_arrow(wb_point_t a, wb_point_t b, uint32_t) override {
        calls.push_back("fill_arrow " + pt(a) + pt(b));
    }
    std::vector<std::string> calls;
};

}  // namespace collab::test
