#include "codec/desktop.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "base/threads/reactor.h"
#include "codec/frame_store.h"
#include "tests/codec/desktop_fake.h"
#include "tests/codec/image_source_fake.h"

namespace codec {
namespace {

using test::fake_desktop_t;

TEST(i_desktop_t, serves_readers_by_monitor_name) {
    fake_desktop_t desktop;
    desktop.monitors["DP-1"] =
        std::make_unique<frame_producer_t>(base::string_t("DP-1"), nullptr, 0);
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
