// bench/support/one_monitor_desktop.h: a desktop whose only monitor is a
// frame producer the benchmark feeds (any name gives a reader of it), the
// frames it publishes and a clock the benchmark moves by hand.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/time/clock.h"

#include "base/text/string.h"
#include "base/threads/pipe.h"
#include "base/threads/reactor.h"
#include "codec/desktop.h"
#include "codec/frame_store.h"
#include "codec/image_source.h"

namespace bench {

// The encoder's lossy timing, moved by the benchmark.
class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    std::atomic<int64_t> now{100'000'000};
};

// One published frame.
class frame_source_t : public codec::image_source_t {
public:
    explicit frame_source_t(const codec::image_buffer_t& image) : image_(image) {}
    codec::image_buffer_t get_image() override { return image_; }
    void release_image() override {}

private:
    codec::image_buffer_t image_;
};

class one_monitor_desktop_t : public codec::i_desktop_t {
public:
    explicit one_monitor_desktop_t(codec::frame_producer_t& producer) : producer_(producer) {}
    int32_t wait_changed() override { return 0; }
    bool is_waitable() const override { return true; }
    int change_fd() const override { return -1; }
    void reset_event(uint32_t) override {}
    void resize_events(uint32_t) override {}
    int event_fd(uint32_t) const override { return -1; }
    uint32_t kind() const override { return 8; }
    base::ref_ptr_t<codec::frame_reader_t> monitor_source(const base::string_t&) override {
        return producer_.create_reader();
    }
    void privacy_start() override {}
    void privacy_stop() override {}
    bool privacy_active() const override { return false; }
    void set_rate(uint32_t) override {}
    void request_full_frame() override {}
    void invalidate() override {}
    base::reactor_handler_t& change_event() override { return event_; }
    // What a capture does after publishing a frame.
    void signal_change() { event_.signal(); }

private:
    codec::frame_producer_t& producer_;
    base::wake_pipe_t event_;
};

}  // namespace bench
