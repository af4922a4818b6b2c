// The player of recordings, driven message by message inside a fiber that
// is both its owner and its reader, on a clock only the test moves: when
// packets are released, what pause, speed, seek and restart do, and what
// the owner is told.
#include "session/recording/playback_engine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "prot/screen_packets.h"
#include "session/recording/playback_msgs.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/session/recording/playback_outbox.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"

namespace recording {
namespace {

using bytes_t = std::vector<uint8_t>;
using engine_t = playback_engine_t;
using marker_t = prot::sess_stream_ack_pkt_t;

// A recorded sound packet: type, number, length 3, payload.
bytes_t sound(uint8_t number) { return {0x12, number, 0, 0, 0, 3, number, 7, 7}; }
// A recorded picture (never numbered).
bytes_t picture(uint8_t tag) { return {0x0b, tag, 1, 2}; }

struct rig_t {
    explicit rig_t(test::manual_clock_t& c, uint64_t duration = 10000)
        : clock(c), self(fiber::current()), engine(duration, self, self, &clock) {}

    outbox_t take() { return take_outbox(self); }
    void send(fiber::msg_t* m) { engine.on_msg(fiber::msg_ref_t(m)); }
    void packet(uint64_t time, const bytes_t& b) {
        send(new pck_msg_t(base::shared_buffer_t::from_bytes(b.data(), uint32_t(b.size())), time));
    }
    // Moves the clock and hands the engine the timer that became due.
    // False when none came.
    bool tick(uint32_t ms) {
        clock.advance_ms(ms);
        if (!test::fiber_wait_until([&] { return fiber::has_mail(self); }))
            return false;
        fiber::msg_ref_t m = fiber::poll(self, false);
        if (!m->is<fiber::timer_msg_t>())
            return false;
        engine.on_msg(m);
        return true;
    }
    std::string state() const { return engine.state_name(); }

    test::manual_clock_t& clock;
    fiber::fiber_t* self;
    engine_t engine;
};

// Runs `body` in a fiber whose scheduler's timers run on the test's clock.
void in_fiber(const std::function<void(test::manual_clock_t&)>& body) {
    test::manual_clock_t clock;
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) { body(clock); }, &clock);
}

TEST(playback_engine, starts_by_asking_for_a_record_and_releases_each_at_its_time) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        outbox_t o = r.take();
        EXPECT_EQ(o.next, 1);
        EXPECT_EQ(o.statuses, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
        EXPECT_EQ(r.state(), "state_play, pstate_wait_packet");

        r.packet(0, picture(1));  // due at once
        o = r.take();
        EXPECT_EQ(o.injected, std::vector<bytes_t>{picture(1)});
        EXPECT_EQ(o.next, 1);

        r.packet(300, sound(0));  // 300 ms ahead: paced by timers of at most 25 ms
        EXPECT_EQ(r.state(), "state_play, pstate_wait_timer");
        int ticks = 0;
        while (r.take().injected.empty()) {
            ASSERT_TRUE(r.tick(25)) << "no timer after " << ticks << " ticks";
            ASSERT_LT(++ticks, 100);
        }
        EXPECT_EQ(ticks, 12);
        EXPECT_EQ(r.state(), "state_play, pstate_wait_packet");

        // Another stream's type and types no stream plays are dropped.
        r.packet(300, {0x07, 1, 0, 0, 0, 0});
        o = r.take();
        EXPECT_TRUE(o.injected.empty());
        EXPECT_EQ(o.next, 1);
    });
}

TEST(playback_engine, at_double_speed_a_second_ahead_takes_half_a_second) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        r.send(new set_speed_msg_t(2.0));
        r.packet(1000, sound(0));
        r.take();
        int ticks = 0;
        while (r.take().injected.empty()) {
            ASSERT_TRUE(r.tick(25));
            ASSERT_LT(++ticks, 100);
        }
        EXPECT_EQ(ticks, 20);  // 500 ms of the clock
        EXPECT_EQ(r.engine.rate(), 2.0);
    });
}

