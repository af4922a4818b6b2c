// tests/session/file_transfer/channel_pair.h: a viewer's file channel and
// a tray's file channels (session 7) joined by two in-memory workers that
// carry every packet as its bytes, for the exchange tests and benchmarks.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/session.h"
#include "session/file_transfer/tray.h"
#include "vexnet/packet_stream.h"
#include "vexnet/socket_exception.h"

namespace test {

using bytes_t = std::vector<uint8_t>;

inline bytes_t encode(const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    const uint8_t* p = buffer.read_pointer();
    return p ? bytes_t(p, p + buffer.readable()) : bytes_t();
}

// A file packet from its bytes (type byte first); null when they do not
// hold one.
inline prot::packet_ref_t decode(const uint8_t* bytes, size_t size) {
    if (size == 0)
        return nullptr;
    base::prot::data_reader_be_t reader(bytes + 1, uint32_t(size - 1));
    prot::packet_ref_t packet;
    if (bytes[0] == prot::file_request_pkt_t::type_code)
        packet = base::prot::decode_packet<prot::file_request_pkt_t>(reader);
    else if (bytes[0] == prot::file_list_pkt_t::type_code)
        packet = base::prot::decode_packet<prot::file_list_pkt_t>(reader);
    return packet && !reader.failed() ? packet : nullptr;
}

// A file packet from a frame's payload, reading the pieces' data as
// slices of the payload's block, as the receivers of real frames do.
inline prot::packet_ref_t decode(const base::shared_buffer_t& payload) {
    if (payload.size() == 0)
        return nullptr;
    const base::shared_buffer_t body = payload.slice(1);
    base::prot::data_reader_be_t reader(body);
    prot::packet_ref_t packet;
    if (payload.data()[0] == prot::file_request_pkt_t::type_code)
        packet = base::prot::decode_packet<prot::file_request_pkt_t>(reader);
    else if (payload.data()[0] == prot::file_list_pkt_t::type_code)
        packet = base::prot::decode_packet<prot::file_list_pkt_t>(reader);
    return packet && !reader.failed() ? packet : nullptr;
}

// One side's worker: messages (a frame's payload) in arrival order, one
// at a time.
class worker_t {
public:
    using message_t = base::shared_buffer_t;

    explicit worker_t(std::function<void(const message_t&)> handle)
        : handle_(std::move(handle)), thread_([this] { run(); }) {}
    ~worker_t() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(message_t message) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            message_t message = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            handle_(message);
            lock.lock();
        }
    }
    std::function<void(const message_t&)> handle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<message_t> queue_;
    bool stop_ = false;
    std::thread thread_;
};

// Viewer A (file_channel_t) and B's tray (tray_file_channels_t, session 7)
// over two workers; B's frames of value 2 go to its own local process and
// are only counted.
class pair_t : public file_transfer::file_packet_sender_t, public prot::packet_sink_t {
public:
    static constexpr uint32_t session_id = 7;

    explicit pair_t(const std::string& a_home, const std::string& b_home,
                    const char* b_switch = nullptr)
        : b_switch_(b_switch),
          tray_(
              *this,
              [this](base::string_t& text) {
                  if (!b_switch_)
                      return false;
                  text = b_switch_;
                  return true;
              },
              base::string_t(b_home.c_str())),
          a_([this](const base::shared_buffer_t& payload) {
              if (prot::packet_ref_t p = decode(payload))
                  viewer->on_packet(*p);
          }),
          b_([this](const base::shared_buffer_t& payload) {
              prot::session_frame_pkt_t frame;
              frame.payload = payload;
              frame.channel = session_id;
              std::lock_guard lock(tray_mutex_);
              if (!closing_)
                  (void)tray_.on_packet(frame);
          }) {
        viewer = std::make_unique<file_transfer::file_channel_t>(*this, true,
                                                                 base::string_t(a_home.c_str()));
    }
    ~pair_t() override {
        viewer->stop();
        std::lock_guard lock(tray_mutex_);
        closing_ = true;
        tray_.stop_all();
    }

    // A to B, written as the viewer's session channel writes a frame.
    void send(const prot::packet_t& packet, uint8_t, uint32_t) override {
        prot::session_frame_pkt_t frame;
        frame.set_packet(packet);
        b_.post(frame.payload);
    }
    // B's frames to A. A frame the tray's stream could not carry is
    // refused as that stream refuses it: by throwing.
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        const auto& frame = static_cast<const prot::session_frame_pkt_t&>(packet);
        if (frame.payload.size() >= vexnet::packet_stream_t::max_packet_bytes)
            throw vexnet::socket_exception_t(base::string_t("Maximum packet size exceeded."));
        largest_frame = std::max<size_t>(largest_frame, frame.payload.size());
        if (frame.channel != session_id)
            ++wrong_channel;
        if (frame.value == 2) {
            ++local_copies;
            return;
        }
        a_.post(frame.payload);
    }
    prot::traffic_stats_t statistics() const override { return {}; }

    template <typename F>
    auto with_tray(F f) {
        std::lock_guard lock(tray_mutex_);
        return f(tray_);
    }

    std::atomic<int> local_copies{0};
    std::atomic<size_t> largest_frame{0};
    std::atomic<int> wrong_channel{0};
    std::unique_ptr<file_transfer::file_channel_t> viewer;

private:
    const char* b_switch_;
    std::mutex tray_mutex_;
    bool closing_ = false;
    file_transfer::tray_file_channels_t tray_;
    worker_t a_;
    worker_t b_;
};

}  // namespace test
