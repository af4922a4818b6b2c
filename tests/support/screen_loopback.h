// tests/support/screen_loopback.h: a screen encoder fed from a frame
// producer, whose sink serialises every packet to bytes and hands them to
// a frame decoder, as a viewer owner would: previous picture kept (the
// blocks each frame touched copied over at its end), cache updates applied
// at the end of each frame.
#pragma once

#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
#include "frontend/view/frame_decoder.h"
#include "tests/codec/desktop_fake.h"
#include "tests/codec/image_source_fake.h"
#include "tests/support/touched_blocks.h"
#include "tests/support/wait.h"

namespace test {

using bytes_t = std::vector<uint8_t>;

// Collects packets as bytes (type byte first) and decodes each frame when
// it is done.
class loopback_sink_t : public codec::screen_sink_t {
public:
    void send_format(const codec::image_info_t& format, const base::string_t&) override {
        std::lock_guard lock(mutex);
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        writer.write_u8(0x0a);
        codec::sess_pkt_0a_t(frame, format.width, format.height, 0).serialise(writer);
        // The session sends a format ahead of the frames queued before it:
        // held frames reach the viewer after it.
        packets.emplace(hold_frames ? packets.begin() : packets.end(), out.read_pointer(),
                        out.read_pointer() + out.readable());
        hold_frames = false;
        ++formats;
    }
    void send_batch(const codec::tile_batch_t& batch, uint32_t batches,
                    const base::string_t&) override {
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        writer.write_u8(0x0b);
        codec::sess_pkt_0b_t(frame, uint8_t(batches), 0, batch).serialise(writer);
        std::lock_guard lock(mutex);
        packets.emplace_back(out.read_pointer(), out.read_pointer() + out.readable());
        frame_bytes += out.readable();
        if (batch_tiles.size() <= batch.index)
            batch_tiles.resize(batch.index + 1);
        batch_tiles[batch.index] = batch.tile_count;
        for (uint32_t i = 0; i < batch.tile_count; ++i)
            vp8_tiles += (batch.tiles[i].flags & codec::tile_flag_vp8) ? 1 : 0;
        for (uint32_t i = 0; i < batch.tile_count; ++i)
            moved_tiles += batch.tiles[i].moved ? 1 : 0;
        ++batches_sent;
    }
    void frame_done() override {
        std::lock_guard lock(mutex);
        if (hold_frames) {
            ++frame;
            ++frames;
            batch_tiles.clear();
            return;
        }
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        decode_pending();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        decode_cpu_ns +=
            (int64_t(after.tv_sec) - before.tv_sec) * 1000000000 + (after.tv_nsec - before.tv_nsec);
        ++frame;
        ++frames;
        last_frame_bytes = frame_bytes;
        frame_bytes = 0;
        last_batch_tiles.swap(batch_tiles);
        batch_tiles.clear();
    }
    void cache_reset() override {
        std::lock_guard lock(mutex);
        decode_pending();
        decoder.reset();
        ++cache_resets;
    }
    void paused_changed(bool paused) override {
        std::lock_guard lock(mutex);
        pause_reports.push_back(paused);
    }

    // Under the mutex: every collected packet, in order.
    void decode_pending() {
        std::vector<std::unique_ptr<codec::tile_batch_t>> alive;
        bool any_batch = false;
        bool copy_whole = false;
        for (const bytes_t& p : packets) {
            base::prot::data_reader_be_t reader(p.data() + 1, uint32_t(p.size() - 1));
            if (p[0] == 0x0a) {
                codec::sess_pkt_0a_t packet;
                packet.deserialise(reader);
                EXPECT_FALSE(reader.failed());
                EXPECT_TRUE(decoder.resize(packet.width, packet.height));
                gate.format(packet.frame);
                write = codec::image_buffer_t(packet.width, packet.height,
                                              codec::pixel_format_x8r8g8b8);
                write.fill(0, 0, 0);
                previous = codec::image_buffer_t(packet.width, packet.height,
                                                 codec::pixel_format_x8r8g8b8);
                previous.fill(0, 0, 0);
                continue;
            }
            any_batch = true;
            codec::sess_pkt_0b_t packet;
            packet.deserialise(reader);
            EXPECT_FALSE(reader.failed());
            if (!gate.admits(packet.frame)) {
                ++stale_batches;
                continue;
            }
            std::unique_ptr<codec::tile_batch_t> batch = packet.take_batch();
            if (!batch)
                continue;
            const result_t r = decoder.decode(*batch, write, previous);
            EXPECT_EQ(result_success, r) << "batch " << batch->index;
            if (r != result_success) {
                ++decode_failures;
                copy_whole = true;
            }
            alive.push_back(std::move(batch));
        }
        packets.clear();
        if (!any_batch)
            return;
        decoder.apply_cache_updates();
        // The next frame decodes against this one: previous takes the
        // blocks the frame wrote, as a viewer's surface does.
        if (copy_whole)
            previous.copy_from(write);
        else
            for (const auto& batch : alive)
                copy_touched_blocks(previous, write, *batch);
    }

