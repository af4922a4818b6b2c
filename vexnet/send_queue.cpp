#include "vexnet/send_queue.h"

#include <algorithm>
#include <cstring>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "vexnet/blob_msg.h"
#include "vexnet/packet_stream.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {

namespace queue {

base_msg_t::~base_msg_t() = default;

block_limit_msg_t::block_limit_msg_t(send_queue_t* q, uint32_t l) : msg_impl_t(q), limit(l) {}

block_limit_msg_t::~block_limit_msg_t() = default;

void* block_limit_msg_t::field(uint32_t index) {
    return index == 1 ? &limit : msg_impl_t::field(index);
}

}  // namespace queue

namespace {

constexpr uint32_t record_header_bytes = 5;  // host-order u32 length, key byte
constexpr uint32_t rate_period_ms = 500;

uint32_t put_varint(uint8_t* out, uint32_t value) {
    uint32_t n = 0;
    while (value >= 0x80) {
        out[n++] = uint8_t(value | 0x80);
        value >>= 7;
    }
    out[n++] = uint8_t(value);
    return n;
}

}  // namespace

send_queue_t::send_queue_t(packet_stream_t* stream, bool bind, const base::clock_source_t* clock)
    : logger_("send_queue"),
      stream_(stream),
      run_watch_(clock),
      rate_watch_(clock),
      rate_timer_(false) {
    stream_->set_send_buffer(send_buffer_size_);
    if (bind)
        attach_fiber();
    logger_.info("send buffer %u", send_buffer_size_);
}

send_queue_t::~send_queue_t() {
    pump();
    detach_fiber();
    rate_timer_.stop();
}

void send_queue_t::attach_fiber() {
    detach_fiber();
    fiber::fiber_t* current = fiber::current();
    if (!current) {
        logger_.explode("a send queue needs a current fiber to attach to");
        return;
    }
    owner_fiber_.assign(current);
    // The timer's filter turns the scheduler's tick into its expiry
    // message; it must run before this queue's filter sees the mailbox.
    rate_timer_.bind();
    fiber::add_filter(current, this);
}

void send_queue_t::detach_fiber() {
    base::ref_ptr_t<fiber::fiber_t> owner = owner_fiber_.load();
    if (!owner)
        return;
    fiber::remove_filter(owner.get(), this);
    rate_timer_.stop();
    rate_timer_.detach();
    owner_fiber_.reset();
}

uint32_t send_queue_t::enqueue(const prot::packet_t& packet, uint8_t channel, uint8_t key) {
    queue_record(channel, key, &packet, nullptr, 0);
    return update_window();
}

uint32_t send_queue_t::push(const void* bytes, uint32_t length, uint8_t channel, uint8_t key) {
    queue_record(channel, key, nullptr, bytes, length);
    return update_window();
}

void send_queue_t::queue_record(uint8_t channel, uint8_t key, const prot::packet_t* packet,
                                const void* bytes, uint32_t length) {
    if (channel >= channel_count) {
        // The channel may come from a frame another process sent: refuse
        // the record rather than touch memory past the eleven queues.
        logger_.error("no send channel %u: record of %u bytes dropped", unsigned(channel), length);
        return;
    }
    channel_t& ch = channels_[channel];
    if (ch.queue.capacity() == 0)
        ch.queue = base::prot::byte_buffer_t();
    const uint32_t start = ch.queue.readable();
    uint8_t header[record_header_bytes] = {0, 0, 0, 0, key};
    ch.queue.append(header, record_header_bytes);
    uint32_t written = length;
    if (packet) {
        base::prot::data_writer_be_t writer(ch.queue);
        written = base::prot::write_message(writer, *packet);
    } else if (length) {
        ch.queue.append(bytes, length);
    }
    std::memcpy(ch.queue.read_pointer() + start, &written, sizeof written);
    ++ch.key_count[key];
    stream_->request_send_notification();
}

