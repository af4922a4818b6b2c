#include "prot/input_packets.h"

#include <gtest/gtest.h>

#include "tests/prot/packet_wire.h"

namespace prot {
namespace {

using test::body_of;
using test::bytes_t;
using test::read_body;
using test::written;

TEST(sess_pointer_pkt_t, reads_each_shorter_form) {
    struct row_t {
        const char* name;
        bytes_t body;
        bool sequenced;
        int16_t wheel;
        uint32_t buttons;
        bool extended;
    };
    const row_t rows[] = {
        {"five bytes", {0, 10, 0, 20, 7}, true, 0, 0, false},
        {"without sequence", {0, 10, 0, 20, 0xff, 0xfe, 0x81, 0x08}, false, -2, 0x401, false},
        {"with sequence", {0, 10, 0, 20, 0, 1, 4, 7}, true, 1, 4, false},
        {"full", {0, 10, 0, 20, 0, 1, 4, 7, 1, 2, 1}, true, 1, 4, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        sess_pointer_pkt_t packet;
        uint32_t left = 1;
        ASSERT_TRUE(read_body(row.body, packet, &left));
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(packet.x, 10);
        EXPECT_EQ(packet.y, 20);
        EXPECT_EQ(packet.is_sequenced(), row.sequenced);
        if (row.sequenced) {
            EXPECT_EQ(packet.sequence(), 7u);
        }
        EXPECT_EQ(packet.wheel, row.wheel);
        EXPECT_EQ(packet.buttons, row.buttons);
        EXPECT_EQ(packet.extended, row.extended);
    }
    sess_pointer_pkt_t built(3, 1, 2, -1, 0x400);
    EXPECT_EQ(body_of(built), (bytes_t{0, 1, 0, 2, 0xff, 0xff, 0x80, 0x08, 3, 0, 0, 0}));
}

pointer_event_t event_with(uint8_t event_flags, uint32_t contact_flags) {
    pointer_event_t event;
    event.kind = 2;
    event.event_flags = event_flags;
    event.contact_flags = contact_flags;
    event.fx = 1.5f;
    event.fy = -0.25f;
    event.value_e = 9;
    event.contacts = {{1, 2.5f, 3.0f}, {2, 0.0f, -1.0f}};
    return event;
}

TEST(sess_pointer_event_pkt_t, header_and_element_sizes_follow_the_flags) {
    struct row_t {
        uint8_t event_flags;
        uint16_t header_size;
    };
    for (const row_t row :
         {row_t{0, 26}, row_t{1, 30}, row_t{2, 38}, row_t{8, 38}, row_t{4, 30}, row_t{0x10, 26}}) {
        SCOPED_TRACE(int(row.event_flags));
        const sess_pointer_event_pkt_t packet(5, event_with(row.event_flags, 0));
        const bytes_t body = body_of(packet);
        EXPECT_EQ(body[1] << 8 | body[2], row.header_size);
    }
    struct element_row_t {
        uint32_t contact_flags;
        uint16_t element_size;
    };
    for (const element_row_t row :
         {element_row_t{0, 4}, element_row_t{1, 8}, element_row_t{3, 12}}) {
        SCOPED_TRACE(row.contact_flags);
        EXPECT_EQ(sess_pointer_event_pkt_t::element_size_of(event_with(0, row.contact_flags)),
                  row.element_size);
    }
}

TEST(sess_pointer_event_pkt_t, round_trips_the_record_with_fixed_point_coordinates) {
    EXPECT_EQ(to_fixed_point(1.5f), 24576);
    EXPECT_EQ(from_fixed_point(24576), 1.5f);
    for (uint8_t flags : {0, 1, 2, 8, 15}) {
        for (uint32_t contact_flags : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << int(flags) << "/" << contact_flags);
            pointer_event_t event = event_with(flags, contact_flags);
            const bytes_t body = body_of(sess_pointer_event_pkt_t(5, event));
            sess_pointer_event_pkt_t back;
            uint32_t left = 1;
            ASSERT_TRUE(read_body(body, back, &left));
            EXPECT_EQ(left, 0u);
            if (!(flags & 0x0a))
                event.fx = event.fy = 0;
            if (!(flags & 0x0f))
                event.value_e = 0;
            for (pointer_contact_t& c : event.contacts) {
                if (!(contact_flags & 1))
                    c.cx = 0;
                if (!(contact_flags & 2))
                    c.cy = 0;
            }
            EXPECT_EQ(back.event, event);
            EXPECT_EQ(back.sequence(), 5u);
        }
    }
}

// A body with `header_size` and `element_size` given explicitly: no
// event flags, contact flags 3, and as many padding bytes after each
// section as its declared size exceeds the known fields.
bytes_t sized_body(uint16_t header_size, uint16_t element_size,
                   std::vector<std::pair<uint32_t, int32_t>> contacts) {
    return written([&](auto& w) {
        w.write_u8(1);
        w.write_u16(header_size);
        w.write_u8(2);   // kind
        w.write_u8(0);   // action
        w.write_u32(0);  // value_a
        w.write_u8(0);   // event flags
        w.write_i32(0);
        w.write_u32(0);
        w.write_u8(uint8_t(contacts.size()));
        w.write_u32(0);
        w.write_u32(3);
        w.write_u16(element_size);
        for (int32_t i = 26; i < header_size; ++i)
            w.write_u8(0xee);
        for (auto [id, value] : contacts) {
            w.write_u32(id);
            w.write_i32(value);
            w.write_i32(value);
            for (int32_t i = 12; i < element_size; ++i)
                w.write_u8(0xee);
        }
    });
}

TEST(sess_pointer_event_pkt_t, skips_what_newer_writers_append_and_drops_short_sections) {
    sess_pointer_event_pkt_t newer;
    ASSERT_TRUE(read_body(sized_body(40, 16, {{1, 16384}, {2, 32768}}), newer));
    ASSERT_EQ(newer.event.contacts.size(), 2u);
    EXPECT_EQ(newer.event.contacts[1].cx, 2.0f);

    sess_pointer_event_pkt_t short_header;
    EXPECT_FALSE(read_body(sized_body(25, 12, {}), short_header));
    sess_pointer_event_pkt_t short_element;
    EXPECT_FALSE(read_body(sized_body(26, 8, {{1, 0}}), short_element));
    sess_pointer_event_pkt_t past_end;
    bytes_t cut = sized_body(200, 12, {});
    cut.resize(100);
    EXPECT_FALSE(read_body(cut, past_end));

    sess_pointer_event_pkt_t repeated;
    ASSERT_TRUE(read_body(sized_body(26, 12, {{7, 16384}, {8, 0}, {7, 49152}}), repeated));
    ASSERT_EQ(repeated.event.contacts.size(), 2u);
    EXPECT_EQ(repeated.event.contacts[0].id, 7u);
    EXPECT_EQ(repeated.event.contacts[0].cx, 3.0f);
    EXPECT_EQ(repeated.event.contacts[0].cy, 3.0f);
}

TEST(sess_legacy_key_pkt_t, legacy_form_of_a_key_event) {
    base::ref_ptr_t<sess_legacy_key_pkt_t> release(
        sess_legacy_key_pkt_t::from_key_event(4, 0x0f, 0x41, false));
    EXPECT_EQ(release->key_op, sess_legacy_key_pkt_t::op_key_up);
    EXPECT_EQ(release->key_mods, 0x0e);
    EXPECT_EQ(release->mods(), 0x0f);
    EXPECT_EQ(body_of(*release), (bytes_t{4, 0, 0x41, 0x0e}));

    base::ref_ptr_t<sess_legacy_key_pkt_t> press(
        sess_legacy_key_pkt_t::from_key_event(5, 0, 0x2e, true));
    EXPECT_EQ(press->key_op, sess_legacy_key_pkt_t::op_key_down);
    EXPECT_TRUE(press->extended());
    EXPECT_EQ(press->mods(), 0);
}

TEST(sess_key_event_pkt_t, field_order) {
    EXPECT_EQ(body_of(sess_key_event_pkt_t(9, 1, 0x0102, 8, 0x0001f600)),
              (bytes_t{9, 1, 1, 2, 0, 8, 0, 1, 0xf6, 0}));
    EXPECT_EQ(body_of(sess_text_input_pkt_t(3, "ab")),
              (bytes_t{3, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}));
    EXPECT_EQ(body_of(sess_key_request_pkt_t(200)), (bytes_t{200}));
}

}  // namespace
}  // namespace prot
