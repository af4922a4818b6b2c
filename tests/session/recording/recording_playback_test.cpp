// A recorded session played back through the front's own fibers, with a
// test fiber as the owner answering the renderer question and moving a
// clock the player's timers and media clock share: the pictures and sound
// come out in order at their times, pause, seek and restart do what the
// viewer asked, and damaged files end playback with a report, never a hang.
#include "session/recording/recording_playback.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "session/recording/session_recorder.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/session/recording/file_bytes.h"
#include "tests/session/recording/playback_outbox.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace recording {
namespace {

using bytes_t = std::vector<uint8_t>;
using timed_t = std::pair<uint64_t, bytes_t>;

struct listener_t : i_recording_listener_t {
    void on_recording_state(bool) override {}
};

// The same packet whatever number the player gave a sound frame.
bytes_t unnumbered(bytes_t b) {
    if (!b.empty() && b[0] == 0x12)
        b[1] = 0;
    return b;
}
std::vector<bytes_t> unnumbered(const std::vector<timed_t>& packets) {
    std::vector<bytes_t> out;
    for (const timed_t& p : packets)
        out.push_back(unnumbered(p.second));
    return out;
}

// Records `ms` of a session: a sound frame every 50 ms and a picture every
// 500 ms, plus a packet of the viewing side that is never played.
std::string record_session(const std::string& folder, uint32_t ms, std::vector<timed_t>& live) {
    test::manual_clock_t clock;
    listener_t listener;
    recording_names_t names;
    names.folder = folder;
    names.pattern = "s_%i.quenlix";
    session_recorder_t recorder(true, true, names, listener, &clock);
    auto feed = [&](const bytes_t& b, uint32_t direction) {
        recorder.feed(b.data(), uint32_t(b.size()), direction);
        if (direction == 0)
            live.emplace_back(clock.now_us() / 1000 - 1000, b);
    };
    feed({0x0b, 0, 1, 2}, 0);
    for (uint32_t t = 50, i = 0; t <= ms; t += 50, ++i) {
        clock.advance_ms(50);
        feed({0x12, uint8_t(i), 0, 0, 0, 2, uint8_t(i), uint8_t(t / 50)}, 0);
        if (t % 500 == 0) {
            feed({0x0b, uint8_t(t / 500), 9}, 0);
            feed({0x0b, 0xee, uint8_t(t / 500)}, 1);
        }
    }
    return recorder.path();
}

// The owner's side of a playback: 25 ms of the clock per step, everything
// the fibers do in between, the renderer always ready.
struct owner_t {
    owner_t(test::manual_clock_t& c, recording_playback_t& p)
        : clock(c), playback(p), self(fiber::current()) {}

    void step() {
        ASSERT_TRUE(test::run_until_idle());
        outbox_t o = take_outbox(self);
        if (o.renderer_asks > 0)
            playback.renderer_ready(1);
        for (bytes_t& b : o.injected)
            if (b[0] != 0x43)
                media.emplace_back(elapsed, std::move(b));
        times.insert(times.end(), o.times.begin(), o.times.end());
        statuses.insert(statuses.end(), o.statuses.begin(), o.statuses.end());
        seeks.insert(seeks.end(), o.seeks.begin(), o.seeks.end());
        clock.advance_ms(25);
        elapsed += 25;
    }
    // Steps until `done` holds; false after `bound_ms` of the clock.
    bool run_until(const std::function<bool()>& done, uint64_t bound_ms = 60000) {
        const uint64_t end = elapsed + bound_ms;
        while (!done()) {
            if (elapsed >= end)
                return false;
            step();
            if (testing::Test::HasFatalFailure())
                return false;
        }
        return true;
    }
    bool ended(uint64_t duration) const {
        return !times.empty() && times.back() == duration && !media.empty();
    }

    test::manual_clock_t& clock;
    recording_playback_t& playback;
    fiber::fiber_t* self;
    uint64_t elapsed = 0;
    std::vector<timed_t> media;  // clock time each packet reached the owner
    std::vector<uint64_t> times;
    std::vector<std::pair<int32_t, int32_t>> statuses;
    std::vector<std::pair<uint64_t, int>> seeks;
};

void in_fiber(const std::function<void(test::manual_clock_t&)>& body) {
    test::manual_clock_t clock;
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) { body(clock); }, &clock);
}