uint32_t send_queue_t::record_pass(channel_t& ch, uint32_t budget, base::prot::byte_buffer_t* out) {
    std::array<uint8_t, 256> copy;
    uint8_t* counts = ch.key_count.data();
    if (!out) {
        copy = ch.key_count;
        counts = copy.data();
    }
    const uint8_t* p = ch.queue.read_pointer();
    const uint32_t available = ch.queue.readable();
    uint32_t pos = 0;
    uint32_t partial = ch.partial;
    uint32_t total = 0;  // measured chunk bytes
    uint32_t raw = 0;    // record bytes written
    auto take_raw = [&](uint32_t n) {
        if (out)
            out->append(p + pos, n);
        total += n;
        raw += n;
        pos += n;
        budget -= n;
    };
    if (partial > 0) {
        const uint32_t n = std::min(partial, budget);
        take_raw(n);
        partial -= n;
    }
    while (budget > 0 && pos + record_header_bytes <= available) {
        uint32_t length;
        std::memcpy(&length, p + pos, sizeof length);
        const uint8_t key = p[pos + 4];
        pos += record_header_bytes;
        --counts[key];
        if (key == 0 || counts[key] == 0) {
            uint8_t varint[5];
            const uint32_t v = put_varint(varint, length);
            if (out)
                out->append(varint, v);
            total += v;
            const uint32_t n = std::min(length, budget);
            take_raw(n);
            partial = length - n;
        } else {
            pos += length;  // a newer record with this key is queued
        }
    }
    if (!out)
        return total;
    ch.queue.consume(pos);
    if (ch.queue.is_empty())
        ch.queue.reset();
    ch.partial = partial;
    return raw;
}

uint32_t send_queue_t::build_frame(uint32_t budget) {
    if (budget == 0)
        return 0;
    if (out_frame_.capacity() == 0)
        out_frame_ = base::prot::byte_buffer_t();
    uint32_t used = 0;
    for (uint32_t i = 0; i < channel_count; ++i) {
        channel_t& ch = channels_[i];
        if (!ch.queue.is_empty()) {
            const uint32_t m = record_pass(ch, budget - used, nullptr);
            if (m > 0) {
                uint8_t header[6] = {uint8_t(i)};
                const uint32_t h = 1 + put_varint(header + 1, m);
                out_frame_.append(header, h);
                used += record_pass(ch, budget - used, &out_frame_);
            }
        }
        if (used >= budget)
            break;
    }
    return out_frame_.readable();
}

bool send_queue_t::any_queued() const {
    for (const channel_t& ch : channels_)
        if (!ch.queue.is_empty())
            return true;
    return false;
}

uint32_t send_queue_t::queued() const {
    uint32_t total = 0;
    for (const channel_t& ch : channels_)
        total += ch.queue.readable();
    return total;
}

void send_queue_t::pump() {
    while (any_queued()) {
        const uint32_t frame = build_frame(block_size_);
        if (frame == 0) {
            logger_.warning("records stay queued: no room in a frame of %u bytes", block_size_);
            return;
        }
        // Fails only once the stream reported its close, which ends the queue's
        // owner; the frame has nowhere else to go.
        (void)stream_->send(out_frame_.read_pointer(), frame);
        out_frame_.reset();
    }
}

void send_queue_t::on_send_notification() {
    if (limit_on_) {
        const int64_t t = rate_watch_.elapsed_us() / 1000;
        if (t <= 1000) {
            take_sample(block_size_);
        } else {
            take_sample(0);
            if ((window_bytes_ + double(block_size_)) / 1024 > rate_limit_)
                return;  // the rate timer resumes sending
            take_sample(block_size_);
        }
    }
    const uint32_t frame = build_frame(block_size_);
    if (frame > 0) {
        // As in pump: only a closed stream refuses it.
        (void)stream_->send(out_frame_.read_pointer(), frame);
        out_frame_.reset();
        update_window();
    }
    if (any_queued())
        stream_->request_send_notification();
    note_frame(frame);
}

void send_queue_t::note_frame(uint32_t frame_bytes) {
    if (frame_bytes < 0.9 * block_size_) {
        full_run_ = -1;
        return;
    }
    if (full_run_ < 0) {
        run_watch_.restart();
        full_run_ = 0;
        return;
    }
    ++full_run_;
    if (full_run_ <= 19)
        return;
    const double elapsed_ms = std::max(double(run_watch_.elapsed_us()) / 1000.0, 0.001);
    const double rate = double(full_run_) * block_size_ / elapsed_ms;
    last_rate_ = rate;
    if (bw_class_ < 31)
        best_rate_[bw_class_] = std::max(best_rate_[bw_class_], rate);
    if (class_fixed_)
        return;
    bool rise = false;
    if (bw_class_ == 0) {
        rise = true;
    } else if (bw_class_ <= 30) {
        const double best = best_rate_[bw_class_ - 1];
        rise = best <= 0 || rate / best >= 1.025;
    }
    if (rise) {
        set_class(bw_class_ + 1);
        full_run_ = -1;
    }
}

