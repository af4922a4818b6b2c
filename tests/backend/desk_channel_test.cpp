// The screen channel over a fake desktop and a fabricated monitor layout:
// what reaches the viewer, in which order, and what the viewer's monitor
// choice changes.
#include "backend/desk_channel.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/thread_pool.h"
#include "codec/image_buffer.h"
#include "codec/quality.h"
#include "codec/screen_encoder.h"
#include "codec/screen_packets.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"
#include "prot/screen_packets.h"
#include "tests/codec/desktop_fake.h"
#include "tests/codec/image_source_fake.h"
#include "tests/support/manual_clock.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/x11/fake_randr.h"
#include "x11/layer.h"
#include "x11/monitors.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>

#include "tests/session/support/still_cursor.h"

namespace session {
namespace {

// The session channel's end: every packet as one line, the 0x09 handler
// as the channel binds it.
class channel_end_t final : public prot::packet_sink_t, public prot::packet_source_t {
public:
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t) override {
        std::string line = describe(packet);
        if (line.empty())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        classes.push_back(send_class);
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& handler) override {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(handler.type(), 0x09u);
        select = handler.clone();
    }
    void unsubscribe(const base::prot::packet_handler_t& handler) override {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(handler.type(), 0x09u);
        select.reset();
    }
    // The viewer's 0x09; false when no handler is bound.
    bool choose(uint8_t index) {
        std::unique_ptr<base::prot::packet_handler_t> handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!select)
                return false;
            handler = select->clone();
        }
        base::ref_ptr_t<prot::sess_select_monitor_pkt_t> packet(
            new prot::sess_select_monitor_pkt_t(index));
        handler->invoke(*packet);
        return true;
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        classes.clear();
        return out;
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool bound() {
        std::lock_guard<std::mutex> lock(mutex);
        return select != nullptr;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<uint8_t> classes;
    std::unique_ptr<base::prot::packet_handler_t> select;

private:
    static std::string describe(const prot::packet_t& p) {
        char text[96] = "";
        if (auto* m = dynamic_cast<const prot::sess_monitor_list_pkt_t*>(&p))
            std::snprintf(text, sizeof text, "08 %u %zu", m->sequence(), m->monitors.size());
        else if (auto* f = dynamic_cast<const codec::sess_pkt_0a_t*>(&p))
            std::snprintf(text, sizeof text, "0a %u %ux%u %u", f->frame, f->width, f->height,
                          f->source);
        else if (auto* b = dynamic_cast<const codec::sess_pkt_0b_t*>(&p))
            std::snprintf(text, sizeof text, "0b %u %u %u", b->frame, b->batches, b->source);
        else if (auto* a = dynamic_cast<const prot::sess_stream_ack_pkt_t*>(&p))
            std::snprintf(text, sizeof text, "43 %u %u %llu", a->stream_kind, a->sequence(),
                          (unsigned long long)a->ack_flags);
        else if (auto* i = dynamic_cast<const prot::sess_monitor_index_pkt_t*>(&p))
            std::snprintf(text, sizeof text, "49 %u", i->monitor);
        else if (auto* n = dynamic_cast<const prot::sess_state_notice_pkt_t*>(&p))
            std::snprintf(text, sizeof text, "14 %u %d %d %d", n->kind, n->state ? 1 : 0, n->first,
                          n->second);
        else if (auto* r = dynamic_cast<const prot::sess_region_pkt_t*>(&p))
            std::snprintf(text, sizeof text, "0d %d", r->active ? 1 : 0);
        else if (auto* l = dynamic_cast<const prot::sess_keyboard_layout_pkt_t*>(&p))
            std::snprintf(text, sizeof text, "1d %u %08x", l->kind, l->layout);
        else if (auto* c = dynamic_cast<const prot::sess_cursor_shape_pkt_t*>(&p))
            std::snprintf(text, sizeof text, "0c %u %08x %s", c->sequence(), c->cursor.shape_id,
                          c->cursor.image.size() ? "image" : "id");
        else if (auto* s = dynamic_cast<const prot::sess_display_size_pkt_t*>(&p))
            std::snprintf(text, sizeof text, "52 %u %u", s->width, s->height);
        else
            std::snprintf(text, sizeof text, "?");
        return text;
    }
};

struct session_answers_t final : desk_session_t {
    void monitor_selected(uint32_t index) override { selected.push_back(index); }
    bool peer_takes_focus_hints() const override { return hints; }
    std::vector<uint32_t> selected;
    bool hints = false;
};

// Two monitors side by side, the left one primary: "crtc_1" (0, 0,
// 640 x 480) and "crtc_2" (640, 0, 320 x 240).
std::shared_ptr<test::fake_randr_t> two_monitors() {
    auto randr = std::make_shared<test::fake_randr_t>();
    randr->add_monitor(1, 0, 0, 640, 480);
    randr->add_monitor(2, 640, 0, 320, 240);
    randr->primary = 1;
    return randr;
}

struct desk_test : ::testing::Test {
    desk_test() : producer(desktop.add_monitor("", nullptr)) {
        pool.start();
        channel = std::make_unique<desk_channel_t>(pool, end, end, desktop,
                                                   std::make_unique<base::monitor_list_t>(randr),
                                                   nullptr, session, &clock);
    }
    ~desk_test() override {
        stop();
        pool.stop();
    }
    void start() {
        channel->start_async();
        pool.sync();
    }
    void stop() {
        if (channel)
            channel->stop_async();
        pool.sync();
    }
    // Publishes a picture and waits until the encoder has sent it.
    void publish(uint8_t shade) {
        codec::image_buffer_t image(64, 48, codec::pixel_format_x8r8g8b8);
        image.fill(shade, uint8_t(255 - shade), 40);
        sources.push_back(base::ref_ptr_t<test::buffer_source_t>(new test::buffer_source_t(image)));
        base::ref_ptr_t<codec::image_source_t> released;
        ASSERT_TRUE(producer.update(*sources.back(), released));
        codec::screen_encoder_t& encoder = channel->encoder();
        const uint64_t before = encoder.wake_count();
        desktop.event.signal();
        ASSERT_TRUE(
            ::test::wait_until([&] { return encoder.wake_count() > before && encoder.is_idle(); }));
    }

