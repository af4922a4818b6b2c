// The wire forms of file entries, job records, status items and the file
// packets 0x28 / 0x29 with this layer's elements registered.
#include <gtest/gtest.h>

#include <vector>

#include "prot/transfer_packets.h"
#include "session/file_transfer/elements.h"
#include "tests/prot/packet_wire.h"

namespace file_transfer {
namespace {

using ::test::body_of;
using ::test::bytes_t;
using ::test::read_body;
using ::test::written;

template <typename T>
bool read_element_bytes(const bytes_t& bytes, T& out) {
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    out.read(reader);
    return !reader.failed() && reader.remaining() == 0;
}

file_entry_t all_fields_entry() {
    file_entry_t entry(base::string_t("d"));
    entry.set_present(0xfff);
    entry.set_attributes(0x800002);
    entry.set_size(300);
    entry.set_times(1, 2, 128);
    entry.set_handle(1000);
    entry.set_aux_flag_b(5);
    entry.set_aux_value(3);
    return entry;
}

struct entry_case_t {
    const char* name;
    file_entry_t entry;
    bytes_t wire;
};

std::vector<entry_case_t> entry_cases() {
    file_entry_t backslash(base::string_t("a\\b"));
    return {
        {"no presence bits: 12 bytes and the name",
         file_entry_t(base::string_t("ab")),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}},
        // 0xfff also announces aux_byte (0) and aux_flag_a (0).
        {"every field", all_fields_entry(), {0,    0,    0x0f, 0xff, 0,    0x80, 0, 2, 0,
                                             0,    0,    1,    'd',  0xac, 0x02, 0, 1, 2,
                                             0x80, 0x01, 0xe8, 0x07, 5,    0,    3}},
        {"backslash sent as slash", backslash, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 'a', '/', 'b'}},
        {"name bytes that are not UTF-8",
         file_entry_t(base::string_t::from_bytes("\xef\xbb\xbfx\xff", 5)),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0xef, 0xbb, 0xbf, 'x', 0xff}},
    };
}

TEST(file_entry_t, writes_and_reads_each_golden_wire_form) {
    for (const entry_case_t& c : entry_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written([&](auto& w) { c.entry.write(w); }), c.wire);
        file_entry_t back;
        ASSERT_TRUE(read_element_bytes(c.wire, back));
        EXPECT_EQ(written([&](auto& w) { back.write(w); }), c.wire);
        EXPECT_EQ(back.present(), c.entry.present());
        EXPECT_EQ(back.size(), c.entry.size());
        EXPECT_EQ(back.handle_or_none(), c.entry.handle_or_none());
        base::string_t expected_name(c.entry.name());
        expected_name.replace_char('\\', '/');
        ASSERT_EQ(back.name().length(), expected_name.length());
        EXPECT_EQ(std::string(back.name().c_str(), back.name().length()),
                  std::string(expected_name.c_str(), expected_name.length()));
        // Every shorter cut fails the reader.
        for (size_t n = 0; n < c.wire.size(); ++n) {
            file_entry_t cut;
            EXPECT_FALSE(read_element_bytes(bytes_t(c.wire.begin(), c.wire.begin() + n), cut))
                << n << " bytes";
        }
    }
}

TEST(file_entry_t, read_entry_defaults_differ_from_a_named_one) {
    file_entry_t from_name(base::string_t("x"));
    EXPECT_EQ(from_name.aux_flag_b(), 0);
    EXPECT_TRUE(from_name.selected());
    EXPECT_EQ(from_name.handle_or_none(), file_entry_t::no_handle);

    file_entry_t from_wire;
    ASSERT_TRUE(read_element_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'x'}, from_wire));
    EXPECT_EQ(from_wire.aux_flag_b(), file_entry_t::wire_aux_flag_b);
    // A second read into the same element starts over.
    ASSERT_TRUE(read_element_bytes({0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'y', 4}, from_wire));
    EXPECT_EQ(from_wire.aux_flag_b(), 4);
    EXPECT_EQ(from_wire.present(), 0x200u);
}

