// A viewer's whiteboard traffic into the controlled side: a byte stream of
// tool, begin and end packets (0x3e, 0x3c, 0x3d, each as a length byte and
// its body) and pointer positions, through one session into the model, with
// an overlay that checks every drawing call. Whatever the peer sends, no
// point leaves 16 bits, no radius or width is NaN, a session never holds
// more shapes than its bound, and the session's end leaves nothing behind.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "collab/whiteboard/whiteboard.h"
#include "collab/whiteboard/whiteboard_session.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"

namespace {

using collab::wb_point_t;

void check(wb_point_t p) {
    if (p.x < -32768 || p.x > 32767 || p.y < -32768 || p.y > 32767)
        abort();
}

void check(float v) {
    if (std::isnan(v))
        abort();
}

struct checking_surface_t final : collab::whiteboard_surface_t {
    bool init() override { return true; }
    bool is_ready() const override { return true; }
    void teardown() override {}
    void begin_frame() override { calls = 0; }
    void end_frame() override {}
    void draw_line(wb_point_t a, wb_point_t b, uint32_t, float w) override { seen(a, b, w, w); }
    void draw_rectangle(wb_point_t a, wb_point_t b, uint32_t) override { seen(a, b, 0, 0); }
    void fill_rectangle(wb_point_t a, wb_point_t b, uint32_t) override { seen(a, b, 0, 0); }
    void draw_circle(wb_point_t c, uint32_t, float rx, float ry) override { seen(c, c, rx, ry); }
    void fill_circle(wb_point_t c, uint32_t, float rx, float ry) override { seen(c, c, rx, ry); }
    void draw_arrow(wb_point_t a, wb_point_t b, uint32_t) override { seen(a, b, 0, 0); }
    void fill_arrow(wb_point_t a, wb_point_t b, uint32_t) override { seen(a, b, 0, 0); }

    void seen(wb_point_t a, wb_point_t b, float u, float v) {
        check(a);
        check(b);
        check(u);
        check(v);
        ++calls;
    }
    uint64_t calls = 0;
};

collab::whiteboard_t* model = nullptr;

template <typename P>
bool take_packet(const uint8_t*& data, size_t& size, P& out) {
    if (size < 1)
        return false;
    const size_t length = std::min<size_t>(data[0], size - 1);
    const base::shared_buffer_t body =
        base::shared_buffer_t::from_bytes(data + 1, uint32_t(length));
    data += 1 + length;
    size -= 1 + length;
    base::prot::data_reader_be_t reader(body);
    out.deserialise(reader);
    return !reader.failed();
}

int32_t take_i32(const uint8_t*& data, size_t& size) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size)
        v = v << 8 | *data;
    return int32_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    collab::whiteboard_t::options_t options;
    options.composited = [] { return true; };
    options.make_surface = [] { return std::make_unique<checking_surface_t>(); };
    model = new collab::whiteboard_t(std::move(options));  // lives until exit
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    uint32_t number = 0;
    {
        collab::whiteboard_session_t session(*model);
        number = session.number();
        session.set_allowed(true);
        while (size > 0) {
            const uint8_t op = *data++;
            --size;
            switch (op % 6) {
            case 0: {
                prot::sess_wb_tool_pkt_t packet;
                if (take_packet(data, size, packet))
                    session.on_tool(packet);
                break;
            }
            case 1: {
                prot::sess_wb_begin_pkt_t packet;
                if (take_packet(data, size, packet))
                    session.on_begin(packet);
                break;
            }
            case 2: {
                prot::sess_wb_end_pkt_t packet;
                if (take_packet(data, size, packet))
                    session.on_end(packet);
                break;
            }
            case 3: {
                const int32_t x = take_i32(data, size);
                const int32_t y = take_i32(data, size);
                (void)session.on_pointer(x, y);
                break;
            }
            case 4: {
                const int32_t left = take_i32(data, size);
                const int32_t top = take_i32(data, size);
                session.set_origin(left, top);
                break;
            }
            default: session.set_allowed((op & 0x80) != 0); break;
            }
            if (model->shape_names(number).size() > collab::whiteboard_t::max_shapes)
                abort();
        }
    }
    if (!model->shape_names(number).empty())
        abort();
    return 0;
}
