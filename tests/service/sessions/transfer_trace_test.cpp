// The file-transfer trace events read from the records a session passes:
// which bytes make a line and which make none.
#include "service/sessions/transfer_trace.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"

namespace service {
namespace {

struct item_t {
    std::string name;
    uint64_t size;
    uint64_t transferred;
};

std::vector<uint8_t> bytes_of(const base::prot::byte_buffer_t& buffer) {
    const uint8_t* p = buffer.read_pointer();
    return p ? std::vector<uint8_t>(p, p + buffer.readable()) : std::vector<uint8_t>();
}

void write_item(base::prot::data_writer_t& w, const item_t& item) {
    w.write_string(base::string_t(item.name.c_str()));
    w.write_u64(item.size);
    w.write_u64(item.transferred);
}

// 0x19: offer id, entry index, transfer key, then the optional item.
std::vector<uint8_t> clip_request(const item_t* item) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t w(buffer);
    w.write_u8(0x19);
    w.write_u64(9);
    w.write_u32(1);
    w.write_u32(2);
    if (item)
        write_item(w, *item);
    return bytes_of(buffer);
}

// 0x16 of `kind`: offer id, transfer key; kind 3 the optional item, kind 0
// a chunk.
std::vector<uint8_t> clip_data(uint8_t kind, const item_t* item) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t w(buffer);
    w.write_u8(0x16);
    w.write_u8(kind);
    w.write_u64(9);
    w.write_u32(2);
    if (kind == 0) {
        w.write_u32(0);
        w.write_u32(3);
        w.write_bytes("abc", 3);
    }
    if (item)
        write_item(w, *item);
    return bytes_of(buffer);
}

// 0x29 of `kind` with the action and, when `count` >= 0, that count and
// the items.
std::vector<uint8_t> file_list(uint8_t kind, uint8_t action, int64_t count,
                               const std::vector<item_t>& items) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t w(buffer);
    w.write_u8(0x29);
    w.write_u8(4);  // sequence
    w.write_u8(kind);
    w.write_u8(action);
    if (count >= 0)
        w.write_varint(uint32_t(count));
    for (const item_t& item : items)
        write_item(w, item);
    return bytes_of(buffer);
}

TEST(transfer_trace, records_and_the_events_they_trace) {
    const item_t a{"a.txt", 10, 4};
    const item_t unnamed{"", 1, 1};
    const std::vector<item_t> three{{"1", 1, 1}, {"2", 2, 0}, {"3", 3, 3}};
    std::vector<uint8_t> cut = file_list(7, 3, 3, three);
    cut.pop_back();
    struct row_t {
        const char* name;
        std::vector<uint8_t> bytes;
        transfer_event_kind_t kind;
        std::vector<std::string> names;
        uint32_t action;
    } rows[] = {
        {"clipboard request with its item",
         clip_request(&a),
         transfer_event_kind_t::clipboard_start,
         {"a.txt"},
         0},
        {"clipboard request without", clip_request(nullptr), transfer_event_kind_t::none, {}, 0},
        {"clipboard file closed",
         clip_data(3, &a),
         transfer_event_kind_t::clipboard_finish,
         {"a.txt"},
         0},
        {"closed without its item", clip_data(3, nullptr), transfer_event_kind_t::none, {}, 0},
        {"clipboard data chunk", clip_data(0, nullptr), transfer_event_kind_t::none, {}, 0},
        {"unnamed item (the line builder skips it)",
         clip_request(&unnamed),
         transfer_event_kind_t::clipboard_start,
         {""},
         0},
        {"trace event of three files",
         file_list(7, 3, 3, three),
         transfer_event_kind_t::file_manager,
         {"1", "2", "3"},
         3},
        {"trace event without its list",
         file_list(7, 0, -1, {}),
         transfer_event_kind_t::none,
         {},
         0},
        {"count beyond the bytes",
         file_list(7, 0, 100000000, three),
         transfer_event_kind_t::none,
         {},
         0},
        {"last item cut short", cut, transfer_event_kind_t::none, {}, 0},
        {"another kind of file answer",
         file_list(1, 0, 3, three),
         transfer_event_kind_t::none,
         {},
         0},
        {"chat", {0x1b, 'h', 'i'}, transfer_event_kind_t::none, {}, 0},
        {"type byte alone", {0x29}, transfer_event_kind_t::none, {}, 0},
        {"nothing", {}, transfer_event_kind_t::none, {}, 0},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const transfer_event_t event =
            read_transfer_event(row.bytes.data(), uint32_t(row.bytes.size()));
        EXPECT_EQ(event.kind, row.kind);
        std::vector<std::string> names;
        for (const ft_trace_entry_t& e : event.entries)
            names.push_back(e.name.c_str());
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(event.action, row.action);
    }
    // Size and progress keep their places.
    const std::vector<uint8_t> one = clip_request(&a);
    const transfer_event_t event = read_transfer_event(one.data(), uint32_t(one.size()));
    ASSERT_EQ(event.entries.size(), 1u);
    EXPECT_EQ(event.entries[0].total, 10u);
    EXPECT_EQ(event.entries[0].transferred, 4u);
}

}  // namespace
}  // namespace service
