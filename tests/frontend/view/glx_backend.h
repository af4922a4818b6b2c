// tests/frontend/view/glx_backend.h: a GL 2.1 back-end for tests: a GLX
// context on a window of an X display, drawing through the legacy pipeline
// (matrices, immediate-mode quads), as the session window's GL 2.1 back-end
// does. Only the real-GL tests and benchmarks link it (and libGL).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/view/view_widget.h"

namespace test {

class glx_backend_t : public codec::view_renderer_t {
public:
    // Opens `display`, makes a window of width x height and a direct GLX
    // context on it. ok() tells whether it worked; error() why not.
    glx_backend_t(const std::string& display, int width, int height);
    ~glx_backend_t() override;

    bool ok() const { return context_ != nullptr; }
    const std::string& error() const { return error_; }
    // GL_RENDERER of the context ("llvmpipe ...").
    std::string renderer_name();

    void drawable_rect(base::rect_t& out) const override;
    void set_pointer_cursor(const base::ref_ptr_t<x11::cursor_shape_t>&, uint32_t) override {}
    // Finishes the drawing; the pictures stay in the back buffer for
    // read_pixels.
    void present() override;
    void set_draw_mode(int32_t) override {}
    int64_t run_with_context(const codec::gl_work_t& work) override;

    // R, G, B, A rows of (x, y, width, height) of the back buffer, bottom
    // row first (GL coordinates).
    std::vector<uint8_t> read_pixels(int x, int y, int width, int height);
    // Waits until every command has run.
    void finish();
    int presents() const { return presents_; }

private:
    struct impl_t;
    std::unique_ptr<impl_t> impl_;
    void* context_ = nullptr;
    std::string error_;
    int width_;
    int height_;
    int presents_ = 0;
};

}  // namespace test