TEST(playback_engine, pause_freezes_the_media_clock_and_speed_changes_keep_it) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        r.packet(0, picture(1));
        r.take();
        clock.advance_ms(400);
        r.send(new set_paused_msg_t(1));  // a record is asked for: it still comes
        EXPECT_EQ(r.state(), "state_pause_wait_packet");
        r.packet(500, picture(2));
        EXPECT_EQ(r.take().injected, std::vector<bytes_t>{picture(2)});
        EXPECT_EQ(r.state(), "state_pause");
        const uint64_t frozen = r.engine.media_now();
        r.send(new set_speed_msg_t(4.0));
        clock.advance_ms(5000);
        EXPECT_EQ(r.engine.media_now(), frozen);
        EXPECT_EQ(r.engine.rate(), 4.0);
        r.packet(600, picture(3));  // nothing was asked for
        EXPECT_TRUE(r.take().injected.empty());

        r.send(new set_paused_msg_t(0));
        EXPECT_EQ(r.state(), "state_play, pstate_wait_packet");
        EXPECT_EQ(r.take().next, 1);
        clock.advance_ms(10);
        EXPECT_EQ(r.engine.media_now(), frozen + 40);
    });
}

TEST(playback_engine, near_seeks_are_ignored_without_a_report) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        clock.advance_ms(2000);
        for (uint64_t t : {uint64_t(1001), uint64_t(2999), uint64_t(2000)})
            r.send(new seek_msg_t(t));
        r.send(new set_paused_msg_t(1));
        r.send(new seek_msg_t(1500));
        const outbox_t o = r.take();
        EXPECT_TRUE(o.seeks.empty());
        EXPECT_EQ(r.state(), "state_pause_wait_packet");
    });
}

TEST(playback_engine, forward_seek_from_pause_fast_forwards_and_ends_paused) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        r.packet(0, picture(1));
        r.send(new set_paused_msg_t(1));
        r.packet(20, sound(0));
        EXPECT_EQ(r.state(), "state_pause");
        r.take();

        r.send(new seek_msg_t(5000));
        outbox_t o = r.take();
        EXPECT_EQ(o.seeks, (std::vector<std::pair<uint64_t, int>>{{5000, 1}}));
        EXPECT_EQ(o.next, 1);
        EXPECT_EQ(o.markers(marker_t::flag_pause), 2);  // screen and sound off
        EXPECT_EQ(r.state(), "state_seek, sstate_wait_packet");

        // Released as they come, without waiting for the clock.
        for (uint8_t i = 1; i <= 5; ++i)
            r.packet(1000 * i, sound(i));
        o = r.take();
        EXPECT_EQ(o.media().size(), 5u);
        EXPECT_EQ(o.markers(marker_t::flag_resume), 2);  // on again
        EXPECT_EQ(o.seeks, (std::vector<std::pair<uint64_t, int>>{{5000, 0}}));
        ASSERT_FALSE(o.times.empty());
        EXPECT_EQ(o.times.back(), 5000u);
        EXPECT_EQ(r.state(), "state_pause_wait_packet");
        clock.advance_ms(3000);
        EXPECT_EQ(r.engine.media_now(), 5000u);
    });
}

TEST(playback_engine, backward_seek_drains_the_streams_then_rewinds_and_plays_again) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        r.packet(0, sound(0));
        clock.advance_ms(100);
        r.packet(100, sound(2));  // number 1 is still to come: the window stays open
        clock.advance_ms(3000);
        r.take();
        ASSERT_EQ(r.state(), "state_play, pstate_wait_packet");

        r.send(new seek_msg_t(0));
        outbox_t o = r.take();
        EXPECT_EQ(o.seeks, (std::vector<std::pair<uint64_t, int>>{{0, 1}}));
        EXPECT_EQ(o.rewinds, 0);  // not before the stream drained
        EXPECT_EQ(o.next, 0);     // the outstanding request drains it
        EXPECT_EQ(r.state(), "state_seek, sstate_flush");

        r.packet(150, sound(1));
        o = r.take();
        EXPECT_EQ(o.media(), std::vector<bytes_t>{sound(1)});
        EXPECT_EQ(o.rewinds, 1);
        EXPECT_EQ(o.markers(marker_t::flag_restart), 3);
        EXPECT_EQ(r.state(), "state_seek, sstate_restart");

        r.packet(200, sound(3));  // the answer to a request made before: dropped
        EXPECT_TRUE(r.take().injected.empty());
        r.send(new reset_playback_ack_t);
        o = r.take();
        EXPECT_EQ(o.statuses, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
        EXPECT_EQ(o.next, 1);
        EXPECT_EQ(o.markers(marker_t::flag_pause), 2);
        EXPECT_EQ(r.engine.media_now(), 0u);

        r.packet(0, sound(0));
        o = r.take();
        EXPECT_EQ(o.media().size(), 1u);
        EXPECT_EQ(o.seeks, (std::vector<std::pair<uint64_t, int>>{{0, 0}}));
        EXPECT_EQ(r.state(), "state_play, pstate_wait_packet");
    });
}

