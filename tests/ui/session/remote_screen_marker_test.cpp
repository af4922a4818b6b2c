// Stream markers (0x43) on the remote screen: only stream 0 is the
// screen's. The sound's start marker (stream 2, restart) and a recording's
// sound pause travel as the same packet type; they must reach the
// controller and leave the picture stream running.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/image_buffer.h"
#include "codec/quality.h"
#include "frontend/view/gl_surface.h"
#include "prot/screen_packets.h"
#include "tests/frontend/view/null_gl.h"
#include "tests/support/manual_clock.h"
#include "tests/ui/session/helpers/screen_source.h"
#include "tests/ui/session/helpers/scripted_session.h"
#include "ui/session/remote_screen.h"

namespace ui::session {
namespace {

constexpr uint32_t side = 64;
constexpr uint64_t restart = prot::sess_stream_ack_pkt_t::flag_restart;
constexpr uint64_t pause = prot::sess_stream_ack_pkt_t::flag_pause;
constexpr uint64_t resume = prot::sess_stream_ack_pkt_t::flag_resume;

class marker_controller_t : public test::scripted_controller_t {
public:
    explicit marker_controller_t(test::call_log_t& log)
        : test::scripted_controller_t(log), log_(log) {}
    void stream_marker(uint8_t stream, uint64_t flags) override {
        log_.add("stream_marker " + std::to_string(stream) + " " + std::to_string(flags));
    }

private:
    test::call_log_t& log_;
};

std::vector<uint32_t> rgb_of(const codec::image_buffer_t& image) {
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < image.height(); ++y)
        for (uint32_t x = 0; x < image.width(); ++x) {
            const uint8_t* p = image.row(y) + x * 4;
            out.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    return out;
}

codec::image_buffer_t picture(int seed) {
    codec::image_buffer_t image(side, side, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* p = image.row(y) + x * 4;
            p[0] = uint8_t(x * 3 + seed * 40);
            p[1] = uint8_t(y * 5 + seed);
            p[2] = uint8_t(x ^ y);
            p[3] = 0;
        }
    return image;
}

struct marker_fixture_t {
    test::call_log_t log;
    marker_controller_t controller{log};
    test::recording_host_t host{log};
    test::recording_window_t window{log};
    test::recording_sender_t sender;
    test::manual_clock_t clock;
    test::immediate_renderer_t<test::null_gl_t> renderer;
    std::unique_ptr<remote_screen_t> screen;

    marker_fixture_t() {
        remote_screen_parts_t parts;
        parts.host = &host;
        parts.controller = &controller;
        parts.window = &window;
        parts.sender = &sender;
        parts.clock = &clock;
        parts.processors = 1;
        parts.make_surface = [this]() -> std::shared_ptr<codec::display_surface_t> {
            return std::make_shared<codec::gl_surface_t>(nullptr, nullptr, &renderer,
                                                         codec::view_mode_actual, &clock);
        };
        screen = std::make_unique<remote_screen_t>(parts);
    }
    void feed(const std::vector<prot::packet_ref_t>& packets) {
        for (const prot::packet_ref_t& p : packets)
            screen->process(*p);
    }
    // The view's last committed picture, as 0xRRGGBB per pixel.
    std::vector<uint32_t> shown() {
        std::vector<uint32_t> out;
        const std::shared_ptr<codec::display_surface_t> s = screen->surface();
        if (!s)
            return out;
        codec::surface_lock_t lock(*s, 0, 0);
        const codec::image_buffer_t& b = lock.buffer();
        const bool bgr = b.format() == codec::pixel_format_x8r8g8b8;
        for (uint32_t y = 0; y < b.height(); ++y)
            for (uint32_t x = 0; x < b.width(); ++x) {
                const uint8_t* p = b.row(y) + x * 4;
                out.push_back(uint32_t(bgr ? p[2] : p[0]) << 16 | uint32_t(p[1]) << 8 |
                              (bgr ? p[0] : p[2]));
            }
        return out;
    }
    bool paused() {
        auto s = std::dynamic_pointer_cast<codec::gl_surface_t>(screen->surface());
        return s && s->paused();
    }
};

prot::packet_ref_t layout() {
    prot::monitor_entry_t m;
    m.right = side;
    m.bottom = side;
    m.primary = true;
    return prot::packet_ref_t(new prot::sess_monitor_list_pkt_t(0, {m}));
}

prot::packet_ref_t marker(uint8_t stream, uint64_t flags) {
    return prot::packet_ref_t(new prot::sess_stream_ack_pkt_t(stream, 0, flags));
}

// A first picture is shown, the marker arrives, then the peer's next frame,
// which continues the same compressed streams. A restart of the screen's
// stream starts the viewer's streams afresh, so that frame no longer
// decodes (the peer would have restarted too); a pause holds the surface.
TEST(remote_screen_marker, only_stream_0_restarts_or_pauses_the_picture) {
    struct case_t {
        const char* name;
        uint8_t stream;
        uint64_t flags;
        bool next_picture_shown;
        bool paused;
        const char* told;  // the controller's line, or nullptr
    };
    const case_t cases[] = {
        {"sound start marker", 2, restart, true, false, "stream_marker 2 1"},
        {"sound pause", 2, pause, true, false, "stream_marker 2 2"},
        {"sound resume", 2, resume, true, false, "stream_marker 2 4"},
        {"sound pause and restart", 2, pause | restart, true, false, "stream_marker 2 3"},
        {"stream 1 restart", 1, restart, true, false, "stream_marker 1 1"},
        {"stream 255 pause", 255, pause, true, false, "stream_marker 255 2"},
        {"screen restart", 0, restart, false, false, nullptr},
        {"screen pause", 0, pause, true, true, nullptr},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        marker_fixture_t f;
        test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
        f.feed({layout()});
        f.feed(peer.publish(picture(0)));
        ASSERT_EQ(f.screen->frames_shown(), 1u);

        f.feed({marker(c.stream, c.flags)});
        const std::vector<prot::packet_ref_t> next = peer.publish(picture(1));
        ASSERT_FALSE(next.empty());
        f.feed(next);

        EXPECT_EQ(f.shown() == rgb_of(picture(1)), c.next_picture_shown);
        EXPECT_EQ(f.log.count("notice_decoder_problem"), c.next_picture_shown ? 0u : 1u);
        EXPECT_EQ(f.paused(), c.paused);
        size_t told = 0;
        for (const std::string& line : f.log.lines())
            told += line.rfind("stream_marker", 0) == 0;
        EXPECT_EQ(told, c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(f.log.count(c.told), 1u);
        }
    }
}

}  // namespace
}  // namespace ui::session
