// vexnet/send_queue.h: the send queue of one virtual socket: eleven
// channels of packet records multiplexed into frames of a mode-5 packet
// stream, with supersede keys, a per-frame byte budget that grows with
// throughput, a block limit for the producer and an optional rate limit;
// and the receiving side that splits frames back into records.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/prot/byte_buffer.h"
#include "base/threads/callback.h"
#include "base/time/clock.h"
#include "fiber/msg.h"
#include "fiber/timer.h"
#include "prot/dispatch.h"
#include "prot/packet.h"

namespace fiber {
class fiber_t;
}

namespace vexnet {

class packet_stream_t;
class send_queue_t;

namespace queue {

// Base of the queue's notifications; field 0: the queue.
class base_msg_t : public fiber::msg_impl_t<base_msg_t, fiber::base_msg_t<send_queue_t*>> {
public:
    static constexpr const char* class_name = "base_msg_t";
    using msg_impl_t::msg_impl_t;
    ~base_msg_t() override;
};

// Field 1: how many leading channels (0 to 11) the producer may still fill.
class block_limit_msg_t : public fiber::msg_impl_t<block_limit_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "block_limit_msg_t";
    block_limit_msg_t(send_queue_t* queue, uint32_t limit);
    ~block_limit_msg_t() override;
    void* field(uint32_t index) override;

    uint32_t limit;
};

}  // namespace queue

using queue::block_limit_msg_t;

// Runs on its owner fiber only (producers, the stream's messages and the
// rate timer all arrive there); only the owner reference is locked.
//
// Frame: chunks in ascending channel order, at most one per channel, each
// a channel byte, a varint chunk length and the chunk: the tail of a record
// an earlier frame cut, then records as a varint length and the record's
// bytes (type byte and body), the last one possibly cut.
class send_queue_t : public base::ref_counted_t, public fiber::filter_t {
public:
    static constexpr uint32_t channel_count = 11;
    // Records and chunks received longer than this close the link as a
    // protocol error before anything is buffered: a peer must not make a
    // receiver hold unbounded bytes.
    static constexpr uint32_t max_record_bytes = 64u << 20;

    // Turns a decoded record into a message for the owner (null: none).
    using handler_t =
        base::callback_t<fiber::msg_ref_t(send_queue_t&, const prot::packet_ref_t&, uint8_t)>;

    // `stream` is borrowed and outlives the queue. With `bind`, attaches
    // to the current fiber. `clock` (borrowed, null for the system clock)
    // times full-frame runs and the rate limiter.
    send_queue_t(packet_stream_t* stream, bool bind, const base::clock_source_t* clock = nullptr);
    send_queue_t(const send_queue_t&) = delete;
    send_queue_t& operator=(const send_queue_t&) = delete;
    // Pumps what is queued into the stream, then detaches.
    ~send_queue_t() override;

    // Queues one record on `channel` (0 to 10; a record for another channel
    // is logged and dropped) under supersede key `key` (0: never
    // superseded); of several
    // queued records with one non-zero key only the newest is sent. Asks
    // the stream for a send notification. Returns the block limit.
    uint32_t enqueue(const prot::packet_t& packet, uint8_t channel, uint8_t key);
    // The same with a record already serialised (type byte included).
    uint32_t push(const void* bytes, uint32_t length, uint8_t channel, uint8_t key);
    // Writes frames until every channel is empty, ignoring notifications
    // and the rate limit; a block size of 0 leaves the records (warning).
    void pump();

    uint32_t update_window();
    // Class 0 to 31 (above 30: 31): send buffer (n+1) x 8192, block size
    // and thresholds from it.
    void set_class(uint32_t n);
    void enable_thresholds();
    // n >= 0 pins class n; n < 0 returns to automatic classes from the
    // current one, forgetting the best rates. Returns the previous class.
    uint32_t set_fixed_class(int32_t n);
    // KiB per second; below 10 the limiter is off.
    void set_rate_limit(double kib_per_second);