TEST(playback_engine, restart_waits_for_the_renderer_before_releasing) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        r.packet(0, picture(1));
        r.take();
        r.send(new reset_playback_msg_t);
        EXPECT_EQ(r.take().rewinds, 1);
        EXPECT_EQ(r.state(), "state_play, pstate_restart");
        r.send(new reset_playback_ack_t);
        outbox_t o = r.take();
        EXPECT_EQ(o.statuses, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
        EXPECT_EQ(o.renderer_asks, 1);
        EXPECT_EQ(o.markers(marker_t::flag_resume), 2);
        EXPECT_EQ(r.state(), "state_play, pstate_wait_packet_renderer");
        r.packet(0, picture(1));
        EXPECT_TRUE(r.take().injected.empty());
        r.send(new renderer_ready_msg_t(1));
        o = r.take();
        EXPECT_EQ(o.media(), std::vector<bytes_t>{picture(1)});
        EXPECT_EQ(o.next, 1);
    });
}

TEST(playback_engine, a_long_forward_seek_stops_after_a_burst_for_the_renderer) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        r.send(new seek_msg_t(100000));
        r.take();
        uint8_t n = 0;
        for (; r.engine.seek_state() == engine_t::sstate_wait_packet && n < 200; ++n)
            r.packet(10 * n, sound(n));
        outbox_t o = r.take();
        EXPECT_EQ(o.media().size(), engine_t::seek_burst + 1);
        EXPECT_EQ(o.renderer_asks, 1);
        EXPECT_EQ(r.state(), "state_seek, sstate_wait_renderer");
        r.send(new renderer_ready_msg_t(1));
        o = r.take();
        // The held one; its number moved past the player's own marker.
        ASSERT_EQ(o.media().size(), 1u);
        EXPECT_EQ(o.media()[0][6], uint8_t(n - 1));
        EXPECT_EQ(o.media()[0][1], uint8_t(n));
        EXPECT_EQ(r.state(), "state_seek, sstate_wait_packet");
    });
}

TEST(playback_engine, the_end_reports_the_duration_and_a_seek_from_there_rewinds) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock, 4321);
        r.packet(0, picture(1));
        r.take();
        r.send(new stream_finished_msg_t);
        outbox_t o = r.take();
        EXPECT_EQ(o.times, std::vector<uint64_t>{4321});
        EXPECT_EQ(r.state(), "state_idle");
        r.send(new seek_msg_t(0));
        o = r.take();
        EXPECT_EQ(o.rewinds, 1);
        EXPECT_EQ(r.state(), "state_seek, sstate_restart");
    });
}

TEST(playback_engine, a_recording_that_ends_with_a_stream_open_still_rewinds) {
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        r.packet(0, sound(0));
        r.packet(0, sound(2));  // number 1 never comes
        r.send(new stream_finished_msg_t);
        EXPECT_EQ(r.state(), "state_idle");
        r.take();
        r.send(new reset_playback_msg_t);
        const outbox_t o = r.take();
        EXPECT_EQ(o.rewinds, 1);
        EXPECT_EQ(o.markers(marker_t::flag_restart), 3);
        EXPECT_EQ(r.state(), "state_play, pstate_restart");
    });
}

TEST(playback_engine, a_message_a_state_does_not_take_changes_nothing) {
    fiber::test::log_capture_t log;
    in_fiber([](test::manual_clock_t& clock) {
        rig_t r(clock);
        r.take();
        r.send(new reset_playback_ack_t);
        EXPECT_EQ(r.state(), "state_play, pstate_wait_packet");
        EXPECT_EQ(r.take().next, 0);
    });
    EXPECT_TRUE(log.has("reset_playback_ack_t is not handled in state_play, pstate_wait_packet"));
}

TEST(playback_engine, state_names_cover_every_state_and_nothing_else) {
    EXPECT_STREQ(engine_t::state_name(engine_t::state_idle, 0, 0), "state_idle");
    EXPECT_STREQ(
        engine_t::state_name(engine_t::state_play, engine_t::pstate_wait_packet_renderer, 0),
        "state_play, pstate_wait_packet_renderer");
    EXPECT_STREQ(engine_t::state_name(engine_t::state_seek, 0, engine_t::sstate_flush),
                 "state_seek, sstate_flush");
    EXPECT_STREQ(engine_t::state_name(engine_t::state_play, 6, 0), "unknown");
    EXPECT_STREQ(engine_t::state_name(5, 0, 0), "unknown");
}

}  // namespace
}  // namespace recording
