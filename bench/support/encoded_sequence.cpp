#include "bench/support/encoded_sequence.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/threads/thread_pool.h"
#include "bench/support/corpus.h"
#include "bench/support/one_monitor_desktop.h"
#include "codec/colour_kernels.h"
#include "codec/image_source.h"
#include "codec/quality.h"
#include "codec/screen_encoder.h"
#include "codec/screen_packets.h"
#include "codec/screen_sink.h"
#include "codec/scroll.h"
#include "codec/tile_batch.h"

namespace bench {
namespace {

class bytes_sink_t : public codec::screen_sink_t {
public:
    explicit bytes_sink_t(bool numbered) : numbered_(numbered) {}

    void send_format(const codec::image_info_t& format, const base::string_t&) override {
        std::lock_guard lock(mutex);
        current.width = format.width;
        current.height = format.height;
    }
    void send_batch(const codec::tile_batch_t& batch, uint32_t batches,
                    const base::string_t&) override {
        base::prot::byte_buffer_t out;
        base::prot::data_writer_be_t writer(out);
        codec::sess_pkt_0b_t(numbered_ ? frame_ : 0, uint8_t(batches), 0, batch).serialise(writer);
        std::lock_guard lock(mutex);
        current.batches.emplace_back(out.read_pointer(), out.read_pointer() + out.readable());
    }
    void frame_done() override { ++frame_; }
    void cache_reset() override {}
    void paused_changed(bool) override {}

    std::mutex mutex;
    frame_packets_t current;

private:
    const bool numbered_;
    uint8_t frame_ = 0;
};

}  // namespace

const std::vector<frame_packets_t>* encoded_sequence(const std::string& sequence, bool numbered,
                                                     std::string& error) {
    static std::map<std::pair<std::string, bool>, std::vector<frame_packets_t>> done;
    if (auto it = done.find({sequence, numbered}); it != done.end())
        return &it->second;
    const std::vector<codec::image_buffer_t>& frames = load_sequence(sequence, error);
    if (frames.empty())
        return nullptr;
    codec::select_colour_kernels();
    manual_clock_t clock;
    codec::scroll_detector_t detector(&clock, 1);
    codec::frame_producer_t producer(base::string_t("screen"), &detector, 0);
    one_monitor_desktop_t desktop(producer);
    bytes_sink_t sink(numbered);
    base::thread_pool_t pool(codec::screen_encoder_t::default_worker_count());
    pool.start();
    codec::screen_encoder_t encoder(pool, desktop, sink, 0, &clock);
    encoder.set_quality(codec::quality_t(7, codec::subsampling_420), false);
    encoder.set_paused(false);
    encoder.start_async();
    pool.sync();
    std::vector<frame_packets_t>& out = done[{sequence, numbered}];
    std::vector<base::ref_ptr_t<frame_source_t>> sources;
    for (const codec::image_buffer_t& frame : frames) {
        sources.push_back(base::ref_ptr_t<frame_source_t>(new frame_source_t(frame)));
        base::ref_ptr_t<codec::image_source_t> released;
        (void)producer.update(*sources.back(), released);
        encoder.wake();
        while (!encoder.is_idle())
            std::this_thread::yield();
        std::lock_guard lock(sink.mutex);
        out.push_back(std::move(sink.current));
        sink.current = frame_packets_t{};
        clock.now += 33'000;
    }
    encoder.stop_async();
    pool.sync();
    pool.stop();
    return &out;
}

}  // namespace bench
