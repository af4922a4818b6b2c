// tests/ipc/test_packets.h: the packet class the IPC tests and their helper
// programs exchange, and a collector that records what arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/packet.h"

namespace ipc::test {

// Type 0x42, revision 1: a sequence number and a body of any size.
class blob_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x42;

    blob_packet_t() : packet_t(make_type_word(type_code, 1)) {}
    blob_packet_t(uint32_t s, std::string b) : blob_packet_t() {
        seq = s;
        body = std::move(b);
    }

    void serialise(base::prot::data_writer_t& writer) const override {
        writer.write_u32(seq);
        writer.write_u32(uint32_t(body.size()));
        writer.write_bytes(body.data(), uint32_t(body.size()));
    }
    void deserialise(base::prot::data_reader_t& reader) override {
        reader.read_u32(seq);
        uint32_t n = 0;
        reader.read_u32(n);
        if (reader.failed() || n > reader.remaining()) {
            reader.on_overflow();
            return;
        }
        body.assign(reinterpret_cast<const char*>(reader.current()), n);
        (void)reader.skip(n);  // the bytes were there: current() had them
    }

    uint32_t seq = 0;
    std::string body;
};

// The body of packet `seq` in the mixed-size exchanges: mostly small, a
// mailbox's worth now and then, and a packet larger than three mailboxes
// rarely; content that shows misplaced bytes.
inline std::string mixed_body(uint32_t seq) {
    static const uint32_t sizes[] = {1, 17, 300, 4096, 65536, 70001, 9000};
    uint32_t size = sizes[seq % 7];
    if (seq % 50 == 25)
        size = 1048577;
    if (seq % 250 == 100)
        size = 3u << 20;
    std::string s(size, '\0');
    for (uint32_t i = 0; i < size; ++i)
        s[i] = char((i * 31 + seq * 7) & 0xff);
    return s;
}

// Records the blobs a handler gets, on any thread.
class collector_t {
public:
    void on_blob(blob_packet_t& p) {
        std::lock_guard<std::mutex> lock(mutex_);
        seqs_.push_back(p.seq);
        bodies_.push_back(p.body);
        changed_.notify_all();
    }
    // Waits until `count` blobs arrived; false after `timeout_ms`.
    bool wait_count(size_t count, uint32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return seqs_.size() >= count; });
    }
    std::vector<uint32_t> seqs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seqs_;
    }
    std::vector<std::string> bodies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> seqs_;
    std::vector<std::string> bodies_;
};

// Waits for a flag or count that another thread sets.
class event_count_t {
public:
    void bump() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool wait_at_least(int n, uint32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace ipc::test
