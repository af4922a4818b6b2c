#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_server_packets.h"
#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "tests/abook/abook_wire.h"
#include "vexnet/relay_msgs.h"

namespace abook {
namespace {

using ::test::body_of;
using test::bytes_t;
using test::cat;
using ::test::read_body;
using test::str;
using test::u16;
using test::u32;
using test::u64;
using test::u8;

// The 0x1b header of request id 0x01020304 and `kind`.
bytes_t request_header(uint8_t kind) { return cat({u8(2), u32(0x01020304), u8(kind), u64(0)}); }

roster_server_request_t server_request(uint32_t kind) {
    roster_server_request_t r(kind, 0x1122);
    r.request_id = 0x01020304;
    return r;
}

TEST(roster_server_request_t, writes_the_header_and_the_body_of_its_kind) {
    EXPECT_EQ(body_of(server_request(req_get_rosters)), request_header(1));
    for (uint32_t kind : {0u, 21u, 22u, 23u, 24u})
        EXPECT_EQ(body_of(server_request(kind)), request_header(uint8_t(kind))) << kind;

    roster_server_request_t move = server_request(req_move_multiple_roster_items);
    move.source_roster_id = 5;
    move.target_roster_id = 6;
    move.item_ids.append(7);
    EXPECT_EQ(body_of(move), cat({request_header(16), u64(5), u64(6), u32(1), u64(7)}));

    roster_server_request_t add = server_request(req_add_roster);
    add.roster.name = "home";
    EXPECT_EQ(body_of(add), cat({request_header(2), str("home")}));

    roster_server_request_t many = server_request(req_add_multiple_roster_items);
    many.items.append(abook_item_t::make("n", "a@b", "", "x"));
    EXPECT_EQ(body_of(many), cat({request_header(14), u8(1), u64(0x1122), u32(1), str("n"), u32(0),
                                  str("a@b"), str(""), str("x")}));
}

TEST(roster_server_request_t, get_items_query_limits) {
    struct case_t {
        const char* label;
        uint32_t flags;
        uint32_t limit;
        bytes_t tail;  // after flags, mode, text and tag count
    };
    const case_t cases[] = {
        {"default, limit 0", 2, 0, cat({u8(0), u8(0), u32(0), u32(500)})},
        {"paged 1000", 3, 1000, cat({u8(0), u8(0), u32(0), u32(1000)})},
        {"not paged 1000", 2, 1000, cat({u8(0), u8(0), u32(0), u32(500)})},
        {"not paged 7", 2, 7, cat({u8(0), u8(0), u32(0), u32(7)})},
        {"flags 0", 0, 0, cat({u32(0), u32(500)})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        roster_server_request_t r = server_request(req_get_roster_items);
        r.query.flags = c.flags;
        r.query.limit = c.limit;
        EXPECT_EQ(body_of(r), cat({request_header(5), u8(1), u64(0x1122), u32(c.flags | 1), u8(1),
                                   str(""), u32(0), c.tail}));
    }
}

// An answer body: revision 2, request id 7, then `rest`.
bytes_t answer(const bytes_t& rest) { return cat({u8(2), u32(7), rest}); }

TEST(roster_server_response_t, parses_each_body) {
    roster_server_response_t ok;
    ASSERT_TRUE(read_body(answer(cat({u8(1), u8(3), u64(0)})), ok));
    EXPECT_EQ(ok.request_id, 7u);
    EXPECT_EQ(ok.result, vexnet_success);
    EXPECT_EQ(ok.kind, 3u);

    roster_server_response_t failed;
    ASSERT_TRUE(read_body(answer(u8(5)), failed));
    EXPECT_EQ(failed.result, result_t(1, 5));
    EXPECT_EQ(failed.kind, 0u);

    roster_server_response_t books;
    ASSERT_TRUE(
        read_body(answer(cat({u8(1), u8(1), u64(9), u32(1), u64(4), str("home"), u16(3)})), books));
    ASSERT_EQ(books.rosters.count(), 1u);
    EXPECT_EQ(books.rosters.first().roster_id, 4u);
    EXPECT_STREQ(books.rosters.first().name.c_str(), "home");
    EXPECT_EQ(books.rosters.first().attributes, 3u);
    EXPECT_EQ(books.value, 9u);

    roster_server_response_t items;
    const bytes_t item = cat({u64(11), str("n"), u32(5), str(""), str(""), str("x")});
    ASSERT_TRUE(read_body(answer(cat({u8(1), u8(5), u64(0), u8(1), u32(4), u32(99), u32(2), item,
                                      u32(1), str("t"), item, u32(0)})),
                          items));
    ASSERT_EQ(items.items.count(), 2u);
    EXPECT_EQ(items.item_word, 99u);
    EXPECT_EQ(items.items.first().item_id, 11u);
    EXPECT_EQ(items.items.first().has_tags, 1u);
    EXPECT_EQ(items.items.first().tags.count(), 1u);
    EXPECT_EQ(items.items.last().has_tags, 1u);
    EXPECT_EQ(items.items.last().tags.count(), 0u);

    roster_server_response_t tags;
    ASSERT_TRUE(
        read_body(answer(cat({u8(1), u8(11), u64(0), u32(1), str("t"), u32(6), u64(0)})), tags));
    ASSERT_EQ(tags.tags.count(), 1u);
    EXPECT_EQ(tags.tags.first().value, 6u);

    roster_server_response_t results;
    ASSERT_TRUE(
        read_body(answer(cat({u8(1), u8(15), u64(0), u32(1), u64(3), u8(8), str("no")})), results));
    ASSERT_EQ(results.item_results.count(), 1u);
    EXPECT_EQ(results.item_results.first().result, result_t(1, 8));

    roster_server_response_t created;
    ASSERT_TRUE(read_body(answer(cat({u8(1), u8(6), u64(0), u64(42)})), created));
    ASSERT_EQ(created.items.count(), 1u);
    EXPECT_EQ(created.items.first().item_id, 42u);
}

// The service passes a page on with its entries as they came wherever the
// IPC result then carries the same bytes as reading and writing them would;
// any entry that reading changes sends the whole page through the reader.
TEST(roster_server_response_t, a_page_passed_on_keeps_its_bytes_only_where_they_stay_the_same) {
    const bytes_t plain = cat({u64(11), str("pc"), u32(5), str("al"), str("h"), str("x")});
    const std::string bom = "\xef\xbb\xbfname";
    const std::string nul("n\0", 2);
    const std::string inner("a\0b", 3);
    struct case_t {
        const char* name;
        uint32_t flags;
        bytes_t entries;  // count and entries
        bool kept;
    };
    const case_t cases[] = {
        {"plain entries", 0, cat({u32(2), plain, plain}), true},
        {"no entries", 0, u32(0), true},
        {"tags", 4, cat({u32(2), plain, u32(2), str("a/b"), str("c"), plain, u32(0)}), true},
        {"a NUL inside a text", 0,
         cat({u32(1), u64(1), str(inner), u32(0), str(""), str("h"), str("")}), true},
        {"a host with a suffix and an ID", 0,
         cat({u32(2), plain, u64(2), str("n"), u32(7), str(""), str("h/x"), str("")}), false},
        {"a host that is an address", 0,
         cat({u32(1), u64(2), str("n"), u32(0), str(""), str("12/x"), str("")}), false},
        {"a byte-order mark", 0,
         cat({u32(1), u64(1), str(bom), u32(0), str(""), str("h"), str("")}), false},
        {"a trailing NUL", 0, cat({u32(1), u64(1), str(nul), u32(0), str(""), str("h"), str("")}),
         false},
        {"a tag with a trailing NUL", 4, cat({u32(1), plain, u32(1), str(nul)}), false},
        {"a count beyond the bytes", 0, cat({u32(3), plain}), false},
        {"a tag count beyond the bytes", 4, cat({u32(1), plain, u32(9), str("t")}), false},
        {"cut inside an entry", 0, cat({u32(1), u64(1), u32(9), u8('a')}), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes_t body =
            answer(cat({u8(1), u8(5), u64(0), u8(1), u32(c.flags), u32(99), c.entries}));
        roster_server_response_t read;
        roster_server_response_t kept;
        kept.keep_item_bytes = true;
        uint32_t read_left = 0, kept_left = 0;
        const bool read_ok = read_body(body, read, &read_left);
        EXPECT_EQ(read_body(body, kept, &kept_left), read_ok);
        EXPECT_EQ(kept_left, read_left);
        EXPECT_EQ(kept.item_bytes.size() != 0, c.kept);
        if (c.kept) {
            EXPECT_EQ(
                bytes_t(kept.item_bytes.data(), kept.item_bytes.data() + kept.item_bytes.size()),
                c.entries);
            EXPECT_TRUE(kept.items.empty());
        }
        if (!read_ok)
            continue;
        // What the local process gets is the same either way.
        roster_ipc_result_t from_read(std::move(read), req_get_roster_items);
        roster_ipc_result_t from_kept(std::move(kept), req_get_roster_items);
        const bytes_t sent = body_of(from_kept);
        EXPECT_EQ(sent, body_of(from_read));
        if (!c.kept)
            continue;
        // Kept entries reach the local process as the service would have read
        // them.
        roster_ipc_result_t got;
        ASSERT_TRUE(read_body(sent, got));
        ASSERT_EQ(got.items.count(), from_read.items.count());
        auto want = from_read.items.begin();
        for (const abook_item_t& item : got.items) {
            EXPECT_TRUE(item.equals(*want));
            EXPECT_EQ(item.extra_text.length(), want->extra_text.length());
            EXPECT_EQ(item.tags.count(), want->tags.count());
            ++want;
        }
    }
}

TEST(roster_server_response_t, refuses_bad_revisions) {
    roster_server_response_t r;
    try {
        (void)read_body(cat({u8(1), u32(7), u8(1)}), r);
        FAIL() << "no throw";
    } catch (const base::prot::invalid_revision_t& e) {
        EXPECT_STREQ(e.message().c_str(), "Invalid packet revision");
        EXPECT_EQ(e.expected_revision(), 2u);
        EXPECT_EQ(e.received_revision(), 1u);
    }
    roster_server_response_t items;
    try {
        (void)read_body(answer(cat({u8(1), u8(5), u64(0), u8(2)})), items);
        FAIL() << "no throw";
    } catch (const base::prot::invalid_revision_t& e) {
        EXPECT_STREQ(e.message().c_str(), "Invalid roster item revision");
        EXPECT_EQ(e.expected_revision(), 1u);
        EXPECT_EQ(e.received_revision(), 2u);
    }
}

// Hostile counts fail the reader before anything is reserved for them.
TEST(roster_server_response_t, counts_beyond_the_bytes_fail_the_reader) {
    const bytes_t item = cat({u64(11), str("n"), u32(5), str(""), str(""), str("x")});
    struct case_t {
        const char* label;
        bytes_t body;
    };
    const case_t cases[] = {
        {"items",
         answer(cat({u8(1), u8(5), u64(0), u8(1), u32(0), u32(0), u32(0xffffffff), item, item}))},
        {"books", answer(cat({u8(1), u8(1), u64(0), u32(0xffffffff)}))},
        {"tags", answer(cat({u8(1), u8(11), u64(0), u32(0x10000000)}))},
        {"results", answer(cat({u8(1), u8(14), u64(0), u32(0xffffffff), u64(1)}))},
        {"truncated count", answer(cat({u8(1), u8(14), u64(0), u8(0), u8(1)}))},
        {"tag names",
         answer(cat({u8(1), u8(5), u64(0), u8(1), u32(4), u32(0), u32(1), item, u32(0xffffffff)}))},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        roster_server_response_t r;
        EXPECT_FALSE(read_body(c.body, r));
        EXPECT_LE(r.items.count(), 1u);
        EXPECT_TRUE(r.item_results.empty());
        EXPECT_TRUE(r.rosters.empty());
    }
}

// The relay connection's table decodes the answer; a bad revision is
// dropped (logged by the dispatcher), not thrown to the connection.
TEST(roster_server_response_t, registers_with_the_relay_table) {
    vexnet::relay_packet_table_t table;
    register_roster_relay_packets(table);
    const bytes_t good = cat({u8(0x1c), answer(u8(5))});
    base::prot::data_reader_be_t reader(good.data(), uint32_t(good.size()));
    prot::packet_ref_t p = table.dispatcher().dispatch(reader);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type_word(), 0x1c02);
    const bytes_t bad = cat({u8(0x1c), u8(1), u32(7), u8(1)});
    base::prot::data_reader_be_t bad_reader(bad.data(), uint32_t(bad.size()));
    EXPECT_FALSE(table.dispatcher().dispatch(bad_reader));
}

// The IPC header: kind, value 0, and the token.
bytes_t ipc_header(uint8_t kind, const std::string& token = "") {
    return cat({u8(kind), u64(0), str(token)});
}

TEST(roster_ipc_request_t, writes_golden_bytes) {
    for (uint32_t kind : {1u, 21u, 22u, 23u}) {
        roster_ipc_request_t r(kind);
        r.token = base::shared_buffer_t::from_bytes("tok", 3);
        EXPECT_EQ(body_of(r), ipc_header(uint8_t(kind), "tok")) << kind;
    }
    EXPECT_EQ(body_of(roster_ipc_request_t(req_get_rosters)), cat({u8(1), u64(0), u32(0)}));

    roster_ipc_request_t items(req_get_roster_items);
    items.roster.roster_id = 4;
    EXPECT_EQ(body_of(items),
              cat({ipc_header(5), u64(4), u32(2), u8(1), str(""), u32(0), u8(0), u8(0)}));
    items.query.flags = 3;
    items.query.offset = 20;
    items.query.limit = 10;
    EXPECT_EQ(body_of(items), cat({ipc_header(5), u64(4), u32(3), u8(1), str(""), u32(0), u8(0),
                                   u8(0), u32(20), u32(10)}));

    EXPECT_EQ(body_of(roster_ipc_request_t(req_roster_batch_o)), cat({ipc_header(24), u32(0)}));

    roster_ipc_request_t move(req_move_multiple_roster_items);
    move.roster.roster_id = 99;
    move.source_roster_id = 1;
    move.target_roster_id = 2;
    EXPECT_EQ(body_of(move), cat({ipc_header(16), u64(1), u64(2), u32(0)}));
}

// Every kind reads back into the same bytes: a field written in one order
// and read in another changes them.
TEST(roster_ipc_request_t, every_kind_round_trips) {
    for (uint32_t kind = 0; kind < roster_kind_count; ++kind) {
        SCOPED_TRACE(roster_request_name(int32_t(kind)));
        roster_ipc_request_t r(kind);
        r.token = base::shared_buffer_t::from_bytes("t", 1);
        r.roster = abook_roster_t("book");
        r.roster.roster_id = 3;
        r.item = abook_item_t::make("n", "", "pc", "x");
        r.item.item_id = 8;
        r.item.suffix = "/s";
        r.query.flags = 7;
        r.query.tags.append("q");
        r.query.offset = 1;
        r.query.limit = 2;
        r.tag.name = "tag";
        r.tags_item_id = 4;
        r.new_tag_name = "new";
        r.items.append(abook_item_t::make("m", "a@b", "", ""));
        r.item_ids.append(5);
        r.tag_names.append("u");
        r.source_roster_id = 6;
        r.target_roster_id = 7;
        r.rename_from = "f";
        r.rename_to = "t";
        roster_batch_entry_t e;
        e.op = 4;
        e.previous = abook_roster_t("old");
        e.requested = abook_roster_t("new");
        r.batch.append(e);
        const bytes_t body = body_of(r);
        roster_ipc_request_t back;
        uint32_t left = 1;
        ASSERT_TRUE(read_body(body, back, &left));
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(back.kind, kind);
        EXPECT_EQ(body_of(back), body);
    }
}

TEST(roster_ipc_request_t, hostile_counts_fail_before_allocating) {
    const bytes_t cases[] = {
        cat({ipc_header(14), u64(1), u32(0xffffffff), str("n")}),
        cat({u8(1), u64(0), u32(0xfffffff0), u8(1)}),
        cat({ipc_header(15), u64(1), u32(0x20000000), u64(1)}),
        cat({ipc_header(24), u32(0xffffffff)}),
        cat({ipc_header(19), u64(1), u32(0x40000000)}),
        cat({ipc_header(5), u64(1), u32(2), u8(1), str(""), u32(0xffffffff)}),
    };
    for (const bytes_t& body : cases) {
        roster_ipc_request_t r;
        EXPECT_FALSE(read_body(body, r));
        EXPECT_TRUE(r.items.empty());
        EXPECT_EQ(r.item_ids.capacity(), roster_id_array_t::initial_capacity);
        EXPECT_TRUE(r.batch.empty());
    }
}

TEST(roster_ipc_result_t, carries_a_body_only_on_success) {
    struct case_t {
        result_t result;
        bool body;
    };
    const case_t cases[] = {{{1, 1}, true}, {{0, 1}, true}, {{2, 1}, false}, {{1, 5}, false}};
    for (const case_t& c : cases) {
        roster_ipc_result_t r(req_get_rosters);
        r.result = c.result;
        r.rosters.append(abook_roster_t("b"));
        const bytes_t header =
            cat({u8(uint8_t(c.result.category())), u32(c.result.code()), u64(0), u8(1)});
        EXPECT_EQ(body_of(r), c.body ? cat({header, u32(1), u64(0), str("b"), u16(0)}) : header);
    }
    roster_ipc_result_t failed(req_get_rosters);
    failed.result = vexnet_roster_limit;
    EXPECT_EQ(body_of(failed).size(), 1u + 4 + 8 + 1);

    for (uint32_t kind : {3u, 4u, 7u, 21u, 23u}) {
        roster_ipc_result_t r(kind);
        r.result = vexnet_success;
        EXPECT_EQ(body_of(r).size(), 14u) << kind;
    }
}

TEST(roster_ipc_result_t, every_body_round_trips) {
    for (uint32_t kind = 0; kind < roster_kind_count; ++kind) {
        SCOPED_TRACE(roster_request_name(int32_t(kind)));
        for (uint32_t flags : {0u, 4u}) {
            roster_ipc_result_t r(kind);
            r.result = vexnet_success;
            r.value = 9;
            r.item_flags = flags;
            r.item_word = 12;
            r.roster_id = 3;
            r.rosters.append(abook_roster_t("b")).roster_id = 2;
            abook_item_t& i = r.items.append(abook_item_t::make("n", "", "pc", "x"));
            i.item_id = 5;
            i.tags.append("t");
            i.has_tags = flags ? 1 : 0;
            r.query.filter_text = "f";
            r.query.tags.append("q");
            abook_tag_t& t = r.tags.append(abook_tag_t());
            t.name = "tag";
            t.value = 6;
            r.tags_item_id = 7;
            r.item_results.append(roster_item_result_t{1, result_invalid_address, "bad"});
            r.batch.append(roster_batch_entry_t());
            const bytes_t body = body_of(r);
            roster_ipc_result_t back;
            uint32_t left = 1;
            ASSERT_TRUE(read_body(body, back, &left));
            EXPECT_EQ(left, 0u);
            EXPECT_EQ(body_of(back), body);
        }
    }
}

TEST(roster_ipc_result_t, items_without_tag_flag_carry_no_tag_counts) {
    roster_ipc_result_t r(req_get_roster_items);
    r.result = vexnet_success;
    abook_item_t& i = r.items.append(abook_item_t());
    i.tags.append("t");
    EXPECT_EQ(body_of(r),
              cat({u8(1), u32(1), u64(0), u8(5), u64(0), u32(0), u32(0), u32(1), u64(0), str(""),
                   u32(0), str(""), str(""), str(""), u8(1), str(""), u32(0)}));
}

TEST(roster_ipc_result_t, empty_first_element_throws_when_written) {
    for (uint32_t kind : {2u, 6u}) {
        roster_ipc_result_t r(kind);
        r.result = vexnet_success;
        try {
            (void)body_of(r);
            FAIL() << "no throw";
        } catch (const base::invalid_state_exception_t& e) {
            EXPECT_STREQ(e.message().c_str(), "Get first on empty container.");
        }
    }
}

TEST(roster_ipc_result_t, built_from_a_server_answer) {
    roster_server_response_t answer;
    answer.kind = req_roster_batch_o;
    answer.result = vexnet_success;
    try {
        roster_ipc_result_t r(std::move(answer), req_roster_batch_o);
        FAIL() << "no throw";
    } catch (const vexnet::invalid_roster_operation_t& e) {
        EXPECT_STREQ(e.message().c_str(), "Invalid roster operation: req_type=24");
        EXPECT_EQ(e.expected_kind(), 0u);
    }

    roster_server_response_t failed;
    failed.result = result_t(1, 5);
    try {
        roster_ipc_result_t r(std::move(failed), req_delete_roster);
        FAIL() << "no throw";
    } catch (const vexnet::invalid_roster_operation_t& e) {
        EXPECT_STREQ(e.message().c_str(),
                     "Roster operation code mismatch: expected req_type=3, received req_type=0");
        EXPECT_EQ(e.expected_kind(), 3u);
        EXPECT_EQ(e.received_kind(), 0u);
    }

    roster_server_response_t items;
    items.kind = req_get_roster_items;
    items.result = vexnet_success;
    items.item_word = 40;
    items.items.append(abook_item_t::make("n", "", "", ""));
    items.query.filter_text = "restored";
    roster_ipc_result_t r(std::move(items), req_get_roster_items);
    EXPECT_EQ(r.item_word, 40u);
    EXPECT_EQ(r.items.count(), 1u);
    EXPECT_STREQ(r.query.filter_text.c_str(), "restored");

    roster_server_response_t results;
    results.kind = req_add_multiple_roster_items;
    results.result = vexnet_success;
    results.item_results.append(roster_item_result_t{4, vexnet_success, "ok"});
    EXPECT_EQ(
        roster_ipc_result_t(std::move(results), req_add_multiple_roster_items).item_results.count(),
        1u);
}

}  // namespace
}  // namespace abook