// A record with a current and a first entry, sent as the peer's upload.
bytes_t record_wire(uint32_t kind) {
    return {0, 0, 0, 0x12,               // current and first follow
            0, 0, 0, 7,                  // id
            0, 0, 0, 0,    0, 0, 0, 10,  // total
            0, 0, 0, 0,    0, 0, 0, 4,   // done
            0, 0, 0, 2,    0, 0, 0, 1,   // files, folders
            0, 0, 0, 1,    0, 0, 0, 0,   // done, failed
            0, 0, 0, 0xfa, 0, 0, 0, 3,   // elapsed, last error
            2,                           // state
            0, 0, 0, 0,    0, 0, 0, 0,  0, 0, 0,   1, 'a', 0, 0,
            0, 0, 0, 0,    0, 0, 0, 0,  0, 1, 'b', 0, 0,   0, uint8_t(kind)};
}

TEST(file_transfer_t, golden_wire_form_both_ways_with_the_kind_turned_round) {
    base::ref_ptr_t<file_transfer_t> record(new file_transfer_t(job_upload));
    record->set_id(7);
    record->total_bytes = 10;
    record->done_bytes = 4;
    record->files = 2;
    record->folders = 1;
    record->done_count = 1;
    record->set_elapsed_ms(250);
    record->last_error = 3;
    record->set_current_only(file_entry_t(base::string_t("a")));
    record->set_state(state_running);  // drops the current entry
    EXPECT_EQ(record->current_entry(), nullptr);
    record->set_current_only(file_entry_t(base::string_t("a")));
    record->set_first(file_entry_t(base::string_t("b")));
    // set_current_only moves to state 3; the wire shows what is set.
    bytes_t expected = record_wire(2);
    expected[48] = state_on_entry;
    EXPECT_EQ(written([&](auto& w) { record->write(w); }), expected);

    struct kind_case_t {
        uint32_t wire_kind;
        int32_t read_kind;
    } kinds[] = {{1, job_upload}, {2, job_download}, {3, job_delete}, {7, job_none}, {0, job_none}};
    for (const kind_case_t& k : kinds) {
        SCOPED_TRACE(k.wire_kind);
        file_transfer_t back;
        ASSERT_TRUE(read_element_bytes(record_wire(k.wire_kind), back));
        EXPECT_EQ(back.kind(), k.read_kind);
        EXPECT_EQ(back.id(), 7);
        EXPECT_EQ(back.elapsed_ms(), 250u);
        EXPECT_EQ(back.state(), state_running);
        ASSERT_NE(back.current_entry(), nullptr);
        EXPECT_STREQ(back.current_entry()->name().c_str(), "a");
        EXPECT_EQ(back.existing_entry(), nullptr);
    }
    const bytes_t full = record_wire(2);
    for (size_t n = 0; n < full.size(); ++n) {
        file_transfer_t cut;
        EXPECT_FALSE(read_element_bytes(bytes_t(full.begin(), full.begin() + n), cut)) << n;
    }
}

TEST(file_transfer_t, entries_not_announced_keep_their_old_value) {
    file_transfer_t record;
    record.set_last(file_entry_t(base::string_t("kept")));
    ASSERT_TRUE(read_element_bytes(record_wire(1), record));
    ASSERT_NE(record.last_entry(), nullptr);
    EXPECT_STREQ(record.last_entry()->name().c_str(), "kept");
    EXPECT_STREQ(record.first_entry()->name().c_str(), "b");
}

TEST(transfer_status_item_t, golden_wire_form_and_text) {
    transfer_status_item_t item(base::string_t("f"), 2048, 1024);
    const bytes_t wire = {0, 0, 0, 1, 'f', 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 4, 0};
    EXPECT_EQ(written([&](auto& w) { item.write(w); }), wire);
    transfer_status_item_t back;
    ASSERT_TRUE(read_element_bytes(wire, back));
    EXPECT_EQ(back.size, 2048u);
    EXPECT_EQ(back.transferred, 1024u);
    EXPECT_STREQ(transfer_status_text(back).c_str(), "'f' (~1024 B out of 2.00 KiB)");
}

