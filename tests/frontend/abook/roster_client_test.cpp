#include "frontend/abook/roster_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "abook/roster_notice.h"
#include "base/errors/exception.h"
#include "tests/frontend/abook/model_fixture.h"
#include "tests/support/trace_capture.h"

namespace abook {
namespace {

using test::channel_t;
using test::host_t;
using test::recording_listener_t;

struct client_fixture_t : ::testing::Test {
    channel_t channel;
    host_t host;
    recording_listener_t listener;
    roster_client_t client{channel, host, test::english()};
};

// A successful result of `kind` carrying something in every field the
// dispatch may read.
roster_ipc_result_t full_result(uint32_t kind, result_t result = result_t(1, 1)) {
    roster_ipc_result_t p(kind);
    p.result = result;
    abook_roster_t a("A");
    a.roster_id = 7;
    p.rosters.append(a);
    p.rosters.append(abook_roster_t("B"));
    abook_item_t item = abook_item_t::make("n1", "", "", "");
    item.item_id = 11;
    p.items.append(item);
    p.item_word = 3;
    p.roster_id = 9;
    p.query.filter_text = "f";
    abook_tag_t tag;
    tag.name = "t";
    p.tags.append(tag);
    p.tags_item_id = 4;
    for (uint64_t id : {21, 22, 23}) {
        roster_item_result_t r;
        r.id = id;
        r.result = id == 22 ? result_t(1, 5) : result_t(1, 1);  // a failed element
        p.item_results.append(r);
    }
    p.batch.append(roster_batch_entry_t());
    return p;
}

TEST_F(client_fixture_t, successful_results_reach_the_operation_of_their_kind) {
    const std::vector<std::string> expected = {
        "",  // 0: dropped with a warning
        "on_get_rosters(A,B)",
        "on_roster_added(7)",
        "on_roster_deleted(3)",
        "on_roster_updated(4)",
        "apply_items(9,n1,3,f)",
        "on_items_added(11)",
        "on_items_deleted(7)",
        "on_item_updated(8)",
        "",  // 9 to 10: no request of the front end has them
        "",
        "on_roster_tags(t,4)",
        "",  // 12
        "on_tags_renamed()",
        "on_items_added(21,22,23)",  // failed elements included, in order
        "on_items_deleted(15)",
        "on_items_moved(21,22,23)",
        "on_items_tagged()",
        "on_items_untagged(18)",
        "on_tags_deleted(19)",
        "on_tags_renamed()",
        "",  // 21 to 23
        "",
        "",
        "on_batch_result(1)",
        "",  // above 24
        "",
    };
    client.set_roster_listener(&listener);
    for (uint32_t kind = 0; kind < expected.size(); ++kind) {
        SCOPED_TRACE(kind);
        listener.calls.clear();
        ::test::trace_capture_t log;
        roster_ipc_result_t p = full_result(kind);
        client.on_roster_result(p);
        if (expected[kind].empty()) {
            EXPECT_TRUE(listener.calls.empty());
            if (kind == 0)
                EXPECT_TRUE(log.contains("without a kind"));
            else
                EXPECT_TRUE(log.contains("Received invalid roster response (" +
                                         std::to_string(kind) + ")."));
        } else {
            EXPECT_EQ(listener.calls, std::vector<std::string>{expected[kind]});
        }
    }
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(channel.count(), 0u);
}

TEST_F(client_fixture_t, empty_results_of_kinds_2_and_6) {
    client.set_roster_listener(&listener);
    roster_ipc_result_t added(req_add_roster);
    added.result = result_t(1, 1);
    client.on_roster_result(added);
    EXPECT_TRUE(listener.calls.empty());  // no address book: nothing to tell

    roster_ipc_result_t item(req_add_roster_item);
    item.result = result_t(0, 1);
    client.on_roster_result(item);
    EXPECT_EQ(listener.calls, std::vector<std::string>{"on_items_added()"});
}

TEST_F(client_fixture_t, failed_elements_of_kinds_17_and_20_are_logged_first) {
    client.set_roster_listener(&listener);
    for (uint32_t kind : {req_tag_multiple_roster_items, req_rename_multiple_roster_tags}) {
        ::test::trace_capture_t log;
        roster_ipc_result_t p = full_result(kind);
        client.on_roster_result(p);
        EXPECT_EQ(log.count("element 22 failed"), 1u) << kind;
        EXPECT_EQ(log.count("element 21"), 0u) << kind;
    }
}

TEST_F(client_fixture_t, failed_results_show_their_english_message_or_nothing) {
    client.set_roster_listener(&listener);
    const result_t failure(1, 5);
    const std::string name = failure.to_name().c_str();
    for (uint32_t kind = 1; kind <= 26; ++kind) {
        SCOPED_TRACE(kind);
        host.messages.clear();
        roster_ipc_result_t p = full_result(kind, failure);
        client.on_roster_result(p);
        std::vector<std::string> expected;
        if (kind == req_add_roster_item)
            expected = {"Error|Could not create address book entry (already existing).|1|2"};
        else if (kind >= 2 && kind <= 14 && kind != 5 && kind != 11)
            expected = {"Error|Address book query failed (" + std::to_string(kind) + ", " + name +
                        ").|1|2"};
        EXPECT_EQ(host.messages, expected);
    }
    EXPECT_TRUE(listener.calls.empty());  // a failure never reaches the model
}

TEST_F(client_fixture_t, without_a_listener_a_result_is_dropped_with_a_warning) {
    for (result_t r : {result_t(1, 1), result_t(1, 5)}) {
        ::test::trace_capture_t log;
        roster_ipc_result_t p = full_result(req_delete_roster, r);
        client.on_roster_result(p);
        EXPECT_TRUE(log.contains("no address book open"));
    }
    EXPECT_TRUE(host.messages.empty());
}

// After an account change the answers to what the account before asked
// for arrive still; each is matched to its request by kind, oldest first.
TEST_F(client_fixture_t, results_asked_for_before_an_account_change_are_dropped) {
    client.set_roster_listener(&listener);
    ASSERT_TRUE(client.request_rosters());
    ASSERT_TRUE(client.request_roster_items(9, roster_items_query_t()));
    ASSERT_TRUE(client.request_delete_roster(7));
    client.forget_requests();
    ASSERT_TRUE(client.request_rosters());
    EXPECT_EQ(client.pending_count(), 4u);

    const struct {
        const char* what;
        uint32_t kind;
        result_t result;
        std::vector<std::string> calls;
        size_t messages;
    } cases[] = {
        {"the old page", req_get_roster_items, result_t(1, 1), {}, 0},
        {"the old failure shows nothing", req_delete_roster, result_t(1, 5), {}, 0},
        {"the old books", req_get_rosters, result_t(1, 1), {}, 0},
        {"the new books", req_get_rosters, result_t(1, 1), {"on_get_rosters(A,B)"}, 0},
        // Nothing of ours asked for it: delivered as before.
        {"unasked", req_get_rosters, result_t(1, 1), {"on_get_rosters(A,B)"}, 0},
        {"unasked failure", req_delete_roster, result_t(1, 5), {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listener.calls.clear();
        host.messages.clear();
        ::test::trace_capture_t log;
        roster_ipc_result_t p = full_result(c.kind, c.result);
        client.on_roster_result(p);
        EXPECT_EQ(listener.calls, c.calls);
        EXPECT_EQ(host.messages.size(), c.messages);
        EXPECT_EQ(log.contains("answers the account before"), c.calls.empty() && c.messages == 0);
    }
    EXPECT_EQ(client.pending_count(), 0u);
}

// A service that never answers must not grow the list without bound.
TEST_F(client_fixture_t, unanswered_requests_are_remembered_up_to_a_bound) {
    client.set_roster_listener(&listener);
    for (size_t i = 0; i < roster_client_t::max_pending + 5; ++i)
        ASSERT_TRUE(client.request_rosters());
    EXPECT_EQ(client.pending_count(), roster_client_t::max_pending);
    client.forget_requests();
    for (size_t i = 0; i < roster_client_t::max_pending; ++i) {
        roster_ipc_result_t p = full_result(req_get_rosters);
        client.on_roster_result(p);
    }
    EXPECT_TRUE(listener.calls.empty());
    roster_ipc_result_t late = full_result(req_get_rosters);
    client.on_roster_result(late);
    EXPECT_EQ(listener.calls, std::vector<std::string>{"on_get_rosters(A,B)"});
}

// A listener whose operation throws: the handler logs and returns.
struct throwing_listener_t : recording_listener_t {
    void on_roster_deleted(uint32_t) override { throw base::exception_t("broken view"); }
};

TEST_F(client_fixture_t, nothing_thrown_leaves_the_handler) {
    throwing_listener_t thrower;
    client.set_roster_listener(&thrower);
    ::test::trace_capture_t log;
    roster_ipc_result_t p = full_result(req_delete_roster);
    EXPECT_NO_THROW(client.on_roster_result(p));
    EXPECT_TRUE(log.contains("broken view"));
}

using request_op_t = std::function<bool(roster_client_t&)>;

struct op_case_t {
    const char* name;
    uint32_t kind;
    request_op_t op;
    std::function<void(const roster_ipc_request_t&)> check;
};

roster_id_array_t ids(std::initializer_list<uint64_t> list) {
    roster_id_array_t out;
    for (uint64_t id : list)
        out.append(id);
    return out;
}

base::string_list_t names(std::initializer_list<const char*> list) {
    base::string_list_t out;
    for (const char* n : list)
        out.append(n);
    return out;
}

std::vector<op_case_t> op_cases() {
    abook_roster_t book("Team");
    book.roster_id = 5;
    abook_item_t item = abook_item_t::make("pc", "", "pc1", "");
    item.item_id = 8;
    return {
        {"rosters", 1, [](roster_client_t& c) { return c.request_rosters(); },
         [](const roster_ipc_request_t&) {}},
        {"add roster", 2, [=](roster_client_t& c) { return c.request_add_roster(book); },
         [](const roster_ipc_request_t& r) {
             EXPECT_STREQ(r.roster.name.c_str(), "Team");  // the server gives the id
         }},
        {"delete roster", 3, [](roster_client_t& c) { return c.request_delete_roster(5); },
         [](const roster_ipc_request_t& r) { EXPECT_EQ(r.roster.roster_id, 5u); }},
        {"update roster", 4, [=](roster_client_t& c) { return c.request_update_roster(book); },
         [](const roster_ipc_request_t& r) {
             EXPECT_EQ(r.roster.roster_id, 5u);
             EXPECT_STREQ(r.roster.name.c_str(), "Team");
         }},
        {"items", 5,
         [](roster_client_t& c) {
             roster_items_query_t q;
             q.flags = 3;
             q.offset = 20;
             q.limit = 10;
             q.tags.append("a");
             return c.request_roster_items(5, q);
         },
         [](const roster_ipc_request_t& r) {
             EXPECT_EQ(r.query.flags, 3u);
             EXPECT_EQ(r.query.offset, 20u);
             EXPECT_EQ(r.query.limit, 10u);
             EXPECT_EQ(r.query.tags.count(), 1u);
         }},
        {"update item", 8,
         [=](roster_client_t& c) { return c.request_update_roster_item(5, item); },
         [](const roster_ipc_request_t& r) { EXPECT_STREQ(r.item.host.c_str(), "pc1"); }},
        {"tags", 11, [](roster_client_t& c) { return c.request_roster_tags(5, 8); },
         [](const roster_ipc_request_t& r) { EXPECT_EQ(r.tags_item_id, 8u); }},
        {"rename tag", 13,
         [](roster_client_t& c) { return c.request_rename_roster_tag(5, "a", "b"); },
         [](const roster_ipc_request_t& r) {
             EXPECT_STREQ(r.tag.name.c_str(), "a");
             EXPECT_STREQ(r.new_tag_name.c_str(), "b");
         }},
        {"add item", 14, [=](roster_client_t& c) { return c.request_add_roster_item(5, item); },
         [](const roster_ipc_request_t& r) { EXPECT_EQ(r.items.count(), 1u); }},
        {"delete item", 15, [](roster_client_t& c) { return c.request_delete_roster_item(5, 8); },
         [](const roster_ipc_request_t& r) { EXPECT_EQ(test::join_ids(r.item_ids), "8"); }},
        {"move", 16,
         [](roster_client_t& c) {
             return c.request_move_roster_items(5, 6, ids({1, 2}));
         },
         [](const roster_ipc_request_t& r) {
             EXPECT_EQ(r.source_roster_id, 5u);
             EXPECT_EQ(r.target_roster_id, 6u);
             EXPECT_EQ(test::join_ids(r.item_ids), "1,2");
         }},
        {"tag one", 17, [](roster_client_t& c) { return c.request_tag_roster_item(5, 8, "x"); },
         [](const roster_ipc_request_t& r) {
             EXPECT_EQ(test::join_ids(r.item_ids), "8");
             EXPECT_STREQ(r.tag_names.first().c_str(), "x");
         }},
        {"untag", 18,
         [](roster_client_t& c) {
             return c.request_untag_roster_items(5, ids({8}), names({"x", "y"}));
         },
         [](const roster_ipc_request_t& r) { EXPECT_EQ(r.tag_names.count(), 2u); }},
        {"delete tag", 19, [](roster_client_t& c) { return c.request_delete_roster_tag(5, "x"); },
         [](const roster_ipc_request_t& r) { EXPECT_EQ(r.tag_names.count(), 1u); }},
        {"rename tags", 20,
         [](roster_client_t& c) { return c.request_rename_roster_tags(5, ids({8}), "a", "b"); },
         [](const roster_ipc_request_t& r) {
             EXPECT_STREQ(r.rename_from.c_str(), "a");
             EXPECT_STREQ(r.rename_to.c_str(), "b");
         }},
    };
}

TEST_F(client_fixture_t, requests_carry_their_kind_and_fields_only_with_a_listener) {
    for (const op_case_t& c : op_cases())
        EXPECT_FALSE(c.op(client)) << c.name;
    EXPECT_EQ(channel.count(), 0u);  // the service sees nothing

    client.set_roster_listener(&listener);
    for (const op_case_t& c : op_cases()) {
        SCOPED_TRACE(c.name);
        channel.clear();
        ASSERT_TRUE(c.op(client));
        auto sent = channel.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->kind, c.kind);
        c.check(*sent[0]);
    }
    EXPECT_FALSE(client.request_roster_batch({}, {}, {}));  // never from a front end

    client.set_roster_listener(nullptr);
    channel.clear();
    EXPECT_FALSE(client.request_rosters());
    EXPECT_EQ(channel.count(), 0u);
}

// The base form: adds, then deletes, then updates, each update with the
// known book of its id as the previous record.
TEST_F(client_fixture_t, a_batch_lists_adds_deletes_then_updates_with_the_known_books) {
    const auto book = [](uint64_t id, const char* name) {
        abook_roster_t b(name);
        b.roster_id = id;
        return b;
    };
    base::list_t<abook_roster_t> added, updated, deleted, known;
    added.append(book(0, "new"));
    updated.append(book(4, "renamed"));
    updated.append(book(9, "unknown"));
    deleted.append(book(5, "gone"));
    known.append(book(5, "gone"));
    known.append(book(4, "old"));
    EXPECT_FALSE(client.request_roster_batch_from(added, updated, deleted, known));
    EXPECT_EQ(channel.count(), 0u);

    client.set_roster_listener(&listener);
    ASSERT_TRUE(client.request_roster_batch_from(added, updated, deleted, known));
    auto sent = channel.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->kind, uint32_t(req_roster_batch_o));
    std::vector<std::string> rows;
    for (const roster_batch_entry_t& e : sent[0]->batch)
        rows.push_back(std::to_string(e.op) + " " + std::to_string(e.previous.roster_id) + ":" +
                       e.previous.name.c_str() + " " + std::to_string(e.requested.roster_id) + ":" +
                       e.requested.name.c_str());
    EXPECT_EQ(rows, (std::vector<std::string>{"2 0: 0:new", "3 0: 5:gone", "4 4:old 4:renamed",
                                              "4 0: 9:unknown"}));
}

TEST_F(client_fixture_t, tagged_item_requests_add_flag_4) {
    client.set_roster_listener(&listener);
    for (auto [given, sent] : {std::pair{3u, 7u}, std::pair{2u, 6u}, std::pair{7u, 7u}}) {
        channel.clear();
        roster_items_query_t q;
        q.flags = given;
        ASSERT_TRUE(client.request_roster_items_tagged(5, q));
        EXPECT_EQ(channel.requests().at(0)->query.flags & 7, sent) << given;
    }
}

TEST_F(client_fixture_t, three_selected_deletes_are_three_requests) {
    client.set_roster_listener(&listener);
    for (uint64_t id : {1, 2, 3})
        ASSERT_TRUE(client.request_delete_roster_item(5, id));
    auto sent = channel.requests();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i]->kind, uint32_t(req_delete_multiple_roster_items));
        EXPECT_EQ(test::join_ids(sent[i]->item_ids), std::to_string(i + 1));
    }
}

