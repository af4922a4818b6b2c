// tests/vexnet/memory_stream.h: a mode-5 packet stream whose transport is
// memory, shared by the send-queue tests, benchmark and fuzz target.
#pragma once

#include <cstdint>
#include <vector>

#include "vexnet/packet_stream.h"

namespace vexnet::test {

using bytes_t = std::vector<uint8_t>;

// Keeps everything written; reads nothing (received bytes are fed with
// receive_bytes).
class memory_stream_t : public packet_stream_t {
public:
    memory_stream_t() : packet_stream_t(framing_varint, 0) {}

    // The written frames without their varint prefixes; forgets them.
    std::vector<bytes_t> take_frames() {
        std::vector<bytes_t> frames;
        size_t at = 0;
        while (at < written.size()) {
            uint32_t n = 0;
            for (int shift = 0;; shift += 7) {
                const uint8_t b = written[at++];
                n |= uint32_t(b & 0x7f) << shift;
                if (!(b & 0x80))
                    break;
            }
            frames.emplace_back(written.begin() + long(at), written.begin() + long(at + n));
            at += n;
        }
        written.clear();
        return frames;
    }

    uint32_t transport_queued() const override { return held; }
    void set_send_buffer(uint32_t bytes) override { send_buffer = bytes; }
    bool request_send_notification() override {
        ++notifications;
        return true;
    }
    uint32_t write(const void* bytes, uint32_t length) override {
        auto* p = static_cast<const uint8_t*>(bytes);
        written.insert(written.end(), p, p + length);
        return length;
    }
    uint32_t read(void*, uint32_t) override { return 0; }

    bytes_t written;
    uint32_t held = 0;  // what the transport below still holds
    uint32_t send_buffer = 0;
    int notifications = 0;
};

}  // namespace vexnet::test
