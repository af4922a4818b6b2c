#include "session/backend/background_part.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/image.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"
#include "tests/support/map_store.h"

namespace session {
namespace {

using image_pkt_t = prot::sess_privacy_image_pkt_t;

// The viewer's end: the kind of every 0x15 sent, and the last picture.
class background_sink_t final : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        const auto& image = dynamic_cast<const image_pkt_t&>(packet);
        kinds.push_back(image.kind);
        if (image.kind == image_pkt_t::image_kind) {
            png = image.image;
            digest = image.current;
        }
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    std::vector<uint8_t> kinds;
    base::shared_buffer_t png;
    base::shared_buffer_t digest;
};

image_pkt_t request(uint32_t width, uint32_t height) {
    image_pkt_t packet(image_pkt_t::request);
    packet.width = width;
    packet.height = height;
    return packet;
}

base::ref_ptr_t<codec::image_t> grey_wallpaper() {
    base::ref_ptr_t<codec::image_t> image(new codec::image_t(64, 48));
    return image;
}

TEST(background_part_t, refuses_what_it_cannot_or_may_not_send) {
    struct case_t {
        const char* name;
        const char* show;  // "qx.privacy.bkgnd.show", null: unset
        bool wallpaper;
        uint32_t width;
        std::vector<uint8_t> kinds;
    };
    const case_t cases[] = {
        {"side max + 1", nullptr, true, background_part_t::side_max + 1, {image_pkt_t::no_image}},
        {"switched off", "0", true, 100, {image_pkt_t::switched_off, image_pkt_t::no_image}},
        {"setting 2", "2", true, 100, {image_pkt_t::no_image}},
        {"no wallpaper", "1", false, 100, {image_pkt_t::no_image}},
        {"unset: shown", nullptr, true, 100, {image_pkt_t::image_kind}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::map_store_t config;
        if (c.show)
            config.values["qx.privacy.bkgnd.show"] = c.show;
        background_sink_t sink;
        background_part_t part(1, config, sink, [&]() -> base::ref_ptr_t<codec::image_t> {
            return c.wallpaper ? grey_wallpaper() : nullptr;
        });
        part.on_request(request(c.width, 100));
        EXPECT_EQ(sink.kinds, c.kinds);
    }
}

TEST(background_part_t, a_viewer_that_shows_the_picture_gets_nothing_again) {
    test::map_store_t config;
    background_sink_t sink;
    base::ref_ptr_t<codec::image_t> wallpaper = grey_wallpaper();
    background_part_t part(1, config, sink, [&] { return wallpaper; });
    part.on_request(request(32, 24));
    ASSERT_EQ(sink.kinds, std::vector<uint8_t>{image_pkt_t::image_kind});
    ASSERT_GT(sink.png.size(), 0u);
    image_pkt_t again = request(32, 24);
    again.has_current = true;
    again.current = sink.digest;
    part.on_request(again);
    EXPECT_EQ(sink.kinds.size(), 1u) << "the viewer shows it already";
    // Another size is another picture.
    part.on_request(request(16, 12));
    EXPECT_EQ(sink.kinds.size(), 2u);
    EXPECT_FALSE(sink.digest.equals(again.current));
}

}  // namespace
}  // namespace session
