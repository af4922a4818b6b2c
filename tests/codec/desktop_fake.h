// tests/codec/desktop_fake.h: a desktop of named monitors, each a frame
// producer fed by the test; what the screen encoder is tested against.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/text/string.h"
#include "base/threads/pipe.h"
#include "codec/desktop.h"
#include "codec/frame_store.h"

namespace test {

class fake_desktop_t : public codec::i_desktop_t {
public:
    int32_t wait_changed() override { return 0; }
    bool is_waitable() const override { return true; }
    int change_fd() const override { return -1; }
    void reset_event(uint32_t) override {}
    void resize_events(uint32_t) override {}
    int event_fd(uint32_t) const override { return -1; }
    uint32_t kind() const override { return 8; }
    base::ref_ptr_t<codec::frame_reader_t> monitor_source(const base::string_t& name) override {
        std::lock_guard lock(mutex);
        auto found = monitors.find(name.c_str());
        if (found == monitors.end()) {
            request_full_frame();
            return nullptr;
        }
        return found->second->create_reader();
    }
    void privacy_start() override { privacy = true; }
    void privacy_stop() override { privacy = false; }
    bool privacy_active() const override { return privacy; }
    void set_rate(uint32_t fps) override { rate = fps; }
    void request_full_frame() override { ++full_frames; }
    void invalidate() override { request_full_frame(); }
    base::reactor_handler_t& change_event() override { return event; }

    // Adds a monitor while an encoder may be asking for sources.
    codec::frame_producer_t& add_monitor(const std::string& name,
                                         codec::scroll_detector_t* detector) {
        std::lock_guard lock(mutex);
        auto& slot = monitors[name];
        slot = std::make_unique<codec::frame_producer_t>(base::string_t(name.c_str()), detector, 0);
        return *slot;
    }

    std::mutex mutex;
    std::map<std::string, std::unique_ptr<codec::frame_producer_t>> monitors;
    std::atomic<bool> privacy{false};
    uint32_t rate = 0;
    std::atomic<int> full_frames{0};
    base::wake_pipe_t event;  // the change event
};

}  // namespace test
