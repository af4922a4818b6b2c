// The renumbering of a recording's sequenced messages: the window's
// mapping around reserved numbers and its draining, and the forwarder
// that waits for its stream's start marker.
#include "session/recording/seq_window.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"

namespace recording {
namespace {

using bytes_t = std::vector<uint8_t>;

// 0x43: stream, number, flags (8 bytes, big-endian).
bytes_t marker(uint8_t stream, uint8_t number, uint8_t flags) {
    return {0x43, stream, number, 0, 0, 0, 0, 0, 0, 0, flags};
}
// 0x0f: a sequenced message that is its number alone.
bytes_t numbered(uint8_t number) { return {0x0f, number}; }
// 0x07: an option, not sequenced.
bytes_t option() { return {0x07, 2, 0, 0, 0, 1}; }

void add_numbered(base::prot::message_dispatcher_t& d) {
    d.register_decoder(prot::sess_key_request_pkt_t::type_code,
                       &base::prot::decode_packet<prot::sess_key_request_pkt_t>);
    d.register_decoder(prot::sess_option_pkt_t::type_code,
                       &base::prot::decode_packet<prot::sess_option_pkt_t>);
}

// Processes recorded number `s` with `count` marks: the output number, or
// -1 when it was not taken.
int map(playback_seq_window_t& w, uint8_t s, uint8_t count = 1) {
    uint8_t out = 0;
    return w.map_and_mark(s, count, out) == 0 ? out : -1;
}

TEST(playback_seq_window, numbers_in_order_close_at_once_and_finish_continues_after_them) {
    playback_seq_window_t w(0, 0);
    EXPECT_EQ(map(w, 0), 0);
    EXPECT_EQ(map(w, 1), 1);
    EXPECT_EQ(map(w, 2), 2);
    EXPECT_TRUE(w.is_empty());
    EXPECT_EQ(w.finish(), 2);
    EXPECT_TRUE(w.is_complete());
    EXPECT_EQ(w.base_number(), 3);
    // Complete: nothing is taken until run.
    EXPECT_EQ(map(w, 0), -1);
    w.run();
    EXPECT_EQ(map(w, 0), 3);
}

TEST(playback_seq_window, a_reservation_behind_open_numbers_shifts_later_ones) {
    playback_seq_window_t w(0, 0);
    for (uint8_t s = 0; s < 5; ++s)
        EXPECT_EQ(map(w, s, 2), s);
    uint8_t reserved = 0;
    ASSERT_EQ(w.reserve(reserved), 0);
    EXPECT_EQ(reserved, 5);
    EXPECT_EQ(w.reserved_before(5), 1u);
    EXPECT_EQ(w.reserved_before(4), 0u);
    EXPECT_EQ(map(w, 5), 6);
    EXPECT_FALSE(w.is_empty());
    for (uint8_t s = 0; s < 5; ++s)
        EXPECT_EQ(map(w, s), s);  // second marks complete them
    EXPECT_TRUE(w.is_empty());
    EXPECT_EQ(w.base_number(), 1);
    EXPECT_EQ(map(w, 6), 7);
}

TEST(playback_seq_window, a_reservation_in_an_empty_window_closes_at_once) {
    playback_seq_window_t w(0, 0);
    uint8_t reserved = 9;
    ASSERT_EQ(w.reserve(reserved), 0);
    EXPECT_EQ(reserved, 0);
    EXPECT_TRUE(w.is_empty());
    EXPECT_EQ(map(w, 0), 1);
    EXPECT_EQ(map(w, 1), 2);
    // And again later on: every later number moves one further.
    ASSERT_EQ(w.reserve(reserved), 0);
    EXPECT_EQ(reserved, 3);
    EXPECT_EQ(map(w, 2), 4);
}

TEST(playback_seq_window, draining_takes_only_numbers_inside_the_window) {
    playback_seq_window_t w(0, 0);
    EXPECT_EQ(map(w, 0, 2), 0);
    EXPECT_EQ(map(w, 1, 2), 1);
    EXPECT_EQ(w.finish(), 1);
    EXPECT_EQ(w.state(), playback_seq_window_t::draining);
    EXPECT_EQ(map(w, 2), -1);  // beyond last: not taken, nothing marked
    EXPECT_EQ(w.last(), 1);
    EXPECT_EQ(map(w, 1), 1);
    EXPECT_FALSE(w.is_complete());
    EXPECT_EQ(map(w, 0), 0);
    EXPECT_TRUE(w.is_complete());
    EXPECT_EQ(w.base_number(), 2);
}

TEST(playback_seq_window, a_full_window_refuses_reservations_and_numbers_past_it) {
    playback_seq_window_t w(0, 0);
    // Number 0 stays open; 1..255 fill the rest of the window.
    for (uint32_t s = 0; s < 256; ++s)
        ASSERT_EQ(map(w, uint8_t(s), s == 0 ? 2 : 1), int(s));
    uint8_t out = 0;
    EXPECT_EQ(w.reserve(out), 2);
    // Close number 0: the whole window empties and wraps to 0.
    EXPECT_EQ(map(w, 0), 0);
    EXPECT_TRUE(w.is_empty());
    EXPECT_EQ(w.first(), 0);
    // A reservation far behind the start, then a number pushed past the
    // window by it: refused with 2 while running.
    EXPECT_EQ(map(w, 0, 2), 0);
    ASSERT_EQ(w.reserve(out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(w.map_and_mark(255, 1, out), 2);
}

TEST(playback_seq_window, process_rewrites_the_number_in_the_message_bytes) {
    playback_seq_window_t w(2, 1);
    add_numbered(w.dispatcher());
    uint8_t reserved = 0;
    ASSERT_EQ(w.reserve(reserved), 0);  // every number moves up by one
    struct row_t {
        bytes_t in;
        int32_t result;
        bytes_t out;
    };
    const row_t rows[] = {
        {numbered(0), 0, numbered(1)},
        {marker(2, 1, 1), 0, marker(2, 2, 1)},
        {marker(0, 2, 1), 1, marker(0, 2, 1)},  // another stream's marker
        {option(), 0, option()},                // not sequenced
        {{0x99, 1, 2}, 1, {0x99, 1, 2}},        // no decoder
        {{0x0f}, 1, {0x0f}},                    // short body
        {{0x43, 2, 5}, 1, {0x43, 2, 5}},        // short marker
        {{}, 1, {}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.in));
        bytes_t b = row.in;
        EXPECT_EQ(w.process(b.data(), uint32_t(b.size())), row.result);
        EXPECT_EQ(b, row.out);
    }
    bytes_t b = numbered(2);
    EXPECT_EQ(w.process_if(b.data(), uint32_t(b.size()), 0), 0);
    EXPECT_EQ(b, numbered(2));
    EXPECT_EQ(w.process_if(b.data(), uint32_t(b.size()), 1), 0);
    EXPECT_EQ(b, numbered(3));
    // While draining, an unsequenced message is no longer taken.
    bytes_t open_one = numbered(9);
    EXPECT_EQ(w.process(open_one.data(), uint32_t(open_one.size())), 0);
    w.finish();
    bytes_t o = option();
    EXPECT_EQ(w.process(o.data(), uint32_t(o.size())), 1);
    w.describe();
    w.reset();
    EXPECT_TRUE(w.is_empty());
    EXPECT_EQ(w.base_number(), 0);
    EXPECT_EQ(w.state(), playback_seq_window_t::running);
}

struct target_t : i_playback_target_t {
    void deliver(const uint8_t* bytes, uint32_t length) override {
        got.emplace_back(bytes, bytes + length);
    }
    std::vector<bytes_t> got;
};

void feed(playback_resync_t& r, const bytes_t& b) { r.on_bytes(b.data(), uint32_t(b.size())); }

TEST(playback_resync, holds_numbers_until_its_start_marker_then_renumbers_from_it) {
    target_t target;
    playback_resync_t r(playback_resync_t::off, 0, target);
    add_numbered(r.dispatcher());
    feed(r, numbered(1));  // off: nothing
    EXPECT_EQ(r.arm(), playback_resync_t::off);
    EXPECT_EQ(r.arm(), playback_resync_t::waiting);
    for (uint8_t n : {7, 8, 9})
        feed(r, numbered(n));
    feed(r, option());  // unsequenced while waiting: dropped
    EXPECT_EQ(r.held(), 3u);
    // Markers that do not start this stream.
    for (const bytes_t& m : {marker(0, 7, 2), marker(0, 7, 4), marker(1, 7, 1)})
        feed(r, m);
    EXPECT_EQ(r.mode(), playback_resync_t::waiting);
    EXPECT_TRUE(target.got.empty());
    feed(r, marker(0, 7, 1));
    EXPECT_EQ(r.mode(), playback_resync_t::forwarding);
    EXPECT_EQ(r.offset(), 8);
    EXPECT_EQ(r.held(), 0u);
    EXPECT_EQ(target.got, (std::vector<bytes_t>{numbered(0), numbered(1)}));
    target.got.clear();
    // Forwarding: numbers move by the offset, unsequenced bytes pass
    // unchanged, another stream's marker is dropped, its own is renumbered.
    feed(r, numbered(10));
    feed(r, option());
    feed(r, marker(2, 11, 1));
    feed(r, marker(0, 11, 4));
    EXPECT_EQ(target.got, (std::vector<bytes_t>{numbered(2), option(), marker(0, 3, 4)}));
    EXPECT_EQ(r.last(), 3);
    // A restart: number 0 continues after the last one sent.
    target.got.clear();
    r.rebase();
    feed(r, numbered(0));
    feed(r, numbered(1));
    EXPECT_EQ(target.got, (std::vector<bytes_t>{numbered(4), numbered(5)}));
    r.disarm();
    feed(r, numbered(2));
    EXPECT_EQ(target.got.size(), 2u);
}

TEST(playback_resync, marker_tests_look_only_at_markers_of_other_streams) {
    target_t target;
    playback_resync_t r(playback_resync_t::forwarding, 2, target);
    struct row_t {
        bytes_t bytes;
        bool own;
    };
    const row_t rows[] = {
        {marker(2, 0, 1), true}, {marker(0, 0, 1), false}, {numbered(0), true},
        {option(), true},        {{0x43}, true},           {{}, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        EXPECT_EQ(r.is_own_marker(row.bytes.data(), uint32_t(row.bytes.size())), row.own);
    }
    EXPECT_FALSE(r.accepts(prot::sess_stream_ack_pkt_t(1, 0, 1)));
    EXPECT_TRUE(r.accepts(prot::sess_stream_ack_pkt_t(2, 0, 1)));
    EXPECT_TRUE(r.accepts(prot::sess_key_request_pkt_t(3)));
}

}  // namespace
}  // namespace recording