    std::mutex mutex;
    // Frames finished from here on stay on their way, undecoded, until the
    // next format overtakes them.
    bool hold_frames = false;
    std::vector<bytes_t> packets;
    codec::frame_decoder_t decoder;
    codec::format_gate_t gate;
    codec::image_buffer_t write;
    codec::image_buffer_t previous;
    uint8_t frame = 0;
    int frames = 0;
    int formats = 0;
    int batches_sent = 0;
    int cache_resets = 0;
    int decode_failures = 0;
    int stale_batches = 0;  // of frames sent before a format, dropped
    int vp8_tiles = 0;
    int moved_tiles = 0;
    size_t frame_bytes = 0;
    size_t last_frame_bytes = 0;
    // CPU time of the frames' decoding (parse and decode, the viewer's
    // share of the loop), summed over the frames.
    int64_t decode_cpu_ns = 0;
    std::vector<bool> pause_reports;
    std::vector<uint32_t> batch_tiles;       // by batch index, of the frame being sent
    std::vector<uint32_t> last_batch_tiles;  // of the last finished frame
};

// One monitor "" of a fake desktop feeding an encoder, on a thread pool of
// its own, that sends into a loopback sink.
struct screen_loopback_t {
    explicit screen_loopback_t(uint32_t workers, bool detect_scroll = true,
                               const base::clock_source_t* clock = nullptr)
        : pool(std::max(workers, 2u)),
          detector(clock, 1),
          producer(desktop.add_monitor("", detect_scroll ? &detector : nullptr)),
          encoder(pool, desktop, sink, workers, clock) {
        pool.start();
    }
    ~screen_loopback_t() {
        stop_encoder();
        pool.stop();
    }

    void start(const codec::quality_t& quality) {
        encoder.set_quality(quality, false);
        encoder.set_adaptive(false);
        encoder.set_paused(false);
        start_encoder();
    }
    // start and stop belong to the pool's control thread.
    void start_encoder() {
        encoder.start_async();
        pool.sync();
    }
    void stop_encoder() {
        encoder.stop_async();
        pool.sync();
    }

    // Publishes a frame and waits until the encoder has sent it.
    void publish(const codec::image_buffer_t& image) {
        codec::image_buffer_t copy(image.width(), image.height(), image.format());
        copy.copy_from(image);
        sources.push_back(base::ref_ptr_t<buffer_source_t>(new buffer_source_t(copy)));
        base::ref_ptr_t<codec::image_source_t> released;
        ASSERT_TRUE(producer.update(*sources.back(), released));
        settle();
    }
    // Signals the desktop's change event, as capture does, and waits until
    // the encoder has taken the wake-up and gone idle.
    void settle() {
        const uint64_t before = encoder.wake_count();
        desktop.event.signal();
        // Idle seen between two equal wake counts: a later wake (the
        // encoder may schedule more work) cannot turn the answer after it.
        const bool settled = ::test::wait_until([&] {
            const uint64_t wakes = encoder.wake_count();
            return wakes != before && encoder.is_idle() && encoder.wake_count() == wakes;
        });
        ASSERT_GT(encoder.wake_count(), before) << "the change event woke nothing";
        ASSERT_TRUE(settled) << "the encoder never went idle";
    }

    base::thread_pool_t pool;
    codec::scroll_detector_t detector;
    fake_desktop_t desktop;
    codec::frame_producer_t& producer;
    loopback_sink_t sink;
    codec::screen_encoder_t encoder;
    std::vector<base::ref_ptr_t<buffer_source_t>> sources;
};

}  // namespace test