TEST(roster_client, account_token_shares_the_accounts_storage) {
    channel_t channel;
    host_t host;
    recording_listener_t listener;
    const base::shared_buffer_t account = base::shared_buffer_t::from_bytes("tok", 3);
    roster_client_t with_account(channel, host, test::english(), [&] { return account; });
    EXPECT_EQ(with_account.account_token().block(), account.block());  // no bytes copied
    with_account.set_roster_listener(&listener);
    ASSERT_TRUE(with_account.request_rosters());
    EXPECT_EQ(channel.requests().at(0)->token.size(), 3u);

    channel.clear();
    roster_client_t accounts_off(channel, host, test::english());
    EXPECT_FALSE(accounts_off.account_token().has_storage());
    accounts_off.set_roster_listener(&listener);
    ASSERT_TRUE(accounts_off.request_rosters());
    EXPECT_EQ(channel.requests().at(0)->token.size(), 0u);
}

TEST_F(client_fixture_t, a_kind_1_notice_reloads_the_books_even_without_ids) {
    client.set_roster_listener(&listener);
    roster_notice_pkt_t other;
    other.kind = 2;
    client.on_roster_notice(other);
    EXPECT_EQ(channel.count(), 0u);
    EXPECT_TRUE(listener.calls.empty());

    roster_notice_pkt_t empty;
    empty.kind = 1;
    client.on_roster_notice(empty);
    roster_notice_pkt_t two;
    two.kind = 1;
    two.ids = {4, 5};
    client.on_roster_notice(two);
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(listener.calls,
              (std::vector<std::string>{"on_rosters_changed()", "on_rosters_changed(4,5)"}));
}

TEST(roster_notice_pkt_t, keeps_the_wire_of_the_service) {
    roster_notice_pkt_t p;
    p.kind = 1;
    p.value = 5;
    p.ids = {9};
    const ::test::bytes_t wire = ::test::body_of(p);
    roster_notice_pkt_t back;
    ASSERT_TRUE(::test::read_body(wire, back));
    EXPECT_EQ(back.kind, 1u);
    EXPECT_EQ(back.ids, std::vector<uint64_t>{9});
    // The count is checked before anything is reserved.
    ::test::bytes_t huge = wire;
    huge[10] = 0x7f;
    roster_notice_pkt_t refused;
    EXPECT_FALSE(::test::read_body(huge, refused));
    EXPECT_TRUE(refused.ids.empty());
}

}  // namespace
}  // namespace abook
