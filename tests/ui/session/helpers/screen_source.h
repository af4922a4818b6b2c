// tests/ui/session/helpers/screen_source.h: the peer's side of a screen
// stream for the page's tests: pictures the test publishes go through the
// real tile encoder and come out as the packets a viewer receives (format
// and frame batches, read back from their bytes), for one monitor. No
// test framework here: the session demo uses it too.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/threads/thread_pool.h"
#include "codec/image_buffer.h"
#include "codec/screen_encoder.h"
#include "codec/screen_packets.h"
#include "codec/screen_sink.h"
#include "codec/scroll.h"
#include "codec/tile_batch.h"
#include "prot/packet.h"
#include "tests/codec/desktop_fake.h"
#include "tests/codec/image_source_fake.h"
#include "tests/support/wait.h"

namespace test {

class packet_collector_t : public codec::screen_sink_t {
public:
    void send_format(const codec::image_info_t& format, const base::string_t&) override {
        std::lock_guard lock(mutex);
        packets.emplace_back(new codec::sess_pkt_0a_t(frame, format.width, format.height, source));
    }
    void send_batch(const codec::tile_batch_t& batch, uint32_t batches,
                    const base::string_t&) override {
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        codec::sess_pkt_0b_t(frame, uint8_t(batches), source, batch).serialise(writer);
        base::ref_ptr_t<codec::sess_pkt_0b_t> packet(new codec::sess_pkt_0b_t());
        base::prot::data_reader_be_t reader(out.read_pointer(), uint32_t(out.readable()));
        packet->deserialise(reader);
        std::lock_guard lock(mutex);
        if (reader.failed())
            ++unreadable;
        packets.emplace_back(packet.get());
    }
    void frame_done() override {
        std::lock_guard lock(mutex);
        ++frame;
    }
    void cache_reset() override {}
    void paused_changed(bool) override {}

    std::vector<prot::packet_ref_t> take() {
        std::lock_guard lock(mutex);
        std::vector<prot::packet_ref_t> out;
        out.swap(packets);
        return out;
    }

    std::mutex mutex;
    std::vector<prot::packet_ref_t> packets;
    uint8_t frame = 0;
    uint8_t source = 0;
    int unreadable = 0;  // batches whose bytes did not read back
};

// `quality` (9, 444) is lossless.
struct screen_source_t {
    explicit screen_source_t(const codec::quality_t& quality, uint8_t source = 0)
        : pool(2),
          detector(nullptr, 1),
          producer(desktop.add_monitor("", &detector)),
          encoder(pool, desktop, sink, 1, nullptr) {
        sink.source = source;
        pool.start();
        encoder.set_quality(quality, false);
        encoder.set_adaptive(false);
        encoder.set_paused(false);
        encoder.start_async();
        pool.sync();
    }
    ~screen_source_t() {
        encoder.stop_async();
        pool.sync();
        pool.stop();
    }

    // Encodes `image` (format x8r8g8b8) and returns the packets of its
    // frame, the format first when it changed.
    std::vector<prot::packet_ref_t> publish(const codec::image_buffer_t& image) {
        codec::image_buffer_t copy(image.width(), image.height(), image.format());
        copy.copy_from(image);
        sources.push_back(base::ref_ptr_t<buffer_source_t>(new buffer_source_t(copy)));
        base::ref_ptr_t<codec::image_source_t> released;
        if (!producer.update(*sources.back(), released))
            ++failures;
        const uint64_t before = encoder.wake_count();
        desktop.event.signal();
        (void)::test::wait_until(
            [&] { return encoder.wake_count() != before && encoder.is_idle(); });
        if (!encoder.is_idle())
            ++failures;
        return sink.take();
    }

    base::thread_pool_t pool;
    codec::scroll_detector_t detector;
    fake_desktop_t desktop;
    codec::frame_producer_t& producer;
    packet_collector_t sink;
    codec::screen_encoder_t encoder;
    std::vector<base::ref_ptr_t<buffer_source_t>> sources;
    int failures = 0;  // pictures not taken or not encoded in time
};

}  // namespace test
