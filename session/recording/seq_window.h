// session/recording/seq_window.h: one consistent 8-bit numbering per
// stream while a recording plays. The player sends the recorded messages
// and markers of its own, and restarts streams after a seek; the window
// maps every recorded number to an output number around the numbers the
// player reserved, and the resynchroniser holds a stream back until its
// start marker and renumbers what follows relative to it. All numbers are
// 8-bit and compared modulo 256 from the window start.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/log/log.h"
#include "prot/dispatch.h"
#include "prot/packet.h"

namespace recording {

// Receives the bytes (type byte and body) of one message to play.
class i_playback_target_t {
public:
    virtual ~i_playback_target_t() = default;
    virtual void deliver(const uint8_t* bytes, uint32_t length) = 0;
};

// The numbers in use on one stream. Not synchronised: the player's fiber.
class playback_seq_window_t {
public:
    enum state_t : int32_t { running = 0, draining = 1, complete = 2 };

    playback_seq_window_t(int32_t stream_id, int32_t trace);

    // The player adds the decoders of the other sequenced message types.
    base::prot::message_dispatcher_t& dispatcher() { return dispatcher_; }

    // Takes one recorded message into the window and rewrites its number
    // in place where the mapping changed it: 0 when taken, non-zero
    // otherwise (no decoder, unparsable, a marker of another stream, a
    // number past a full or draining window).
    int32_t process(uint8_t* bytes, uint32_t length);
    // process() only when `status` is 1; any other status is returned.
    int32_t process_if(uint8_t* bytes, uint32_t length, int32_t status);
    // The next output number for a message the player injects: 0, or 2
    // when the window already holds 256 numbers.
    int32_t reserve(uint8_t& out);
    // Empty: complete (2), the next stream continuing after the last
    // number used; otherwise draining (1) until it empties.
    int32_t finish();
    void run() { state_ = running; }
    bool is_complete() const { return state_ == complete; }
    bool is_empty() const { return first_ == last_ && !open_[first_]; }
    // How many reserved numbers the mapping of recorded `s` would pass.
    uint32_t reserved_before(uint8_t s) const;
    void reset();
    // Hands the open numbers and counts to the logger's disabled entry.
    void describe() const;

    state_t state() const { return state_t(state_); }
    uint8_t base_number() const { return base_; }
    uint8_t first() const { return first_; }
    uint8_t last() const { return last_; }

    // The mapping and marking of one recorded number (`process` without
    // the parsing): 0 marked, 1 not taken, 2 past a running window.
    int32_t map_and_mark(uint8_t s, uint8_t count, uint8_t& out);

private:
    void mark(uint8_t n, uint8_t count);
    void close(uint8_t n);

    int32_t trace_;
    base::logger_t logger_;
    int32_t stream_id_;
    base::prot::message_dispatcher_t dispatcher_;
    int32_t state_ = running;
    uint8_t base_ = 0, first_ = 0, last_ = 0;
    std::array<uint8_t, 256> pending_{};
    std::array<uint8_t, 256> open_{};
    std::deque<uint8_t> reserved_;  // increasing from the window start
};

// One stream on its way through the player: off, waiting for its start
// marker, or forwarding renumbered messages to the target. Not
// synchronised: the player's fiber.
class playback_resync_t {
public:
    enum mode_t : int32_t { off = 0, forwarding = 1, waiting = 2 };

    // `target` is borrowed and must outlive the forwarder.
    playback_resync_t(int32_t mode, uint8_t stream_id, i_playback_target_t& target);
    ~playback_resync_t();

    base::prot::message_dispatcher_t& dispatcher() { return dispatcher_; }

    // The previous mode; off becomes waiting.
    int32_t arm();
    // Mode off; held messages are dropped.
    void disarm() {
        mode_ = off;
        held_.clear();
    }
    // While forwarding: the next incoming number 0 leaves as last + 1.
    void rebase();
    void on_bytes(const uint8_t* bytes, uint32_t length);
    // False only for a marker of another stream.
    bool accepts(const prot::packet_t& packet) const;
    bool is_own_marker(const uint8_t* bytes, uint32_t length) const;

    int32_t mode() const { return mode_; }
    uint8_t offset() const { return offset_; }
    uint8_t last() const { return last_; }
    size_t held() const { return held_.size(); }

private:
    void forward(prot::packet_t& packet);

    i_playback_target_t* target_;
    base::prot::message_dispatcher_t dispatcher_;
    uint8_t stream_id_;
    uint8_t offset_ = 0;
    uint8_t last_ = 0;
    int32_t mode_;
    std::vector<prot::packet_ref_t> held_;
};

}  // namespace recording