    base::thread_pool_t pool{3};
    test::fake_desktop_t desktop;
    codec::frame_producer_t& producer;
    std::shared_ptr<test::fake_randr_t> randr = two_monitors();
    ::test::manual_clock_t clock;
    channel_end_t end;
    session_answers_t session;
    std::unique_ptr<desk_channel_t> channel;
    std::vector<base::ref_ptr_t<test::buffer_source_t>> sources;
};

// The viewer learns the monitors before the format, and the format before
// the first batch; the batches of one frame share its frame byte and say
// how many they are.
TEST_F(desk_test, start_sends_monitors_then_format_then_frames_numbered_one_per_frame) {
    channel->set_quality_level(9, false);
    channel->set_subsampling(codec::subsampling_444);
    channel->set_adaptive(false);
    channel->set_streaming(true);
    start();
    EXPECT_TRUE(end.bound());
    publish(10);
    publish(200);
    stop();
    EXPECT_FALSE(end.bound());

    const std::vector<std::string> lines = end.seen();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "08 0 2");
    size_t format = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("0a ", 0) == 0) {
            format = i;
            break;
        }
    }
    ASSERT_LT(format, lines.size());
    EXPECT_EQ(lines[format], "0a 0 64x48 0");
    // Batches grouped by frame byte: each group as long as its count says.
    std::vector<std::pair<unsigned, unsigned>> groups;  // (frame, batches seen)
    unsigned expected_count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        unsigned frame = 0, count = 0, source = 0;
        if (std::sscanf(lines[i].c_str(), "0b %u %u %u", &frame, &count, &source) != 3)
            continue;
        EXPECT_GT(i, format) << "a batch before the format";
        EXPECT_EQ(source, 0u);
        if (groups.empty() || groups.back().first != frame) {
            if (!groups.empty()) {
                EXPECT_EQ(groups.back().second, expected_count) << "frame " << groups.back().first;
            }
            groups.push_back({frame, 0});
            expected_count = count;
        }
        ++groups.back().second;
    }
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, 0u);
    EXPECT_EQ(groups[1].first, 1u);
    EXPECT_EQ(groups.back().second, expected_count);
}

// A reset of the encoder's caches restarts the viewer's stream: 0x43 with
// the restart flag, the monitor list under the next number, the monitor.
TEST_F(desk_test, an_encoder_cache_reset_restarts_the_stream) {
    channel->set_streaming(true);
    start();
    publish(10);
    end.taken();
    const int full_frames = desktop.full_frames.load();
    channel->request_reset();
    publish(90);
    const std::vector<std::string> lines = end.taken();
    auto at = [&](const std::string& head) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(head, 0) == 0)
                return int(i);
        return -1;
    };
    const int ack = at("43 ");
    ASSERT_GE(ack, 0);
    EXPECT_EQ(lines[size_t(ack)], "43 0 1 1");
    ASSERT_GT(at("08 2 2"), ack);
    EXPECT_GT(at("49 255"), ack);
    EXPECT_GT(desktop.full_frames.load(), full_frames);
}