uint32_t send_queue_t::update_window() {
    uint32_t limit = channel_count;
    if (thresholds_on_ && high_threshold_ > 0 && low_threshold_ > 0) {
        uint64_t sum = stream_->queued_bytes();
        uint32_t i = channel_count;
        uint32_t j = channel_count;
        for (uint32_t c = 0; c < channel_count; ++c) {
            sum += channels_[c].queue.readable();
            if (i == channel_count && sum > low_threshold_)
                i = c;
            if (j == channel_count && sum > high_threshold_)
                j = c;
        }
        limit = block_limit_;
        if (limit > j)
            limit = j;
        if (limit < i)
            limit = i;
    }
    const uint32_t old = block_limit_;
    block_limit_ = limit;
    if (limit != old && !limited_)
        post_limit(limit);
    return limit;
}

void send_queue_t::post_limit(uint32_t limit) {
    base::ref_ptr_t<fiber::fiber_t> owner = owner_fiber_.load();
    if (owner)
        fiber::post(owner.get(), fiber::msg_ref_t(new block_limit_msg_t(this, limit)));
}

void send_queue_t::set_class(uint32_t n) {
    if (n > 30)
        n = 31;
    const uint32_t d = (n + 1) * 8192;
    uint32_t c = d / 3;
    if (d <= 12289)
        c = 4096;
    else if (d > 159742)
        c = 53248;
    block_size_ = c;
    if (thresholds_on_) {
        low_threshold_ = uint32_t(8 * d / 12.0);
        high_threshold_ = uint32_t(16 * d / 12.0);
    }
    send_buffer_size_ = d;
    stream_->set_send_buffer(d);
    bw_class_ = n;
    logger_.info("send buffer %u", d);
}

void send_queue_t::enable_thresholds() {
    thresholds_on_ = true;
    set_class(bw_class_);
}

uint32_t send_queue_t::set_fixed_class(int32_t n) {
    const uint32_t previous = bw_class_;
    if (n >= 0) {
        class_fixed_ = true;
        set_class(uint32_t(n));
    } else {
        class_fixed_ = false;
        best_rate_.fill(0);
        full_run_ = -1;
        last_rate_ = 0;
    }
    return previous;
}

void send_queue_t::set_rate_limit(double kib_per_second) {
    rate_watch_.restart();
    samples_.clear();
    window_bytes_ = 0;
    measured_rate_ = 0;
    rate_limit_ = kib_per_second;
    limit_on_ = kib_per_second >= 10;
    if (rate_timer_.bound_fiber())
        rate_timer_.start(rate_period_ms);
}

void send_queue_t::take_sample(uint32_t bytes) {
    const uint32_t now = uint32_t(rate_watch_.elapsed_us() / 1000);
    while (!samples_.empty() && now - samples_.front().time_ms > 1000) {
        window_bytes_ -= samples_.front().bytes;
        samples_.pop_front();
    }
    if (bytes > 0) {
        samples_.push_back({now, bytes});
        window_bytes_ += bytes;
    }
    measured_rate_ = now <= 1000 ? 0 : window_bytes_ / 1024.0;
}

void send_queue_t::on_rate_timer() {
    if (!limit_on_)
        return;
    take_sample(0);
    if (!limited_ && measured_rate_ >= rate_limit_) {
        limited_ = true;
        const uint32_t previous = block_limit_;
        block_limit_ = 0;
        if (previous != 0)
            post_limit(0);
    } else if (measured_rate_ < 0.8 * rate_limit_) {
        limited_ = false;
        update_window();
        post_limit(block_limit_);
        if (any_queued())
            stream_->request_send_notification();
    }
    if (rate_timer_.bound_fiber())
        rate_timer_.start(rate_period_ms);
}

void send_queue_t::set_handler(uint8_t type, const handler_t& handler, bool also_raw) {
    handlers_[type] = handler;
    also_raw_[type] = also_raw;
}

