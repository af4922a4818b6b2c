#include "codec/desktop.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/reactor.h"
#include "base/string.h"
#include "codec/frame_store.h"
#include "tests/codec/image_source_fake.h"

namespace codec {
namespace {

// A desktop of named monitors, each a frame producer; what the screen
// encoder will be tested against.
class fake_desktop_t : public i_desktop_t {
public:
    int32_t wait_changed() override { return 0; }
    bool is_waitable() const override { return true; }
    int change_fd() const override { return -1; }
    void reset_event(uint32_t) override {}
    void resize_events(uint32_t) override {}
    int event_fd(uint32_t) const override { return -1; }
    uint32_t kind() const override { return 8; }
    base::ref_ptr_t<frame_reader_t> monitor_source(const base::string_t& name) override {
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

    std::map<std::string, std::unique_ptr<frame_producer_t>> monitors;
    bool privacy = false;
    uint32_t rate = 0;
    int full_frames = 0;
    base::reactor_handler_t event;
};

TEST(i_desktop_t, serves_readers_by_monitor_name) {
    fake_desktop_t desktop;
    desktop.monitors["DP-1"] = std::make_unique<frame_producer_t>(base::string_t("DP-1"), nullptr, 0);
    base::ref_ptr_t<frame_reader_t> reader = desktop.monitor_source(base::string_t("DP-1"));
    ASSERT_TRUE(reader);
    EXPECT_STREQ(reader->name().c_str(), "DP-1");
    image_buffer_t image(64, 64, pixel_format_x8r8g8b8);
    std::memset(image.pixels(), 0, 64 * 64 * 4);
    base::ref_ptr_t<test::buffer_source_t> source(new test::buffer_source_t(image));
    base::ref_ptr_t<image_source_t> released;
    ASSERT_TRUE(desktop.monitors["DP-1"]->update(*source, released));
    EXPECT_TRUE(reader->fetch());
    EXPECT_FALSE(desktop.monitor_source(base::string_t("HDMI-9")));
    EXPECT_EQ(desktop.full_frames, 1);
}

TEST(i_desktop_t, optional_slots_have_quiet_defaults) {
    fake_desktop_t desktop;
    i_desktop_t& d = desktop;
    EXPECT_EQ(d.pending_flags(), 0u);
    EXPECT_FALSE(d.is_scrolling());
    d.on_encoder_started();
    d.prepare_virtual_frame();
    d.acknowledge_scroll();
    d.on_encoder_stopped();
    EXPECT_DEATH(d.wait_changed_for(10), "not provided");
}

}  // namespace
}  // namespace codec