TEST_F(desk_test, the_viewers_monitor_choice_switches_capture_or_changes_nothing) {
    struct case_t {
        uint8_t index;
        const char* streamed;
        bool selected;
    };
    const case_t cases[] = {
        {1, "crtc_2", true}, {0, "crtc_1", true}, {2, "crtc_1", false}, {255, "crtc_1", false}};
    start();
    for (const case_t& c : cases) {
        SCOPED_TRACE(int(c.index));
        session.selected.clear();
        ASSERT_TRUE(end.choose(c.index));
        EXPECT_STREQ(channel->monitor_name().c_str(), c.streamed);
        EXPECT_EQ(session.selected.size(), c.selected ? 1u : 0u);
    }
    // After a refused choice the monitor chosen before stays.
    ASSERT_TRUE(end.choose(1));
    ASSERT_TRUE(end.choose(2));
    EXPECT_STREQ(channel->monitor_name().c_str(), "crtc_2");
    EXPECT_EQ(channel->geometry().x1, 640);
}

// The display's monitors change under a running channel: the viewer gets
// the new list, the streamed monitor stays the one of its name (at its new
// place), and where it went the primary one is streamed.
TEST_F(desk_test, a_monitor_change_sends_the_new_list_and_keeps_the_streamed_monitor) {
    // "crtc_3" on the left: the others move one place on.
    auto three = [] {
        auto layout = std::make_shared<test::fake_randr_t>();
        layout->add_monitor(3, 0, 0, 320, 240);
        layout->add_monitor(1, 320, 0, 640, 480);
        layout->add_monitor(2, 960, 0, 320, 240);
        layout->primary = 1;
        return layout;
    };
    auto primary_only = [] {
        auto layout = std::make_shared<test::fake_randr_t>();
        layout->add_monitor(1, 0, 0, 640, 480);
        layout->primary = 1;
        return layout;
    };
    struct case_t {
        const char* name;
        uint8_t chosen;
        std::shared_ptr<test::fake_randr_t> layout;
        const char* streamed;
        uint32_t selected;
        uint32_t listed;
    };
    const case_t cases[] = {
        {"the streamed one moves", 1, three(), "crtc_2", 2, 3},
        {"the streamed one goes", 1, primary_only(), "crtc_1", 0, 1},
        {"the primary one moves", 0, three(), "crtc_1", 1, 3},
    };
    start();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        channel->monitors_changed(std::make_unique<base::monitor_list_t>(two_monitors()));
        ASSERT_TRUE(end.choose(c.chosen));
        end.taken();
        session.selected.clear();
        channel->monitors_changed(std::make_unique<base::monitor_list_t>(c.layout));
        EXPECT_STREQ(channel->monitor_name().c_str(), c.streamed);
        EXPECT_EQ(session.selected, std::vector<uint32_t>{c.selected});
        const std::vector<std::string> lines = end.taken();
        const std::string listed = " " + std::to_string(c.listed);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind("08 ", 0) == 0 && l.size() > listed.size() &&
                   l.compare(l.size() - listed.size(), listed.size(), listed) == 0;
        })) << ::testing::PrintToString(lines);
    }
}

