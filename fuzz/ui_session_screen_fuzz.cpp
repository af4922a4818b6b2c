// Packet sequences from a peer into the viewer's remote screen: monitor
// layouts, formats, frame batches, pointer shapes and positions and stream
// control, in any order and with any contents. Nothing may crash, throw
// out of the screen or draw outside a view port.
//
// Input: records of a kind byte (which packet class reads the body), a
// 16-bit big-endian length and the body as it travels after the type byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/time/clock.h"
#include "codec/screen_packets.h"
#include "frontend/session/session_view.h"
#include "frontend/session/session_window.h"
#include "frontend/view/gl_surface.h"
#include "prot/screen_packets.h"
#include "tests/frontend/view/null_gl.h"
#include "tests/ui/session/helpers/quiet_controller.h"
#include "ui/session/remote_screen.h"

namespace {

class checking_gl_t : public test::null_gl_t {
public:
    void upload_rects(uint32_t, uint32_t width, uint32_t height,
                      const std::vector<base::rect_t>& rects,
                      const codec::image_buffer_t& image) override {
        if (image.width() != width || image.height() != height)
            std::abort();
        for (const base::rect_t& r : rects)
            if (r.x1 < 0 || r.y1 < 0 || r.x2 > int32_t(width) || r.y2 > int32_t(height))
                std::abort();
    }
};
using renderer_t = test::immediate_renderer_t<checking_gl_t>;

class fixed_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    int64_t now = 1'000'000'000;
};

using controller_t = ::test::quiet_controller_t;

class host_t : public session::session_host_t {
public:
    bool current_monitor(int32_t& out) override {
        out = shown;
        return true;
    }
    void show_monitor(int32_t index) override { shown = index; }
    void remove_monitor_tabs() override {}
    void add_monitor_tab(int32_t, bool) override {}
    bool is_presented() override { return true; }
    int32_t shown = 0;
};

// Small pictures keep each run fast; the size checks are the same for any
// side, and the unit tests cover the large refusals.
constexpr uint64_t max_pixels = 512 * 512;

prot::packet_ref_t read_packet(uint8_t kind, const uint8_t* body, uint32_t length) {
    prot::packet_ref_t packet;
    switch (kind % 6) {
    case 0: packet = new prot::sess_monitor_list_pkt_t(); break;
    case 1: packet = new codec::sess_pkt_0a_t(); break;
    case 2: packet = new codec::sess_pkt_0b_t(); break;
    case 3: packet = new prot::sess_cursor_shape_pkt_t(); break;
    case 4: packet = new prot::sess_pointer_position_pkt_t(); break;
    default: packet = new prot::sess_stream_ack_pkt_t(); break;
    }
    base::prot::data_reader_be_t reader(body, length);
    try {
        packet->deserialise(reader);
    } catch (const std::exception&) {
        return nullptr;  // the channel drops what does not decode
    }
    if (reader.failed())
        return nullptr;
    if (kind % 6 == 1) {
        const auto& format = static_cast<const codec::sess_pkt_0a_t&>(*packet);
        if (uint64_t(format.width) * format.height > max_pixels)
            return nullptr;
    }
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::log_set_max_level(base::log_crash);  // refusals are expected
    fixed_clock_t clock;
    renderer_t renderer;
    controller_t controller;
    host_t host;
    ui::session::remote_screen_parts_t parts;
    parts.host = &host;
    parts.controller = &controller;
    parts.clock = &clock;
    parts.processors = 1;
    parts.make_surface = [&]() -> std::shared_ptr<codec::display_surface_t> {
        return std::make_shared<codec::gl_surface_t>(nullptr, nullptr, &renderer,
                                                     codec::view_mode_actual, &clock);
    };
    ui::session::remote_screen_t screen(parts);
    screen.set_follow_remote_cursor(true);
    screen.set_follow_remote_focus(true);
    size_t at = 0;
    for (int steps = 0; at + 3 <= size && steps < 64; ++steps) {
        const uint8_t kind = data[at];
        const uint32_t length =
            std::min<uint32_t>(uint32_t(data[at + 1]) << 8 | data[at + 2], uint32_t(size - at - 3));
        const prot::packet_ref_t packet = read_packet(kind, data + at + 3, length);
        at += 3 + length;
        clock.now += 400'000;
        if (packet)
            screen.process(*packet);
        if (kind >= 0xF0)
            screen.follow_monitor(kind & 7);
    }
    return 0;
}
