#include "frontend/view/cursor_shape_cache.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "codec/image_buffer.h"
#include "prot/screen_packets.h"
#include "prot/session_receivers.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/trace_capture.h"
#include "tests/support/xvfb_server.h"
#include "x11/cursor_send_cache.h"
#include "x11/cursor_shape.h"
#include "x11/layer.h"

namespace codec {
namespace {

using shape_ptr_t = base::ref_ptr_t<x11::cursor_shape_t>;
using bytes_t = std::vector<uint8_t>;

// The compressed form of a 4 x 2 picture whose every pixel is 0xAARRGGBB
// = `argb`, as the sender makes it.
base::shared_buffer_t compressed_4x2(uint32_t argb) {
    image_buffer_t image(4, 2, pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(image.row(y))[x] = argb;
    shape_ptr_t sent(new x11::cursor_shape_t(image, 1, 1));
    sent->compress_image();
    return sent->to_record().image;
}

// A shape as the viewer gets it from a cursor packet: `id`, `width` x
// `height`, and `image` (empty: a reference to a shape sent before).
shape_ptr_t received(uint32_t id, const base::shared_buffer_t& image, uint16_t width = 4,
                     uint16_t height = 2) {
    prot::cursor_record_t record;
    record.flags = prot::cursor_record_t::flag_shape;
    record.hot_x = 1;
    record.hot_y = 1;
    record.width = width;
    record.height = height;
    record.shape_id = id;
    record.image = image;
    return shape_ptr_t(new x11::cursor_shape_t(record));
}

shape_ptr_t with_image(uint32_t id, uint32_t argb = 0x80FF2010) {
    return received(id, compressed_4x2(argb));
}

shape_ptr_t reference(uint32_t id) { return received(id, base::shared_buffer_t()); }

struct cache_fixture_t {
    cache_fixture_t() : cache([this](const shape_ptr_t& s) { delivered.push_back(s); }) {}
    std::vector<shape_ptr_t> delivered;
    cursor_shape_cache_t cache;
};

TEST(cursor_shape_cache_t, keeps_the_last_64_shapes_with_images) {
    test::trace_capture_t trace;
    cache_fixture_t f;
    for (uint32_t id = 1; id <= 65; ++id)
        f.cache.receive(with_image(id));
    EXPECT_EQ(f.cache.size(), 64u);
    EXPECT_EQ(f.cache.ids().front(), 65u);
    EXPECT_EQ(f.cache.ids().back(), 2u);
    ASSERT_EQ(f.delivered.size(), 65u);
    EXPECT_NE(f.delivered.back()->image(), nullptr);

    f.cache.receive(reference(1));
    EXPECT_EQ(f.delivered.size(), 65u);
    EXPECT_TRUE(trace.contains("Cursor shape 00000001 is not cached"));
}

TEST(cursor_shape_cache_t, answers_references_from_the_cache) {
    cache_fixture_t f;
    const shape_ptr_t first = with_image(10);
    f.cache.receive(first);
    f.cache.receive(with_image(11));
    const shape_ptr_t ref = reference(10);
    f.cache.receive(ref);
    ASSERT_EQ(f.delivered.size(), 3u);
    EXPECT_EQ(f.delivered[2].get(), first.get());
    EXPECT_EQ(f.cache.ids(), (std::list<uint32_t>{10, 11}));
    const std::unique_ptr<image_buffer_t> image = f.delivered[2]->image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->row(0)[0], 0x10);  // B, G, R, A in memory
    EXPECT_EQ(image->row(0)[3], 0x80);
}

TEST(cursor_shape_cache_t, a_known_id_with_an_image_keeps_the_first_shape) {
    cache_fixture_t f;
    const shape_ptr_t first = with_image(10, 0xFF000000);
    f.cache.receive(first);
    f.cache.receive(with_image(11));
    const shape_ptr_t again = with_image(10, 0xFFFFFFFF);
    f.cache.receive(again);
    EXPECT_EQ(f.delivered.back().get(), again.get());
    EXPECT_EQ(f.cache.ids(), (std::list<uint32_t>{10, 11}));
    f.cache.receive(reference(10));
    EXPECT_EQ(f.delivered.back().get(), first.get());
}

TEST(cursor_shape_cache_t, passes_shapes_without_image_information_and_clears) {
    cache_fixture_t f;
    f.cache.receive(with_image(5));
    prot::cursor_record_t none;
    none.flags = prot::cursor_record_t::flag_no_cursor;
    const shape_ptr_t blank(new x11::cursor_shape_t(none));
    f.cache.receive(blank);
    EXPECT_EQ(f.delivered.back().get(), blank.get());
    EXPECT_EQ(f.cache.size(), 1u);
    f.cache.clear();
    EXPECT_EQ(f.cache.size(), 0u);
    f.cache.receive(reference(5));
    EXPECT_EQ(f.delivered.size(), 2u);
}

struct broken_case_t {
    const char* name;
    uint16_t width, height;  // announced
    base::shared_buffer_t compressed;
};

TEST(cursor_shape_cache_t, drops_shapes_whose_image_does_not_inflate_to_their_size) {
    const base::shared_buffer_t four_by_two = compressed_4x2(0xFFFF0000);
    const broken_case_t cases[] = {
        {"not zlib", 4, 2, base::shared_buffer_t::from_bytes("\x01\x02\x03\x04\x05", 5)},
        {"truncated", 4, 2, four_by_two.slice_range(0, 3)},
        {"narrower announced", 2, 2, four_by_two},
        {"taller announced", 4, 3, four_by_two},
        {"wider announced", 8, 2, four_by_two},
        {"largest announced", 512, 512, four_by_two},
    };
    test::trace_capture_t trace;
    for (const broken_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        cache_fixture_t f;
        const shape_ptr_t s = received(9, c.compressed, c.width, c.height);
        f.cache.receive(s);
        EXPECT_TRUE(f.delivered.empty());
        EXPECT_EQ(f.cache.size(), 0u);
        EXPECT_EQ(s->image(), nullptr);
    }
    EXPECT_EQ(trace.count("has a broken image"), std::size(cases));

    cache_fixture_t f;
    const shape_ptr_t exact = received(9, four_by_two);
    f.cache.receive(exact);
    ASSERT_EQ(f.delivered.size(), 1u);
    EXPECT_EQ(exact->kind(), x11::cursor_shape_t::kind_image);
    EXPECT_EQ(exact->image()->row(1)[2], 0xFF);  // red of x8r8g8b8
}

// The pointer shape of the Xvfb's root window, captured by the X11 layer,
// sent in a cursor packet and read back by the viewer's receiver.
TEST(cursor_shape_cache_t, a_captured_shape_crosses_a_cursor_packet_unchanged) {
    QX_REQUIRE_XVFB(test::shared_xvfb());
    x11::layer_t layer;
    x11::init(layer, test::shared_xvfb().display().c_str(), true);
    const shape_ptr_t captured(new x11::cursor_shape_t(x11::cursor_shape_t::kind_image));
    ASSERT_EQ(captured->kind(), x11::cursor_shape_t::kind_image);
    captured->compress_image();

    base::prot::message_dispatcher_t viewer_screen;
    prot::attach_session_decoders(prot::session_receiver_t::viewer_screen, viewer_screen);
    // Through the packet and its decoder, as on a session channel.
    const auto cross = [&](const prot::cursor_record_t& record) -> shape_ptr_t {
        const bytes_t wire = test::wire_of(prot::sess_cursor_shape_pkt_t(3, record));
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        const prot::packet_ref_t packet = viewer_screen.dispatch(reader);
        const auto* shape_packet = dynamic_cast<const prot::sess_cursor_shape_pkt_t*>(packet.get());
        if (!shape_packet || reader.remaining() != 0)
            return nullptr;
        return shape_ptr_t(new x11::cursor_shape_t(shape_packet->cursor));
    };

    cache_fixture_t f;
    const shape_ptr_t first = cross(captured->to_record());
    ASSERT_TRUE(first);
    f.cache.receive(first);
    ASSERT_EQ(f.delivered.size(), 1u);
    const shape_ptr_t& shown = f.delivered[0];
    EXPECT_EQ(shown->id(), captured->id());
    EXPECT_EQ(shown->flags(), captured->flags());
    EXPECT_EQ(shown->size(), captured->size());
    EXPECT_EQ(shown->hotspot(), captured->hotspot());
    EXPECT_EQ(shown->kind(), x11::cursor_shape_t::kind_image);
    const std::unique_ptr<image_buffer_t> sent = captured->image(), got = shown->image();
    ASSERT_TRUE(sent && got);
    EXPECT_EQ(got->hash(), sent->hash());
    EXPECT_EQ(got->hash(), captured->id());

    // Sent again without its image (the sender knows the viewer has it):
    // the viewer shows the shape it kept.
    prot::cursor_record_t again = captured->to_record();
    again.image = base::shared_buffer_t();
    const shape_ptr_t ref = cross(again);
    ASSERT_TRUE(ref);
    f.cache.receive(ref);
    ASSERT_EQ(f.delivered.size(), 2u);
    EXPECT_EQ(f.delivered[1].get(), first.get());
}

// The controlled side's send cache in front of real cursor packets into
// this cache: the first send carries the picture, the second only its id,
// and the viewer shows the same picture both times.
TEST(cursor_shape_cache_t, a_shape_sent_twice_through_the_send_cache_arrives_equal) {
    base::prot::message_dispatcher_t viewer_screen;
    prot::attach_session_decoders(prot::session_receiver_t::viewer_screen, viewer_screen);
    cache_fixture_t f;
    struct packet_sender_t : x11::cursor_sender_t {
        base::prot::message_dispatcher_t& screen;
        cursor_shape_cache_t& cache;
        std::vector<size_t> wire_sizes;
        packet_sender_t(base::prot::message_dispatcher_t& s, cursor_shape_cache_t& c)
            : screen(s), cache(c) {}
        void send_cursor(const shape_ptr_t& shape) override {
            const bytes_t wire =
                test::wire_of(prot::sess_cursor_shape_pkt_t(1, shape->to_record()));
            wire_sizes.push_back(wire.size());
            base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
            const prot::packet_ref_t packet = screen.dispatch(reader);
            const auto* p = dynamic_cast<const prot::sess_cursor_shape_pkt_t*>(packet.get());
            ASSERT_TRUE(p);
            cache.receive(shape_ptr_t(new x11::cursor_shape_t(p->cursor)));
        }
    } sender(viewer_screen, f.cache);
    x11::cursor_send_cache_t send_cache(sender);

    image_buffer_t picture(16, 16, pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            reinterpret_cast<uint32_t*>(picture.row(y))[x] = 0xC0000000u | (x * 16) << 8 | y;
    // Two captures of the same pointer picture, as the X thread makes them.
    for (int i = 0; i < 2; ++i)
        send_cache.put(shape_ptr_t(new x11::cursor_shape_t(picture, 3, 4)));

    ASSERT_EQ(f.delivered.size(), 2u);
    ASSERT_EQ(sender.wire_sizes.size(), 2u);
    EXPECT_LT(sender.wire_sizes[1], sender.wire_sizes[0]);  // the id alone
    for (const shape_ptr_t& shown : f.delivered) {
        const std::unique_ptr<image_buffer_t> got = shown->image();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->hash(), picture.hash());
        EXPECT_EQ(shown->hotspot().x, 3);
        EXPECT_EQ(shown->hotspot().y, 4);
    }
    EXPECT_EQ(f.delivered[1].get(), f.delivered[0].get());  // answered from the cache
}

}  // namespace
}  // namespace codec