TEST(recording_playback, plays_a_recorded_session_in_order_at_its_times_and_again) {
    test::temp_dir_t dir;
    std::vector<timed_t> live;
    const std::string path = record_session(dir.path(), 1000, live);
    in_fiber([&](test::manual_clock_t& clock) {
        recording_playback_t playback(&clock);
        ASSERT_EQ(playback.open_path(path), 0);
        ASSERT_EQ(playback.duration(), 1000u);
        playback.start_fibers();
        owner_t owner(clock, playback);
        ASSERT_TRUE(owner.run_until([&] { return owner.ended(1000); }));
        EXPECT_EQ(owner.statuses, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
        ASSERT_EQ(owner.media.size(), live.size());
        for (size_t i = 0; i < live.size(); ++i) {
            EXPECT_EQ(owner.media[i].second, live[i].second) << i;
            // Released in the step its time fell into.
            EXPECT_GE(owner.media[i].first + 25, live[i].first) << i;
            EXPECT_LE(owner.media[i].first, live[i].first + 25) << i;
        }

        // From the end, a restart rewinds and plays the same session again.
        owner.media.clear();
        owner.times.clear();
        playback.restart();
        ASSERT_TRUE(owner.run_until([&] { return owner.ended(1000); }));
        EXPECT_EQ(owner.statuses.size(), 2u);
        EXPECT_EQ(owner.statuses.back(), (std::pair<int32_t, int32_t>{1, 0}));
        EXPECT_EQ(unnumbered(owner.media), unnumbered(live));
    });
}

TEST(recording_playback, pause_holds_and_a_forward_seek_skips_ahead_without_losing_packets) {
    test::temp_dir_t dir;
    std::vector<timed_t> live;
    const std::string path = record_session(dir.path(), 5000, live);
    in_fiber([&](test::manual_clock_t& clock) {
        recording_playback_t playback(&clock);
        ASSERT_EQ(playback.open_path(path), 0);
        playback.start_fibers();
        owner_t owner(clock, playback);
        ASSERT_TRUE(owner.run_until([&] { return owner.elapsed >= 500; }));

        playback.set_paused(1);
        EXPECT_EQ(playback.paused(), 1);
        owner.step();  // the record already asked for still arrives
        const size_t held = owner.media.size();
        for (int i = 0; i < 40; ++i)
            owner.step();
        EXPECT_EQ(owner.media.size(), held);
        playback.set_paused(0);

        const uint64_t seek_at = owner.elapsed;
        playback.seek(4000);
        ASSERT_TRUE(owner.run_until([&] {
            return !owner.media.empty() && owner.media.back().second[0] == 0x0b &&
                   owner.media.back().second[1] == 8;  // the picture at 4000 ms
        }));
        EXPECT_LT(owner.elapsed - seek_at, 500u);  // not 3.5 s of waiting
        EXPECT_EQ(owner.seeks, (std::vector<std::pair<uint64_t, int>>{{4000, 1}, {4000, 0}}));
        ASSERT_TRUE(owner.run_until([&] { return owner.ended(5000); }));
        EXPECT_EQ(unnumbered(owner.media), unnumbered(live));
    });
}

TEST(recording_playback, a_seek_back_to_the_start_plays_the_beginning_again) {
    test::temp_dir_t dir;
    std::vector<timed_t> live;
    const std::string path = record_session(dir.path(), 3000, live);
    in_fiber([&](test::manual_clock_t& clock) {
        recording_playback_t playback(&clock);
        ASSERT_EQ(playback.open_path(path), 0);
        playback.start_fibers();
        owner_t owner(clock, playback);
        ASSERT_TRUE(owner.run_until([&] { return owner.elapsed >= 2000; }));
        const size_t before = owner.media.size();
        playback.seek(0);
        ASSERT_TRUE(owner.run_until([&] { return owner.ended(3000); }));
        EXPECT_EQ(owner.statuses.size(), 2u);  // started, and started again
        EXPECT_EQ(owner.seeks.front(), (std::pair<uint64_t, int>{0, 1}));
        EXPECT_EQ(owner.seeks.back(), (std::pair<uint64_t, int>{0, 0}));
        // After what was shown before the seek, the whole session once more.
        std::vector<timed_t> again(owner.media.begin() + long(before), owner.media.end());
        const std::vector<bytes_t> replay = unnumbered(again);
        const std::vector<bytes_t> all = unnumbered(live);
        ASSERT_GE(replay.size(), all.size());
        EXPECT_EQ(std::vector<bytes_t>(replay.end() - long(all.size()), replay.end()), all);
    });
}

TEST(recording_playback, damaged_files_end_playback_with_a_report) {
    using namespace test_files;
    struct case_t {
        const char* what;
        std::function<void(bytes_t&)> damage;
    };
    const case_t cases[] = {
        {"record header of 1025 bytes",
         [](bytes_t& f) {
             f.push_back(0x04);
             f.push_back(0x01);
             f.resize(f.size() + 1025, 0);
         }},
        {"data length 2^32-1",
         [](bytes_t& f) {
             const bytes_t head = record_header(0, 300, 0xffffffffu);
             f.push_back(uint8_t(head.size() >> 8));
             f.push_back(uint8_t(head.size()));
             f.insert(f.end(), head.begin(), head.end());
             f.resize(f.size() + 16, 0);
         }},
        {"last record cut short",
         [](bytes_t& f) {
             add_record(f, 0, 300, {0x0b, 7, 7, 7, 7});
             f.resize(f.size() - 2);
         }},
    };
    test::temp_dir_t dir;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        bytes_t file = file_head(header_body(1, 0, 300));
        add_record(file, 0, 0, {0x0b, 1, 2});
        c.damage(file);
        const std::string path = dir.file(std::string(c.what) + ".quenlix");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        in_fiber([&](test::manual_clock_t& clock) {
            recording_playback_t playback(&clock);
            ASSERT_EQ(playback.open_path(path), 0);
            playback.start_fibers();
            owner_t owner(clock, playback);
            ASSERT_TRUE(owner.run_until([&] { return owner.ended(300); }, 5000));
            EXPECT_EQ(owner.media, (std::vector<timed_t>{{0, {0x0b, 1, 2}}}));
            EXPECT_EQ(owner.statuses.back(), (std::pair<int32_t, int32_t>{0, 14}));
        });
    }
}

TEST(recording_playback, controls_before_the_player_runs_do_nothing) {
    test::temp_dir_t dir;
    recording_playback_t playback;
    EXPECT_EQ(playback.open_path(dir.file("missing.quenlix")), 1);
    playback.set_speed(2.0);
    playback.set_paused(1);
    playback.seek(5000);
    playback.renderer_ready(0);
    EXPECT_EQ(playback.speed(), 0.0);
    EXPECT_EQ(playback.paused(), 0);
    EXPECT_FALSE(playback.has_player());
}

}  // namespace
}  // namespace recording
