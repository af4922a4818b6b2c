// The remote screen on a scripted session: packets the real tile encoder
// makes go through the ordered queue into an OpenGL surface over a counting
// GL context, and every call to the page, its tabs and the controller is
// recorded. Hostile peer bytes must neither crash nor change the picture.
#include "ui/session/remote_screen.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "codec/image.h"
#include "codec/quality.h"
#include "codec/screen_packets.h"
#include "codec/tile_batch.h"
#include "frontend/view/gl_surface.h"
#include "prot/screen_packets.h"
#include "tests/frontend/view/null_gl.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/ui/session/helpers/screen_source.h"
#include "tests/ui/session/helpers/scripted_session.h"
#include "tests/ui/ui_fixture.h"

namespace ui::session {
namespace {

class counting_gl_t : public test::null_gl_t {
public:
    void upload_rects(uint32_t, uint32_t, uint32_t, const std::vector<base::rect_t>& rects,
                      const codec::image_buffer_t&) override {
        for (const base::rect_t& r : rects)
            uploaded += int64_t(r.width()) * r.height();
    }
    int64_t uploaded = 0;
};
using counting_renderer_t = test::immediate_renderer_t<counting_gl_t>;

prot::monitor_entry_t monitor(int32_t left, int32_t top, int32_t right, int32_t bottom,
                              bool primary = false) {
    prot::monitor_entry_t m;
    m.left = left;
    m.top = top;
    m.right = right;
    m.bottom = bottom;
    m.primary = primary;
    return m;
}

prot::packet_ref_t layout(const std::vector<prot::monitor_entry_t>& monitors) {
    return prot::packet_ref_t(new prot::sess_monitor_list_pkt_t(0, monitors));
}

// A picture of w x h in x8r8g8b8 with a pattern that changes with `seed`
// inside `region`.
codec::image_buffer_t picture(uint32_t w, uint32_t h, const base::rect_t& region, int seed) {
    codec::image_buffer_t image(w, h, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool inside = int32_t(x) >= region.x1 && int32_t(x) < region.x2 &&
                                int32_t(y) >= region.y1 && int32_t(y) < region.y2;
            const int s = inside ? seed : 0;
            uint8_t* p = image.row(y) + x * 4;
            p[0] = uint8_t(x * 3 + s * 50);  // B
            p[1] = uint8_t(y * 5);           // G
            p[2] = uint8_t((x ^ y) + s);     // R
            p[3] = 0;
        }
    return image;
}

struct screen_fixture_t {
    test::call_log_t log;
    test::scripted_controller_t controller{log};
    test::recording_host_t host{log};
    test::recording_window_t window{log};
    test::recording_sender_t sender;
    test::manual_clock_t clock;
    counting_renderer_t renderer;
    std::unique_ptr<remote_screen_t> screen;

