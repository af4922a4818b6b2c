#include "backend/background_part.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "codec/image.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"
#include "service/admission/permission_names.h"
#include "tests/backend/options_fixture.h"
#include "tests/backend/session_fixture.h"
#include "tests/support/map_store.h"

namespace session {
namespace {

using picture_pkt_t = prot::sess_privacy_image_pkt_t;

// The viewer's end: the kind of every 0x15 sent, and the last picture.
class background_sink_t final : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        const auto& image = dynamic_cast<const picture_pkt_t&>(packet);
        kinds.push_back(image.kind);
        if (image.kind == picture_pkt_t::image_kind) {
            png = image.image;
            digest = image.current;
        }
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    std::vector<uint8_t> kinds;
    base::shared_buffer_t png;
    base::shared_buffer_t digest;
};

picture_pkt_t request(uint32_t width, uint32_t height) {
    picture_pkt_t packet(picture_pkt_t::request);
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
        {"side max + 1", nullptr, true, background_part_t::side_max + 1, {picture_pkt_t::no_image}},
        {"switched off", "0", true, 100, {picture_pkt_t::switched_off, picture_pkt_t::no_image}},
        {"setting 2", "2", true, 100, {picture_pkt_t::no_image}},
        {"no wallpaper", "1", false, 100, {picture_pkt_t::no_image}},
        {"unset: shown", nullptr, true, 100, {picture_pkt_t::image_kind}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::map_store_t config;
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
    ::test::map_store_t config;
    background_sink_t sink;
    base::ref_ptr_t<codec::image_t> wallpaper = grey_wallpaper();
    background_part_t part(1, config, sink, [&] { return wallpaper; });
    part.on_request(request(32, 24));
    ASSERT_EQ(sink.kinds, std::vector<uint8_t>{picture_pkt_t::image_kind});
    ASSERT_GT(sink.png.size(), 0u);
    picture_pkt_t again = request(32, 24);
    again.has_current = true;
    again.current = sink.digest;
    part.on_request(again);
    EXPECT_EQ(sink.kinds.size(), 1u) << "the viewer shows it already";
    // Another size is another picture.
    part.on_request(request(16, 12));
    EXPECT_EQ(sink.kinds.size(), 2u);
    EXPECT_FALSE(sink.digest.equals(again.current));
}

// On a running session over the fixture's service.
using test::described_t;
using test::options_test;

TEST_F(options_test, background_requests_get_the_wallpaper_or_a_status) {
    auto t = running();
    t->app.wallpaper_image = base::ref_ptr_t<codec::image_t>(new codec::image_t(64, 48));
    using image_pkt_t = prot::sess_privacy_image_pkt_t;
    auto ask = [&](uint32_t width, uint32_t height, const base::shared_buffer_t& have = {}) {
        image_pkt_t request(image_pkt_t::request);
        request.width = width;
        request.height = height;
        request.has_current = have.size() != 0;
        request.current = have;
        const size_t from = t->svc.events().size();
        t->svc.send_to_session(request);
        // The marker option's reply follows whatever the request caused.
        t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
        EXPECT_GE(t->svc.wait_for("3f 20 ", from), 0);
        std::string out;
        const std::vector<std::string> events = t->svc.events();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].rfind("15 ", 0) == 0)
                out += (out.empty() ? "" : ",") + events[i].substr(3);
        return out;
    };
    EXPECT_EQ(ask(511, 511), "1");
    const codec::image_t decoded(t->svc.last_png());
    EXPECT_EQ(decoded.width(), 511);
    EXPECT_EQ(decoded.height(), 511);
    EXPECT_EQ(ask(512, 100), "3");
    EXPECT_EQ(ask(511, 511, t->svc.last_digest()), "") << "the viewer has it";
    EXPECT_EQ(ask(100, 80, t->svc.last_digest()), "1") << "another size";
    t->app.profiles().set(7, "qx.privacy.bkgnd.show", "0");
    EXPECT_EQ(ask(100, 80), "2,3");
    t->app.profiles().set(7, "qx.privacy.bkgnd.show", "1");
    t->app.wallpaper_image = nullptr;
    EXPECT_EQ(ask(100, 80), "3");
    // Only requests (kind 0) ask.
    image_pkt_t other(image_pkt_t::image_kind);
    const size_t from = t->svc.events().size();
    t->svc.send_to_session(other);
    t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
    ASSERT_GE(t->svc.wait_for("3f 20 ", from), 0);
    EXPECT_EQ(t->svc.wait_for("15 ", from, std::chrono::milliseconds(0)), -1);
}

// Waits until the whiteboard has heard `count` more calls and returns them.

}  // namespace
}  // namespace session