// Each 0x28 kind with the fields its body carries set; decoded and
// written again it gives the same bytes, and every shorter body fails.
prot::file_request_pkt_t request_of(uint8_t kind) {
    prot::file_request_pkt_t packet(9, kind, 1234);
    packet.handle = 3;  // the code of replies
    packet.value_a = 1001;
    packet.value_b = 61439;
    packet.value_c = 2;
    packet.flag = 0;
    packet.offset = 70000;
    packet.data = base::shared_buffer_t::from_bytes("xyz", 3);
    packet.path = "folder";
    packet.target = "new name";
    packet.names = {base::string_t("a"), base::string_t("b/c")};
    auto entry = std::make_shared<file_entry_t>(all_fields_entry());
    packet.elements.items = {entry, std::make_shared<file_entry_t>(base::string_t("e"))};
    return packet;
}

TEST(file_request_pkt_t, every_kind_round_trips_with_entries_as_file_entries) {
    register_elements();
    for (uint8_t kind = 0; kind <= 21; ++kind) {
        SCOPED_TRACE(int(kind));
        const bytes_t body = body_of(request_of(kind));
        prot::file_request_pkt_t back;
        uint32_t left = 1;
        ASSERT_TRUE(read_body(body, back, &left));
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(body_of(back), body);
        if (kind == 3 || kind == 9) {
            ASSERT_EQ(back.elements.items.size(), 2u);
            const file_entry_t* entry = entry_of(back.elements.items[0].get());
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->handle_or_none(), 1000u);
        }
        for (size_t n = 0; n < body.size(); ++n) {
            prot::file_request_pkt_t cut;
            EXPECT_FALSE(read_body(bytes_t(body.begin(), body.begin() + n), cut)) << n;
        }
    }
}

prot::file_list_pkt_t list_of(uint8_t kind) {
    prot::file_list_pkt_t packet(4, kind);
    packet.result = 3;
    packet.number_a = 7;
    packet.number_b = 1001;
    packet.number_c = 2;
    packet.flag = true;
    base::ref_ptr_t<file_transfer_t> record(new file_transfer_t(job_download));
    record->set_id(7);
    record->set_first(file_entry_t(base::string_t("x")));
    packet.entry = std::make_shared<transfer_record_element_t>(record);
    packet.lists[0].items = {std::make_shared<file_entry_t>(base::string_t("added"))};
    packet.lists[2].items = {std::make_shared<file_entry_t>(base::string_t("changed"))};
    if (kind == 7)
        packet.lists[0].items = {
            std::make_shared<transfer_status_item_t>(base::string_t("f"), 9, 4)};
    return packet;
}

TEST(file_list_pkt_t, every_kind_round_trips_with_records_items_and_entries) {
    register_elements();
    for (uint8_t kind = 0; kind <= 8; ++kind) {
        SCOPED_TRACE(int(kind));
        const bytes_t body = body_of(list_of(kind));
        prot::file_list_pkt_t back;
        uint32_t left = 1;
        ASSERT_TRUE(read_body(body, back, &left));
        EXPECT_EQ(left, 0u);
        if (kind == 0) {
            // The peer's download reads as this side's upload.
            const file_transfer_t* record = record_of(back.entry.get());
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->kind(), job_upload);
            EXPECT_STREQ(record->first_entry()->name().c_str(), "x");
        } else {
            EXPECT_EQ(body_of(back), body);
        }
        if (kind == 4) {
            ASSERT_EQ(back.lists[2].items.size(), 1u);
            EXPECT_STREQ(entry_of(back.lists[2].items[0].get())->name().c_str(), "changed");
        }
        if (kind == 7) {
            const transfer_status_item_t* item = status_item_of(back.lists[0].items[0].get());
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->transferred, 4u);
        }
        for (size_t n = 0; n < body.size(); ++n) {
            prot::file_list_pkt_t cut;
            EXPECT_FALSE(read_body(bytes_t(body.begin(), body.begin() + n), cut)) << n;
        }
    }
}

}  // namespace
}  // namespace file_transfer