TEST_F(desk_test, region_notices_are_paced_while_the_flag_stays_set) {
    struct step_t {
        int64_t advance_us;
        bool flag;
        bool sent;
    };
    const step_t steps[] = {
        {0, true, true},    {1000, true, false}, {7000, true, false},  // within 8 ms of the first
        {1001, true, true}, {0, false, true},    {0, false, true},     // flag 0: always
        {0, true, true},    {100, true, false},  {8001, true, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        clock.advance_us(steps[i].advance_us);
        channel->region_notice(steps[i].flag, base::rect_t::make(0, 0, 10, 10));
        EXPECT_EQ(end.taken().size(), steps[i].sent ? 1u : 0u);
    }
}

TEST_F(desk_test, notices_reach_the_viewer_as_their_packets) {
    struct case_t {
        const char* label;
        std::function<void(desk_channel_t&, session_answers_t&)> act;
        std::vector<std::string> sent;
    };
    const std::vector<case_t> cases = {
        {"layout", [](auto& c, auto&) { c.layout_changed(0x04090409); }, {"1d 1 04090409"}},
        {"active monitor none", [](auto& c, auto&) { c.active_monitor_changed(""); }, {"49 255"}},
        {"active monitor", [](auto& c, auto&) { c.active_monitor_changed("crtc_2"); }, {"49 1"}},
        {"unknown monitor", [](auto& c, auto&) { c.active_monitor_changed("HDMI-9"); }, {"49 0"}},
        {"focus hint, peer without", [](auto& c, auto&) { c.focus_hint(true, 3, 4); }, {}},
        {"focus hint",
         [](auto& c, auto& s) {
             s.hints = true;
             c.focus_hint(true, 3, 4);
         },
         {"14 2 1 3 4"}},
        {"desktop state", [](auto& c, auto&) { c.desktop_state_notice(true); }, {"14 0 1 0 0"}},
        {"paused", [](auto& c, auto&) { c.paused_changed(true); }, {"14 1 1 0 0"}},
        {"pointer position",
         [](auto& c, auto&) { c.pointer_position_report(300, 200); },
         {"52 300 200"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        c.act(*channel, session);
        EXPECT_EQ(end.taken(), c.sent);
    }
}

// The viewer hears of a privacy change once; the channel's stop ends the
// privacy it asked for.
TEST_F(desk_test, privacy_is_reported_once_per_change_and_ends_with_the_channel) {
    start();
    end.taken();
    channel->privacy_on();
    EXPECT_TRUE(desktop.privacy);
    channel->report_privacy(true);
    channel->report_privacy(true);
    EXPECT_EQ(end.taken(), std::vector<std::string>{"14 4 1 0 0"});
    channel->privacy_off();
    EXPECT_FALSE(desktop.privacy);
    channel->report_privacy(false);
    EXPECT_EQ(end.taken(), std::vector<std::string>{"14 4 0 0 0"});
    channel->privacy_on();
    stop();
    EXPECT_FALSE(desktop.privacy);
}

}  // namespace
}  // namespace session

namespace session {
namespace {

// Privacy mode that changes without the channel asking (another session
// ended it) reaches the viewer before the next frame's batches, once.
TEST_F(desk_test, the_encoder_tells_the_viewer_of_privacy_changed_elsewhere) {
    channel->set_streaming(true);
    start();
    publish(10);
    const auto notices = [&] {
        std::vector<std::string> out;
        bool batch_seen = false;
        for (const std::string& line : end.taken()) {
            if (line.rfind("0b ", 0) == 0) {
                batch_seen = true;
            } else if (line.rfind("14 4 ", 0) == 0) {
                EXPECT_FALSE(batch_seen) << "the notice follows a batch";
                out.push_back(line);
            }
        }
        return out;
    };
    EXPECT_TRUE(notices().empty());
    desktop.privacy = true;
    publish(20);
    EXPECT_EQ(notices(), std::vector<std::string>{"14 4 1 0 0"});
    publish(30);
    channel->report_privacy(true);  // the viewer knows already
    EXPECT_TRUE(notices().empty());
    desktop.privacy = false;
    publish(40);
    EXPECT_EQ(notices(), std::vector<std::string>{"14 4 0 0 0"});
}

// The display's pointer shape goes to the viewer once with its picture and
// then by id; a hidden pointer is a blank shape, without picture or id; after a stream restart
// (the viewer emptied its cache) a known shape carries its picture again.
TEST_F(desk_test, cursor_shapes_carry_their_picture_once_per_id) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    x11::layer_t layer;
    x11::init(layer, ::test::shared_xvfb().display().c_str(), true);
    Display* display = XOpenDisplay(::test::shared_xvfb().display().c_str());
    ASSERT_NE(display, nullptr);
    const input::cursor_state_t shown{1, input::cursor_state_t::flag_shape};
    const input::cursor_state_t hidden{1, input::cursor_state_t::flag_hidden};
    const auto shape_of = [](const std::string& line) { return line.substr(5, 8); };
    constexpr uint8_t stripes = 0x55, blocks = 0x0f;

    ::test::define_still_root_cursor(display, stripes, true);
    channel->cursor_changed(shown);
    channel->cursor_changed(shown);
    ::test::define_still_root_cursor(display, blocks, true);
    channel->cursor_changed(shown);
    ::test::define_still_root_cursor(display, stripes, true);
    channel->cursor_changed(shown);
    channel->cursor_changed(hidden);
    channel->cursor_changed(hidden);
    channel->cursor_changed(input::cursor_state_t{});  // nothing to show
    std::vector<std::string> lines = end.taken();
    ASSERT_EQ(lines.size(), 6u);
    const std::string first = shape_of(lines[0]);
    const std::string second = shape_of(lines[2]);
    EXPECT_NE(first, second);
    const std::vector<std::string> expected = {
        "0c 0 " + first + " image", "0c 0 " + first + " id", "0c 0 " + second + " image",
        "0c 0 " + first + " id",    "0c 0 00000000 id",      "0c 0 00000000 id",
    };
    EXPECT_EQ(lines, expected);

    channel->stream_reset();
    channel->cursor_changed(shown);
    lines = end.taken();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "0c 0 " + first + " image");
    XCloseDisplay(display);
}

}  // namespace
}  // namespace session