void send_queue_t::fail_receive(const char* why, uint64_t value) {
    logger_.error("received frame broken (%s %llu): link closed", why, (unsigned long long)value);
    rx_broken_ = true;
    rx_frame_.reset();
    for (base::prot::byte_buffer_t& b : rx_channels_)
        b.reset();
    stream_->report_closed(result_protocol_error);
}

fiber::msg_ref_t send_queue_t::on_frame(const void* bytes, uint32_t length) {
    fiber::msg_queue_t out;
    if (rx_broken_)
        return nullptr;
    if (rx_frame_.capacity() == 0)
        rx_frame_ = base::prot::byte_buffer_t();
    rx_frame_.append(bytes, length);

    // Split into the channels' record streams.
    const char* fault = nullptr;
    uint64_t fault_value = 0;
    {
        base::prot::data_reader_be_t reader(rx_frame_);
        uint32_t done = 0;
        for (;;) {
            uint8_t channel = 0;
            uint32_t n = 0;
            reader.read_u8(channel);
            reader.read_varint(n);
            if (reader.failed())
                break;
            if (channel >= channel_count) {
                fault = "channel";
                fault_value = channel;
                break;
            }
            if (n > max_record_bytes) {
                fault = "chunk length";
                fault_value = n;
                break;
            }
            if (reader.remaining() < n)
                break;
            base::prot::byte_buffer_t& target = rx_channels_[channel];
            if (target.capacity() == 0)
                target = base::prot::byte_buffer_t();
            target.append(reader.current(), n);
            (void)reader.skip(n);  // n is within what remains: checked above
            done = reader.position();
        }
        rx_frame_.consume(done);
    }

    // Decode the complete records of each channel, in channel order.
    // A broken chunk or record still lets every record complete before
    // it, on any channel, reach the owner.
    for (uint32_t c = 0; c < channel_count; ++c) {
        base::prot::byte_buffer_t& buffer = rx_channels_[c];
        if (buffer.is_empty())
            continue;
        base::prot::data_reader_be_t reader(buffer);
        uint32_t done = 0;
        for (;;) {
            uint32_t n = 0;
            reader.read_varint(n);
            if (reader.failed())
                break;
            if (n > max_record_bytes) {
                fault = "record length";
                fault_value = n;
                break;
            }
            if (reader.remaining() < n)
                break;
            const uint8_t* record = reader.current();
            bool raw = true;
            if (n > 0 && handlers_[record[0]].is_set()) {
                base::prot::data_reader_be_t body(record, n);
                if (prot::packet_ref_t packet = dispatcher_.dispatch(body)) {
                    if (fiber::msg_ref_t m = handlers_[record[0]](*this, packet, uint8_t(c)))
                        out.push(m);
                    raw = also_raw_[record[0]];
                }
            }
            if (raw) {
                base::shared_buffer_t copy =
                    n ? base::shared_buffer_t::from_bytes(record, n) : base::shared_buffer_t();
                out.push(fiber::msg_ref_t(new blob_msg_t(this, copy, 0, uint8_t(c))));
            }
            (void)reader.skip(n);  // n is within what remains: checked above
            done = reader.position();
        }
        buffer.consume(done);
        if (buffer.is_empty())
            buffer.reset();
    }
    if (fault)
        fail_receive(fault, fault_value);
    // The queue's own clear would unlink the chain: hand it over whole.
    fiber::msg_ref_t chain = out.head();
    out.init();
    return chain;
}

fiber::msg_ref_t send_queue_t::filter(const fiber::msg_ref_t& message) {
    if (message->is<data_msg_t>() && static_cast<data_msg_t*>(message.get())->stream() == stream_) {
        base::shared_buffer_t bytes = static_cast<data_msg_t*>(message.get())->bytes();
        return on_frame(bytes.data(), bytes.size());
    }
    if (message->is<send_ntf_msg_t>() &&
        static_cast<send_ntf_msg_t*>(message.get())->stream() == stream_) {
        on_send_notification();
        return nullptr;
    }
    if (message->is<fiber::backoff_timer_t::expired_msg_t>() &&
        fiber::msg_field0<fiber::timer_t*>(*message) == &rate_timer_) {
        on_rate_timer();
        return nullptr;
    }
    return message;
}

}  // namespace vexnet