    // For a type code whose decoder the owner put into dispatcher():
    // decoded records go to `handler`, and with `also_raw` also out as
    // blob_msg_t.
    void set_handler(uint8_t type, const handler_t& handler, bool also_raw);
    base::prot::message_dispatcher_t& dispatcher() { return dispatcher_; }

    // The stream's data and send notifications and the rate timer's
    // expiries are consumed or turned into decoded messages (a chain);
    // everything else passes.
    fiber::msg_ref_t filter(const fiber::msg_ref_t& message) override;

    void attach_fiber();
    void detach_fiber();

    uint32_t block_limit() const { return block_limit_; }
    uint32_t block_size() const { return block_size_; }
    uint32_t send_buffer_size() const { return send_buffer_size_; }
    uint32_t high_threshold() const { return high_threshold_; }
    uint32_t low_threshold() const { return low_threshold_; }
    double last_rate() const { return last_rate_; }
    uint32_t bw_class() const { return bw_class_; }
    bool rate_limit_on() const { return limit_on_; }
    bool rate_limited() const { return limited_; }
    double measured_rate() const { return measured_rate_; }
    // Bytes queued on all channels (record headers included).
    uint32_t queued() const;

    // What the stream's send notification and the rate timer's expiry
    // run (also for tests that drive the queue without those messages).
    void on_send_notification();
    void on_rate_timer();
    // Takes one received frame; returns the decoded messages as a chain.
    fiber::msg_ref_t on_frame(const void* bytes, uint32_t length);

private:
    struct channel_t {
        uint32_t partial = 0;
        // 256 so that key 255 (not used by producers) cannot index past it.
        std::array<uint8_t, 256> key_count{};
        base::prot::byte_buffer_t queue;
    };
    struct sample_t {
        uint32_t time_ms;
        uint32_t bytes;
    };

    void queue_record(uint8_t channel, uint8_t key, const prot::packet_t* packet, const void* bytes,
                      uint32_t length);
    // One record pass over `ch` with budget `budget`; with `out` it writes
    // and commits, else it measures. Returns the chunk length (measuring)
    // or the raw record bytes written (committing).
    uint32_t record_pass(channel_t& ch, uint32_t budget, base::prot::byte_buffer_t* out);
    uint32_t build_frame(uint32_t budget);
    bool any_queued() const;
    void take_sample(uint32_t bytes);
    void note_frame(uint32_t frame_bytes);
    void post_limit(uint32_t limit);
    // Closes the link for a peer's rule break; nothing more is received.
    void fail_receive(const char* why, uint64_t value);

    base::logger_t logger_;
    bool thresholds_on_ = false;
    bool class_fixed_ = false;
    packet_stream_t* stream_;
    base::locked_ref_ptr_t<fiber::fiber_t> owner_fiber_;
    base::prot::message_dispatcher_t dispatcher_;
    std::array<channel_t, channel_count> channels_;
    std::array<base::prot::byte_buffer_t, channel_count> rx_channels_;
    base::prot::byte_buffer_t out_frame_;
    base::prot::byte_buffer_t rx_frame_;
    bool rx_broken_ = false;
    uint32_t send_buffer_size_ = 8192;
    uint32_t low_threshold_ = 0;
    uint32_t high_threshold_ = 0;
    uint32_t block_limit_ = channel_count;
    uint32_t block_size_ = 4096;
    int32_t full_run_ = -1;
    base::stopwatch_t run_watch_;
    uint32_t bw_class_ = 0;
    std::array<double, 31> best_rate_{};
    double last_rate_ = 0;
    base::stopwatch_t rate_watch_;
    uint32_t window_bytes_ = 0;
    std::deque<sample_t> samples_;
    double measured_rate_ = 0;
    bool limit_on_ = false;
    double rate_limit_ = 0;
    bool limited_ = false;
    std::array<handler_t, 256> handlers_;
    std::array<bool, 256> also_raw_{};
    fiber::backoff_timer_t rate_timer_;
};

using send_queue_ref_t = base::ref_ptr_t<send_queue_t>;

}  // namespace vexnet