    explicit screen_fixture_t(uint32_t processors = 1) {
        remote_screen_parts_t parts;
        parts.host = &host;
        parts.controller = &controller;
        parts.window = &window;
        parts.sender = &sender;
        parts.clock = &clock;
        parts.processors = processors;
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
    // The shown view port's last committed picture, as 0xRRGGBB per pixel.
    std::vector<uint32_t> shown(uint32_t index = 0) {
        std::vector<uint32_t> out;
        const std::shared_ptr<codec::display_surface_t> s = screen->surface();
        if (!s)
            return out;
        codec::surface_lock_t lock(*s, 0, index);
        const codec::image_buffer_t& b = lock.buffer();
        for (uint32_t y = 0; y < b.height(); ++y)
            for (uint32_t x = 0; x < b.width(); ++x) {
                const uint8_t* p = b.row(y) + x * 4;
                const bool bgr = b.format() == codec::pixel_format_x8r8g8b8;
                const uint32_t r = bgr ? p[2] : p[0], g = p[1], bl = bgr ? p[0] : p[2];
                out.push_back(r << 16 | g << 8 | bl);
            }
        return out;
    }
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

constexpr uint32_t pic_w = 256, pic_h = 128;

TEST(remote_screen_t, shows_lossless_frames_and_uploads_only_the_changed_region) {
    screen_fixture_t f;
    test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
    f.feed({layout({monitor(0, 0, pic_w, pic_h, true)})});
    EXPECT_EQ(f.log.count("show_state_dialog 8"), 1u);
    EXPECT_EQ(f.log.count("add_monitor_tab 0 1"), 1u);

    const codec::image_buffer_t first = picture(pic_w, pic_h, {0, 0, 0, 0}, 0);
    f.feed(peer.publish(first));
    EXPECT_EQ(f.screen->frames_shown(), 1u);
    EXPECT_EQ(f.shown(), rgb_of(first));
    // The first frame hands the surface to the page and shows the primary
    // monitor's tab.
    EXPECT_TRUE(f.window.frame_view());
    EXPECT_EQ(f.log.count("show_monitor 0"), 1u);
    EXPECT_EQ(f.log.count("notice_first_frame"), 1u);
    // The picture takes the place of the "waiting for image" notice.
    EXPECT_EQ(f.log.count("show_state_dialog 4"), 1u);

    const int64_t before = f.renderer.gl.uploaded;
    const base::rect_t region{64, 64, 128, 128};
    const codec::image_buffer_t second = picture(pic_w, pic_h, region, 1);
    f.feed(peer.publish(second));
    EXPECT_EQ(f.screen->frames_shown(), 2u);
    EXPECT_EQ(f.shown(), rgb_of(second));
    EXPECT_EQ(f.renderer.gl.uploaded - before, 64 * 64);
    EXPECT_EQ(f.log.count("notice_decoder_problem"), 0u);
}

TEST(remote_screen_t, three_monitors_give_three_tabs_and_a_selection_goes_to_the_peer) {
    screen_fixture_t f;
    f.feed({layout({monitor(0, 0, 1920, 1080), monitor(1920, 0, 3200, 1024, true),
                    monitor(3200, 0, 4000, 600)})});
    EXPECT_EQ(f.screen->monitor_count(), 3u);
    EXPECT_EQ(f.log.count("remove_monitor_tabs"), 1u);
    EXPECT_EQ(f.log.count("add_monitor_tab 0 0"), 1u);
    EXPECT_EQ(f.log.count("add_monitor_tab 1 1"), 1u);
    EXPECT_EQ(f.log.count("add_monitor_tab 2 0"), 1u);
    f.screen->select_monitor(2);
    const std::vector<std::pair<uint8_t, uint8_t>> sent = f.sender.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(uint8_t(0x09), uint8_t(2)));
    EXPECT_EQ(f.screen->current_monitor(), 2);
    // A playback session selects locally only.
    f.controller.playback = true;
    f.screen->select_monitor(1);
    EXPECT_EQ(f.sender.sent().size(), 1u);
    EXPECT_EQ(f.screen->current_monitor(), 1);
}

// A hostile peer: each case feeds packets after a good first frame; the
// picture stays, a warning is written and nothing escapes.
struct hostile_case_t {
    const char* name;
    std::vector<prot::packet_ref_t> (*packets)(test::screen_source_t& peer);
    const char* warning;
};

prot::packet_ref_t format(uint8_t source, uint32_t w, uint32_t h) {
    return prot::packet_ref_t(new codec::sess_pkt_0a_t(0, w, h, source));
}

// The batches of a frame the peer encodes of `image`, the format dropped.
std::vector<prot::packet_ref_t> batches_of(test::screen_source_t& peer, int seed) {
    std::vector<prot::packet_ref_t> out;
    for (const prot::packet_ref_t& p : peer.publish(picture(pic_w, pic_h, {0, 0, 64, 64}, seed)))
        if (p->type_code() == 0x0b)
            out.push_back(p);
    return out;
}

std::vector<prot::packet_ref_t> retarget(std::vector<prot::packet_ref_t> packets, uint8_t source) {
    for (prot::packet_ref_t& p : packets)
        static_cast<codec::sess_pkt_0b_t&>(*p).source = source;
    return packets;
}

TEST(remote_screen_t, hostile_packets_leave_the_picture_and_the_worker_alone) {
    const hostile_case_t cases[] = {
        {"batch for a monitor beyond the view ports",
         [](test::screen_source_t& peer) { return retarget(batches_of(peer, 3), 7); },
         "without its format"},
        {"layout of no monitors", [](test::screen_source_t&) { return std::vector{layout({})}; },
         "layout of 0 monitors"},
        {"layout of 256 monitors",
         [](test::screen_source_t&) {
             return std::vector{
                 layout(std::vector<prot::monitor_entry_t>(256, monitor(0, 0, 10, 10)))};
         },
         "layout of 256 monitors"},
        {"format of 20000 x 10",
         [](test::screen_source_t& peer) {
             std::vector<prot::packet_ref_t> out{format(0, 20000, 10)};
             for (const prot::packet_ref_t& p : batches_of(peer, 4))
                 out.push_back(p);
             return out;
         },
         "without its format"},
        {"format for a monitor beyond the view ports",
         [](test::screen_source_t&) { return std::vector{format(9, 64, 64)}; },
         "Format for monitor 9 of 1"},
        {"cursor position near 2^31 with the pointer followed",
         [](test::screen_source_t&) {
             return std::vector{prot::packet_ref_t(
                 new prot::sess_pointer_position_pkt_t(INT32_MAX - 5, INT32_MAX - 5, false))};
         },
         ""},
        {"cursor shape naming an unknown id",
         [](test::screen_source_t&) {
             prot::cursor_record_t record;
             record.flags = 0;
             record.shape_id = 77;
             return std::vector{prot::packet_ref_t(new prot::sess_cursor_shape_pkt_t(0, record))};
         },
         ""},
    };
    for (const hostile_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        screen_fixture_t f;
        f.screen->set_follow_remote_cursor(true);
        test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
        f.feed({layout({monitor(1000, 1000, 1000 + pic_w, 1000 + pic_h, true)})});
        const codec::image_buffer_t good = picture(pic_w, pic_h, {0, 0, 0, 0}, 0);
        f.feed(peer.publish(good));
        ASSERT_EQ(f.shown(), rgb_of(good));
        test::trace_capture_t trace;
        f.feed(c.packets(peer));
        if (*c.warning) {
            EXPECT_TRUE(trace.contains(c.warning)) << trace.contents();
        }
        EXPECT_EQ(f.shown(), rgb_of(good));
    }
}

TEST(remote_screen_t, a_batch_before_any_format_is_dropped) {
    screen_fixture_t f;
    test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
    const std::vector<prot::packet_ref_t> frame = peer.publish(picture(pic_w, pic_h, {}, 0));
    test::trace_capture_t trace;
    // Before the layout, then after it but before the format.
    for (int round = 0; round < 2; ++round) {
        for (const prot::packet_ref_t& p : frame)
            if (p->type_code() == 0x0b)
                f.screen->process(*p);
        if (round == 0)
            f.feed({layout({monitor(0, 0, pic_w, pic_h, true)})});
    }
    EXPECT_GE(trace.count("without its format"), 2u);
    EXPECT_EQ(f.screen->frames_shown(), 0u);
}

TEST(remote_screen_t, a_restart_between_batches_drops_the_frame_and_the_next_one_shows) {
    screen_fixture_t f;
    test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
    f.feed({layout({monitor(0, 0, pic_w, pic_h, true)})});
    f.feed(peer.publish(picture(pic_w, pic_h, {}, 0)));
    // A frame of three batches of which only the first arrives.
    std::vector<prot::packet_ref_t> partial = batches_of(peer, 2);
    ASSERT_FALSE(partial.empty());
    static_cast<codec::sess_pkt_0b_t&>(*partial[0]).batches = 3;
    f.screen->process(*partial[0]);
    f.feed({prot::packet_ref_t(
        new prot::sess_stream_ack_pkt_t(0, 0, prot::sess_stream_ack_pkt_t::flag_restart))});
    EXPECT_EQ(f.screen->frames_shown(), 1u);
    // The peer starts over with a format and a full picture.
    test::screen_source_t restarted(codec::quality_t(9, codec::subsampling_444));
    const codec::image_buffer_t next = picture(pic_w, pic_h, {0, 0, pic_w, pic_h}, 5);
    f.feed(restarted.publish(next));
    EXPECT_EQ(f.shown(), rgb_of(next));
    EXPECT_EQ(f.log.count("notice_decoder_problem"), 0u);
}

// The peer's new size travels ahead of a frame it sent before: that frame
// is cut off by the format, or comes after it. Either way the picture of
// the new size shows whole and nothing counts as a decoder problem.
TEST(remote_screen_t, a_format_overtaking_a_frame_leaves_the_next_frames_whole) {
    for (const bool cut_off : {true, false}) {
        SCOPED_TRACE(cut_off ? "frame cut off by the format" : "frame after the format");
        screen_fixture_t f;
        test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
        f.feed({layout({monitor(0, 0, pic_w, pic_h, true)})});
        f.feed(peer.publish(picture(pic_w, pic_h, {}, 0)));
        std::vector<prot::packet_ref_t> old_frame = batches_of(peer, 2);
        ASSERT_EQ(old_frame.size(), 1u);
        // Its other batches would follow the format.
        static_cast<codec::sess_pkt_0b_t&>(*old_frame[0]).batches = 3;
        // The same contents where the sizes overlap.
        const codec::image_buffer_t next = picture(192, pic_h, {0, 0, 64, 64}, 2);
        std::vector<prot::packet_ref_t> new_frame = peer.publish(next);
        ASSERT_EQ(new_frame.front()->type_code(), 0x0a);
        if (cut_off)
            f.feed(old_frame);
        f.feed({new_frame.front()});
        if (!cut_off)
            f.feed(old_frame);
        f.feed({new_frame.begin() + 1, new_frame.end()});
        EXPECT_EQ(f.shown(), rgb_of(next));
        const codec::image_buffer_t later = picture(192, pic_h, {64, 0, 128, 64}, 3);
        f.feed(peer.publish(later));
        EXPECT_EQ(f.shown(), rgb_of(later));
        EXPECT_EQ(f.log.count("notice_decoder_problem"), 0u);
    }
}

TEST(remote_screen_t, pause_and_resume_reach_the_surface) {
    screen_fixture_t f;
    f.feed({layout({monitor(0, 0, 64, 64, true)})});
    auto surface = std::dynamic_pointer_cast<codec::gl_surface_t>(f.screen->surface());
    ASSERT_TRUE(surface);
    f.feed({prot::packet_ref_t(
        new prot::sess_stream_ack_pkt_t(0, 0, prot::sess_stream_ack_pkt_t::flag_pause))});
    EXPECT_TRUE(surface->paused());
    f.feed({prot::packet_ref_t(
        new prot::sess_stream_ack_pkt_t(0, 0, prot::sess_stream_ack_pkt_t::flag_resume))});
    EXPECT_FALSE(surface->paused());
}

// Monitor switching by the remote pointer and focus, on an injected clock.
// Two monitors side by side; the view shows monitor 0.
TEST(remote_screen_t, switch_rules_follow_the_timings) {
    struct step_t {
        int64_t advance_ms;
        char kind;  // 'c' pointer onto monitor 1 / 0, 'f' focus on monitor
        int32_t target;
        bool switches;
    };
    // Timings: any switch 750 ms, after a cursor switch 5000 ms for focus,
    // after a focus switch 3000 ms for the cursor.
    const step_t steps[] = {
        {0, 'c', 1, true},      // right after start: at once
        {500, 'f', 0, false},   // 500 ms after a switch
        {4000, 'f', 0, false},  // 4.5 s after a cursor switch: still under 5 s
        {600, 'f', 0, true},    // 5.1 s
        {800, 'c', 1, false},   // 0.8 s after a focus switch: under 3 s
        {2300, 'c', 1, true},   // 3.1 s
    };
    screen_fixture_t f;
    f.screen->set_follow_remote_cursor(true);
    f.screen->set_follow_remote_focus(true);
    f.feed({layout({monitor(0, 0, 100, 100, true), monitor(100, 0, 200, 100)})});
    f.screen->start();
    int32_t shown = 0;
    for (const step_t& s : steps) {
        SCOPED_TRACE(testing::Message() << s.kind << " " << s.target << " +" << s.advance_ms);
        f.clock.advance_ms(s.advance_ms);
        f.screen->surface()->switch_view_port(shown);
        f.host.shown = shown;
        const size_t before = f.log.count("show_monitor " + std::to_string(s.target));
        if (s.kind == 'c') {
            // 150 - origin of the shown monitor lands on monitor 1; -50 on 0.
            const int32_t x = s.target == 1 ? 150 - shown * 100 : 50 - shown * 100;
            f.screen->receive(
                *prot::packet_ref_t(new prot::sess_pointer_position_pkt_t(x, 10, false)));
        } else {
            f.screen->follow_monitor(s.target);
        }
        const bool switched = f.log.count("show_monitor " + std::to_string(s.target)) > before;
        EXPECT_EQ(switched, s.switches);
        if (switched)
            shown = s.target;
    }
    f.screen->stop();
}

TEST(remote_screen_t, a_pointer_outside_every_monitor_switches_nothing) {
    screen_fixture_t f;
    f.screen->set_follow_remote_cursor(true);
    f.feed({layout({monitor(0, 0, 100, 100, true), monitor(100, 0, 200, 100)})});
    f.screen->start();
    f.screen->receive(*prot::packet_ref_t(new prot::sess_pointer_position_pkt_t(500, 500, false)));
    f.screen->receive(*prot::packet_ref_t(new prot::sess_pointer_position_pkt_t(-1, 0, false)));
    EXPECT_EQ(f.log.count("show_monitor 0") + f.log.count("show_monitor 1"), 0u);
}

TEST(remote_screen_t, full_screen_is_asked_once_until_the_switch_completes) {
    screen_fixture_t f;
    EXPECT_TRUE(f.screen->request_full_screen(true));
    EXPECT_FALSE(f.screen->request_full_screen(true));
    EXPECT_FALSE(f.screen->request_full_screen(false));
    EXPECT_FALSE(f.screen->is_full_screen());
    // The switch completes behind the packets queued before it.
    f.screen->start();
    EXPECT_TRUE(test::wait_until([&] { return f.screen->is_full_screen(); }));
    EXPECT_FALSE(f.screen->request_full_screen(true));
    EXPECT_TRUE(f.screen->request_full_screen(false));
    f.screen->stop();
}

TEST(remote_screen_t, congestion_is_reported_above_ten_and_cleared_at_one) {
    screen_fixture_t f;
    f.feed({layout({monitor(0, 0, 64, 64, true)})});
    // Not started: the queue only grows.
    for (int i = 0; i < 10; ++i)
        f.screen->receive(*format(0, 64, 64));
    EXPECT_FALSE(f.screen->is_congested());
    f.screen->receive(*format(0, 64, 64));
    EXPECT_TRUE(f.screen->is_congested());
    f.screen->receive(*format(0, 64, 64));
    EXPECT_EQ(f.log.count("notice_backlog 1"), 1u);
    f.screen->start();
    EXPECT_TRUE(test::wait_until([&] { return f.screen->idle(); }));
    EXPECT_FALSE(f.screen->is_congested());
    EXPECT_EQ(f.log.count("notice_backlog 0"), 1u);
    f.screen->stop();
}

TEST(remote_screen_t, one_processor_finishes_frames_inline) {
    for (uint32_t processors : {1u, 4u}) {
        SCOPED_TRACE(processors);
        screen_fixture_t f(processors);
        test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
        f.screen->start();
        EXPECT_EQ(f.screen->uses_decode_worker(), processors > 1);
        f.screen->receive(*layout({monitor(0, 0, pic_w, pic_h, true)}));
        for (int i = 0; i < 3; ++i)
            for (const prot::packet_ref_t& p :
                 peer.publish(picture(pic_w, pic_h, {0, 0, 64, 64}, i)))
                f.screen->receive(*p);
        EXPECT_TRUE(test::wait_until([&] { return f.screen->frames_shown() == 3; }));
        f.screen->stop();
        EXPECT_EQ(f.shown(), rgb_of(picture(pic_w, pic_h, {0, 0, 64, 64}, 2)));
    }
}

TEST(remote_screen_t, a_thumbnail_is_written_only_once_a_picture_exists) {
    screen_fixture_t f;
    test::temp_dir_t dir;
    EXPECT_FALSE(f.screen->write_thumbnail(base::string_t(dir.file("none.png").c_str())));
    test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
    f.feed({layout({monitor(0, 0, pic_w, pic_h, true)})});
    f.feed(peer.publish(picture(pic_w, pic_h, {}, 0)));
    const std::string path = dir.file("thumb.png");
    ASSERT_TRUE(f.screen->write_thumbnail(base::string_t(path.c_str())));
    codec::image_t thumbnail{base::string_t(path.c_str())};
    EXPECT_EQ(thumbnail.width(), 210);
    EXPECT_EQ(thumbnail.height(), 150);
}

}  // namespace
}  // namespace ui::session

namespace ui::session {
namespace {

// The fuzz target's input form (records of kind, 16-bit length, body),
// made of real frames, drives a screen to the same picture when read back
// as the target reads it. With QX_WRITE_FUZZ_SEEDS=<folder> the records
// are also written there as a seed input.
TEST(remote_screen_t, fuzz_records_of_real_frames_replay_into_the_screen) {
    test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
    std::vector<prot::packet_ref_t> packets{
        layout({monitor(0, 0, 64, 48, true), monitor(64, 0, 128, 48)})};
    for (int i = 0; i < 3; ++i)
        for (const prot::packet_ref_t& p : peer.publish(picture(64, 48, {0, 0, 16, 16}, i)))
            packets.push_back(p);
    packets.emplace_back(new prot::sess_pointer_position_pkt_t(70, 5, false));
    packets.emplace_back(
        new prot::sess_stream_ack_pkt_t(0, 1, prot::sess_stream_ack_pkt_t::flag_restart));
    const uint8_t codes[] = {0x08, 0x0a, 0x0b, 0x0c, 0x13, 0x43};
    std::vector<uint8_t> bytes;
    for (const prot::packet_ref_t& p : packets) {
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        p->serialise(writer);
        const uint8_t kind = uint8_t(std::find(std::begin(codes), std::end(codes), p->type_code()) -
                                     std::begin(codes));
        bytes.push_back(kind);
        bytes.push_back(uint8_t(out.readable() >> 8));
        bytes.push_back(uint8_t(out.readable()));
        bytes.insert(bytes.end(), out.read_pointer(), out.read_pointer() + out.readable());
    }
    // Read back as the fuzz target reads them.
    screen_fixture_t f;
    for (size_t at = 0; at + 3 <= bytes.size();) {
        const uint8_t kind = bytes[at];
        const uint32_t length = uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
        prot::packet_ref_t packet;
        switch (kind) {
        case 0: packet = new prot::sess_monitor_list_pkt_t(); break;
        case 1: packet = new codec::sess_pkt_0a_t(); break;
        case 2: packet = new codec::sess_pkt_0b_t(); break;
        case 4: packet = new prot::sess_pointer_position_pkt_t(); break;
        default: packet = new prot::sess_stream_ack_pkt_t(); break;
        }
        base::prot::data_reader_be_t reader(bytes.data() + at + 3, length);
        packet->deserialise(reader);
        ASSERT_FALSE(reader.failed()) << "record at " << at;
        f.screen->process(*packet);
        at += 3 + length;
    }
    EXPECT_EQ(f.screen->frames_shown(), 3u);
    EXPECT_EQ(f.shown(), rgb_of(picture(64, 48, {0, 0, 16, 16}, 2)));
    if (const char* folder = getenv("QX_WRITE_FUZZ_SEEDS")) {
        FILE* file = fopen((std::string(folder) + "/encoded_frames").c_str(), "wb");
        ASSERT_TRUE(file);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
}

}  // namespace
}  // namespace ui::session

namespace ui::session {
namespace {

TEST(remote_screen_t, a_requested_screenshot_is_taken_from_the_next_frame) {
    test::temp_dir_t pictures;
    screen_fixture_t f;
    test::test_config_t config;
    remote_screen_parts_t parts;
    parts.controller = &f.controller;
    parts.processors = 1;
    parts.clock = &f.clock;
    parts.make_surface = [&]() -> std::shared_ptr<codec::display_surface_t> {
        return std::make_shared<codec::gl_surface_t>(nullptr, nullptr, &f.renderer,
                                                     codec::view_mode_actual, &f.clock);
    };
    parts.screenshots.config = &config.store();
    parts.screenshots.pictures_folder = [&] { return base::string_t(pictures.path().c_str()); };
    remote_screen_t screen(parts);
    // Before any layout: nothing to take.
    EXPECT_TRUE(screen.request_screenshot());
    EXPECT_TRUE(screen.last_screenshot().empty());
    test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
    screen.process(*layout({monitor(0, 0, pic_w, pic_h, true)}));
    for (const prot::packet_ref_t& p : peer.publish(picture(pic_w, pic_h, {}, 0)))
        screen.process(*p);
    EXPECT_EQ(std::string(screen.last_screenshot().c_str()), pictures.file("quenlix00000.png"));
    const codec::image_t shot{screen.last_screenshot()};
    EXPECT_EQ(shot.width(), int32_t(pic_w));
    EXPECT_EQ(shot.height(), int32_t(pic_h));
}

}  // namespace
}  // namespace ui::session

namespace ui::session {
namespace {

// A surface that refuses every view-port size.
class refusing_surface_t : public codec::gl_surface_t {
public:
    using gl_surface_t::gl_surface_t;
    bool set_view_port(uint32_t, const base::size_t&) override { return false; }
};

TEST(remote_screen_t, a_refused_format_rebuilds_the_surface_once_then_gives_up) {
    screen_fixture_t f;
    int made = 0;
    remote_screen_parts_t parts;
    parts.controller = &f.controller;
    parts.window = &f.window;
    parts.processors = 1;
    parts.clock = &f.clock;
    parts.make_surface = [&]() -> std::shared_ptr<codec::display_surface_t> {
        ++made;
        return std::make_shared<refusing_surface_t>(nullptr, nullptr, &f.renderer,
                                                    codec::view_mode_actual, &f.clock);
    };
    remote_screen_t screen(parts);
    screen.process(*layout({monitor(0, 0, 64, 64, true)}));
    EXPECT_EQ(made, 1);
    test::trace_capture_t trace;
    screen.process(*format(0, 64, 64));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(f.log.count("notice_decoder_problem"), 1u);
    EXPECT_TRUE(trace.contains("refused 64x64"));
    // Its batches are dropped, not decoded into a view port without buffers.
    test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
    for (const prot::packet_ref_t& p : peer.publish(picture(64, 64, {}, 0)))
        if (p->type_code() == 0x0b)
            screen.process(*p);
    EXPECT_EQ(screen.frames_shown(), 0u);
    // The page was given the new surface.
    EXPECT_EQ(f.window.frame_view(), screen.surface());
}

}  // namespace
}  // namespace ui::session

namespace ui::session {
namespace {

// Many frames through both workers while the controller's thread asks
// about monitors: the race detector's case.
TEST(remote_screen_t, many_frames_through_the_queue_and_the_decode_worker) {
    constexpr int frames = 200;
    screen_fixture_t f(4);
    test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
    std::vector<std::vector<prot::packet_ref_t>> encoded;
    for (int i = 0; i < frames; ++i)
        encoded.push_back(
            peer.publish(picture(64, 48, {16 * (i % 4), 16, 16 * (i % 4) + 16, 32}, i)));
    f.screen->start();
    ASSERT_TRUE(f.screen->uses_decode_worker());
    f.screen->receive(*layout({monitor(0, 0, 64, 48, true)}));
    std::atomic<bool> done{false};
    std::thread controller([&] {
        while (!done) {
            (void)f.screen->current_monitor();
            (void)f.screen->monitor_count();
            (void)f.screen->is_congested();
            std::this_thread::yield();
        }
    });
    for (const auto& frame : encoded)
        for (const prot::packet_ref_t& p : frame)
            f.screen->receive(*p);
    EXPECT_TRUE(test::wait_until([&] { return f.screen->frames_shown() == frames; }));
    done = true;
    controller.join();
    f.screen->stop();
    const int last = frames - 1;
    EXPECT_EQ(f.shown(),
              rgb_of(picture(64, 48, {16 * (last % 4), 16, 16 * (last % 4) + 16, 32}, last)));
}

}  // namespace
}  // namespace ui::session

namespace ui::session {
namespace {

// The controller's display switches: cursor flags 4 and 8 only, the
// automatic cursor only in mode 2 while the peer takes input, and the
// picture always presented in full screen.
TEST(remote_screen_t, display_switches_reach_the_surface) {
    screen_fixture_t f;
    f.screen->set_display_option(4, true);  // no display yet: nothing
    EXPECT_FALSE(f.screen->is_full_screen());
    EXPECT_TRUE(f.screen->is_presented());  // the page shows it
    f.feed({layout({monitor(0, 0, 64, 64, true)})});
    const std::shared_ptr<codec::display_surface_t> s = f.screen->surface();
    ASSERT_TRUE(s);
    const uint32_t before = s->cursor_flags();
    f.screen->set_display_option(4, true);
    EXPECT_EQ(s->cursor_flags() & 4u, 4u);
    f.screen->set_display_option(4, false);
    EXPECT_EQ(s->cursor_flags() & 4u, 0u);
    f.screen->set_display_option(2, !(before & 2u));  // not a display option
    EXPECT_EQ(s->cursor_flags() & 2u, before & 2u);

    f.screen->set_cursor_style(3);
    EXPECT_EQ(f.screen->cursor_style(), 3u);

    const struct {
        int32_t mode;
        uint32_t input;
        bool drawn;
    } rows[] = {
        {2, 0x0b, false},  // enabled: the peer's own cursor shows
        {2, 0x0a, true},   // enabled but forbidden
        {2, 0x09, true},   // not enabled
        {1, 0x0b, true},   // always drawn
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode * 100 + int(row.input));
        f.screen->set_cursor_mode(row.mode);
        ASSERT_TRUE(s->cursor_visible());
        f.controller.input_state = row.input;
        f.screen->check_auto_cursor();
        EXPECT_EQ(s->cursor_visible(), row.drawn);
    }
}

}  // namespace
}  // namespace ui::session
