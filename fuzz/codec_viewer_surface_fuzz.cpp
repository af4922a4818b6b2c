// The display surface driven by what a peer decides: the view-port count
// (monitor list), sizes (format packets), changed blocks (frame packets),
// the shown view port, view modes, scrolling and pointer positions. No
// upload may name a pixel outside its view port, and mapped points stay
// inside the picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/time/clock.h"
#include "codec/image_buffer.h"
#include "frontend/view/gl_surface.h"
#include "frontend/view/view_widget.h"
#include "fuzz/viewer_input.h"
#include "tests/frontend/view/null_gl.h"
#include "x11/cursor_shape.h"

namespace {

// No upload may name a pixel outside its view port.
class checking_gl_t : public test::null_gl_t {
public:
    void upload_rects(uint32_t, uint32_t width, uint32_t height,
                      const std::vector<base::rect_t>& rects,
                      const codec::image_buffer_t& image) override {
        if (image.width() != width || image.height() != height)
            std::abort();
        for (const base::rect_t& r : rects)
            if (r.x1 < 0 || r.y1 < 0 || r.x2 > int32_t(width) || r.y2 > int32_t(height) ||
                r.is_empty())
                std::abort();
    }
};

using renderer_t = test::immediate_renderer_t<checking_gl_t>;

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::log_set_max_level(base::log_crash);  // refusals are expected
    fuzz::viewer_input_t in{data, size};
    manual_clock_t clock;
    renderer_t renderer;
    renderer.drawable = base::rect_t::make(0, 0, int32_t(in.u(1)) * 8, int32_t(in.u(1)) * 8);
    codec::gl_surface_t surface(nullptr, nullptr, &renderer, in.u(1) % 8, &clock);
    if (!surface.set_view_port_count(in.u(2)))
        return 0;
    codec::image_buffer_t arrow(8, 8, codec::pixel_format_x8r8g8b8);
    arrow.fill(1, 1, 1);
    const int16_t hotspot_x = int16_t(in.u(2));
    const base::ref_ptr_t<x11::cursor_shape_t> cursor(
        new x11::cursor_shape_t(arrow, hotspot_x, int16_t(in.u(2))));
    (void)cursor->decompress_image();
    for (int steps = 0; in.more() && steps < 200; ++steps) {
        try {
            switch (in.u(1) % 10) {
            case 0: {
                // Small pictures keep each run fast; the size checks are
                // the same for any side.
                const int32_t w = int32_t(in.u(2)) - 8, h = int32_t(in.u(2)) - 8;
                if (w > 600 || h > 600) {
                    (void)surface.set_view_port(in.u(1), base::size_t::make(w * 64, h * 64));
                    break;
                }
                (void)surface.set_view_port(in.u(1), base::size_t::make(w, h));
                break;
            }
            case 1: surface.mark_dirty(in.u(1), in.u(4), in.u(4)); break;
            case 2: (void)surface.commit(in.u(1)); break;
            case 3: (void)surface.update_view_port(in.u(1)); break;
            case 4: surface.switch_view_port(int32_t(int8_t(in.u(1)))); break;
            case 5: surface.set_view_mode(in.u(1) % 8); break;
            case 6:
                (void)surface.set_scroll_position(float(in.u(1)) / 128.0f, float(in.u(1)) / 128.0f);
                break;
            case 7: {
                base::int_pair_t p{int32_t(in.u(4)), int32_t(in.u(4))};
                const bool inside = surface.map_point(p);
                const int32_t shown = surface.current_view_port();
                if (shown >= 0 && uint32_t(shown) < surface.view_port_count()) {
                    const base::size_t s = surface.view_port_size(uint32_t(shown));
                    if (s.cx > 0 && (p.x < 0 || p.y < 0 || p.x >= s.cx || p.y >= s.cy))
                        std::abort();
                } else if (inside) {
                    std::abort();
                }
                break;
            }
            case 8: (void)surface.repaint(); break;
            }
        } catch (const base::exception_t&) {
            // Index checks: the owner's handler decides what follows.
        }
    }
    return 0;
}
