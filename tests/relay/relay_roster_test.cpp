// The relay's address books, spoken to through the client's roster
// classes: requests built by abook::roster_server_request_t, answers read
// by abook::roster_server_response_t, so both sides agree on the wire;
// and the test controls the client tests use: altered answers, pushes.
#include "relay/relay_roster.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abook/roster_server_packets.h"
#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_requests.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

using abook::roster_server_request_t;
using abook::roster_server_response_t;
using request_ref_t = base::ref_ptr_t<roster_server_request_t>;

std::vector<uint8_t> wire_of(const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    const uint8_t* p = buffer.read_pointer();
    return std::vector<uint8_t>(p, p + buffer.readable());
}

// Element `i` of a list (base::list_t has no index operator).
template <typename L>
const auto& at(const L& list, uint32_t i) {
    auto it = list.begin();
    while (i--)
        ++it;
    return *it;
}

// The answer frame's packet (type byte first).
std::vector<uint8_t> packet_of(const base::shared_buffer_t& frame) {
    vexnet::link_frame_t parts;
    if (!vexnet::parse_link_frame(frame.data(), frame.size(), parts) || parts.body_length == 0)
        return {};
    return std::vector<uint8_t>(parts.body, parts.body + parts.body_length);
}

class roster_test : public testing::Test {
protected:
    request_ref_t request(uint32_t kind, uint64_t roster_id = 0) {
        request_ref_t r(new roster_server_request_t(kind, roster_id));
        r->request_id = ++next_id_;
        return r;
    }
    // The answer to `request` from `owner`, parsed by the client's class.
    base::ref_ptr_t<roster_server_response_t> ask(const roster_server_request_t& request,
                                                  uint32_t owner = 7) {
        const std::vector<uint8_t> wire = wire_of(request);
        base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
        base::shared_buffer_t frame;
        store_.answer(owner, reader, frame);
        EXPECT_FALSE(reader.failed());
        const std::vector<uint8_t> packet = packet_of(frame);
        EXPECT_FALSE(packet.empty());
        if (packet.empty())
            return {};
        EXPECT_EQ(packet[0], roster_server_response_t::type_code);
        base::ref_ptr_t<roster_server_response_t> answer(new roster_server_response_t());
        base::prot::data_reader_be_t body(packet.data() + 1, uint32_t(packet.size() - 1));
        answer->deserialise(body);
        EXPECT_FALSE(body.failed());
        EXPECT_EQ(answer->request_id, request.request_id);
        return answer;
    }
    uint64_t add_roster(const char* name) { return add_roster_for(7, name); }
    uint64_t add_roster_for(uint32_t owner, const char* name) {
        request_ref_t r = request(2);
        r->roster.name = name;
        auto a = ask(*r, owner);
        EXPECT_EQ(a->result, vexnet_success);
        return a->rosters.count() ? at(a->rosters, 0).roster_id : 0;
    }
    std::vector<abook::abook_item_t> items_of(uint64_t roster, uint32_t flags = 0x6) {
        request_ref_t r = request(5, roster);
        r->query.flags = flags;
        auto a = ask(*r);
        std::vector<abook::abook_item_t> out;
        for (const abook::abook_item_t& i : a->items)
            out.push_back(i);
        return out;
    }

    roster_store_t store_;
    uint32_t next_id_ = 0;
};

abook::abook_item_t entry(const char* name, uint32_t client_id, const char* alias) {
    abook::abook_item_t item;
    item.name = name;
    item.client_id = client_id;
    item.alias = alias;
    return item;
}

TEST_F(roster_test, address_books_and_items_through_every_kind) {
    EXPECT_EQ(ask(*request(1))->rosters.count(), 0u);
    const uint64_t home = add_roster("home");
    const uint64_t work = add_roster("work");
    ASSERT_NE(home, 0u);
    request_ref_t rename = request(4, home);
    rename->roster.name = "house";
    EXPECT_EQ(ask(*rename)->result, vexnet_success);
    auto listed = ask(*request(1));
    ASSERT_EQ(listed->rosters.count(), 2u);
    EXPECT_EQ(at(listed->rosters, 0).name, "house");
    EXPECT_EQ(listed->kind, 1u);

    request_ref_t add = request(6, home);
    add->item = entry("pc", 5, "desk");
    add->item.extra_text = "x";
    auto added = ask(*add);
    ASSERT_EQ(added->items.count(), 1u);
    const uint64_t pc = at(added->items, 0).item_id;

    request_ref_t many = request(14, home);
    many->items.append(entry("a", 11, ""));
    many->items.append(entry("b", 12, ""));
    many->items.append(entry("c", 13, ""));
    auto results = ask(*many);
    ASSERT_EQ(results->item_results.count(), 3u);
    std::vector<uint64_t> ids;
    for (const auto& r : results->item_results) {
        EXPECT_EQ(r.result, vexnet_success);
        ids.push_back(r.id);
    }

    request_ref_t tag = request(9, home);
    tag->item.item_id = pc;
    tag->tag.name = "office";
    EXPECT_EQ(ask(*tag)->result, vexnet_success);
    request_ref_t tag_many = request(17, home);
    tag_many->item_ids.append(ids[0]);
    tag_many->item_ids.append(999);
    tag_many->tag_names.append("office");
    auto tagged = ask(*tag_many);
    ASSERT_EQ(tagged->item_results.count(), 2u);
    EXPECT_EQ(at(tagged->item_results, 1).result, vexnet_not_found);

    std::vector<abook::abook_item_t> items = items_of(home);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].name, "pc");
    EXPECT_EQ(items[0].alias, "desk");
    EXPECT_EQ(items[0].extra_text, "x");
    EXPECT_EQ(items[0].has_tags, 1);
    ASSERT_EQ(items[0].tags.count(), 1u);

    auto tags = ask(*request(11, home));
    ASSERT_EQ(tags->tags.count(), 1u);
    EXPECT_EQ(at(tags->tags, 0).name, "office");
    EXPECT_EQ(at(tags->tags, 0).value, 2u);  // two items hold it

    request_ref_t by_tag = request(5, home);
    by_tag->query.tags.append("office");
    EXPECT_EQ(ask(*by_tag)->items.count(), 2u);
    request_ref_t by_text = request(5, home);
    by_text->query.filter_text = "12";
    EXPECT_EQ(ask(*by_text)->items.count(), 1u);

    request_ref_t rename_tag = request(20, home);
    rename_tag->item_ids.append(pc);
    rename_tag->rename_from = "office";
    rename_tag->rename_to = "lab";
    EXPECT_EQ(at(ask(*rename_tag)->item_results, 0).result, vexnet_success);
    EXPECT_EQ(at(items_of(home)[0].tags, 0), "lab");

    request_ref_t move = request(16);
    move->source_roster_id = home;
    move->target_roster_id = work;
    move->item_ids.append(ids[1]);
    EXPECT_EQ(at(ask(*move)->item_results, 0).result, vexnet_success);
    EXPECT_EQ(items_of(work).size(), 1u);

    request_ref_t remove = request(15, home);
    remove->item_ids.append(ids[2]);
    remove->item_ids.append(ids[2]);
    auto removed = ask(*remove);
    EXPECT_EQ(at(removed->item_results, 0).result, vexnet_success);
    EXPECT_EQ(at(removed->item_results, 1).result, vexnet_not_found);
    EXPECT_EQ(items_of(home).size(), 2u);

    request_ref_t drop = request(3, work);
    EXPECT_EQ(ask(*drop)->result, vexnet_success);
    // A failed answer: its code, no kind, no body.
    auto gone = ask(*request(3, work));
    EXPECT_EQ(gone->result, vexnet_not_found);
    EXPECT_EQ(gone->kind, 0u);
    EXPECT_EQ(store_.roster_count(7), 1u);
    // Another client sees none of them.
    EXPECT_EQ(ask(*request(1), 8)->rosters.count(), 0u);
}

TEST_F(roster_test, paging_follows_offset_and_limit) {
    const uint64_t book = add_roster("b");
    request_ref_t many = request(14, book);
    for (int i = 0; i < 7; ++i)
        many->items.append(entry("n", uint32_t(100 + i), ""));
    ASSERT_EQ(ask(*many)->item_results.count(), 7u);
    request_ref_t page = request(5, book);
    page->query.flags = abook::roster_items_query_t::flag_paged;
    page->query.offset = 5;
    page->query.limit = 10;
    auto a = ask(*page);
    EXPECT_EQ(a->items.count(), 2u);
    EXPECT_EQ(a->item_word, 7u);
    EXPECT_EQ(a->item_flags, 0u);
    EXPECT_EQ(at(a->items, 0).client_id, 105u);
}

TEST_F(roster_test, chosen_failures_and_faults) {
    store_.set_failure(2, 26);
    request_ref_t add = request(2);
    add->roster.name = "x";
    auto limited = ask(*add);
    EXPECT_EQ(limited->result, vexnet_roster_limit);
    EXPECT_EQ(limited->kind, 0u);
    EXPECT_EQ(store_.roster_count(7), 0u);
    store_.set_failure(2, 0);
    const uint64_t book = add_roster("x");

    struct case_t {
        const char* name;
        roster_store_t::fault_t fault;
        const char* message;  // of the exception, or null for a short body
    };
    const case_t cases[] = {
        {"packet revision", roster_store_t::fault_t::wrong_revision, "Invalid packet revision"},
        {"item block revision", roster_store_t::fault_t::wrong_item_revision,
         "Invalid roster item revision"},
        {"truncated", roster_store_t::fault_t::truncated, nullptr},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        store_.set_fault(5, c.fault);
        const std::vector<uint8_t> wire = wire_of(*request(5, book));
        base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
        base::shared_buffer_t frame;
        store_.answer(7, reader, frame);
        ASSERT_FALSE(reader.failed());
        const std::vector<uint8_t> packet = packet_of(frame);
        ASSERT_FALSE(packet.empty());
        roster_server_response_t answer;
        base::prot::data_reader_be_t body(packet.data() + 1, uint32_t(packet.size() - 1));
        if (c.message) {
            try {
                answer.deserialise(body);
                ADD_FAILURE() << "no exception";
            } catch (const base::prot::invalid_revision_t& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        } else {
            answer.deserialise(body);
            EXPECT_TRUE(body.failed());
        }
    }
    store_.set_fault(5, roster_store_t::fault_t::none);
    EXPECT_EQ(items_of(book).size(), 0u);
}

// Answers one entry per id or tag grow faster than their requests, and
// pages of long items outgrow a frame: every answer must still fit one
// frame, or the relay could not send it.
TEST_F(roster_test, every_answer_fits_a_frame_at_the_largest_lists) {
    const std::string long_name(roster_store_t::max_name_bytes, 'n');
    uint64_t books[roster_store_t::max_rosters] = {};
    for (uint64_t& b : books)
        b = add_roster(long_name.c_str());
    // 200 items of 1000-byte names: a page of them is about 200 KB.
    for (int batch = 0; batch < 4; ++batch) {
        request_ref_t many = request(14, books[0]);
        for (int i = 0; i < 50; ++i)
            many->items.append(entry(long_name.c_str(), uint32_t(1000 + batch * 50 + i), ""));
        ASSERT_EQ(ask(*many)->result, vexnet_success);
    }
    const std::vector<abook::abook_item_t> first_page = items_of(books[0]);
    std::vector<uint64_t> ids;
    for (const abook::abook_item_t& i : first_page)
        ids.push_back(i.item_id);
    // Each of them tagged with a tag of its own: the tag list is >100 KB.
    for (size_t k = 0; k < ids.size(); ++k) {
        request_ref_t tag = request(9, books[0]);
        tag->item.item_id = ids[k];
        tag->tag.name = (std::to_string(k) + long_name + long_name).c_str();
        ASSERT_EQ(ask(*tag)->result, vexnet_success);
    }
    const uint32_t most_ids = (max_frame_bytes - 16) / 8;  // a full request
    auto with_ids = [&](uint32_t kind) {
        request_ref_t r = request(kind, books[0]);
        for (uint32_t i = 0; i < most_ids; ++i)
            r->item_ids.append(i < ids.size() ? ids[i] : 1u << 30 | i);
        r->source_roster_id = books[0];
        r->target_roster_id = books[1];
        r->tag_names.append("t");
        r->rename_from = "a";
        r->rename_to = "b";
        return r;
    };
    request_ref_t many_tags = request(19, books[0]);
    for (uint32_t i = 0; i < max_frame_bytes / 4; ++i)
        many_tags->tag_names.append("");
    request_ref_t many_items = request(14, books[2]);
    for (uint32_t i = 0; i < max_frame_bytes / 20; ++i)
        many_items->items.append(entry("", 1, ""));
    request_ref_t too_long = request(2);
    too_long->roster.name = (long_name + "x").c_str();

    struct case_t {
        const char* name;
        request_ref_t request;
        result_t expected;
    };
    const case_t cases[] = {
        {"1: 64 address books of the longest name", request(1), vexnet_success},
        {"2: a longer name is refused", too_long, vexnet_roster_contents_limit},
        {"5: a page of long items", request(5, books[0]), vexnet_success},
        {"11: every tag of the book", request(11, books[0]), vexnet_roster_contents_limit},
        {"14: a full request of empty items", many_items, vexnet_roster_contents_limit},
        {"15: a full request of ids", with_ids(15), vexnet_roster_contents_limit},
        {"16", with_ids(16), vexnet_roster_contents_limit},
        {"17", with_ids(17), vexnet_roster_contents_limit},
        {"18", with_ids(18), vexnet_roster_contents_limit},
        {"19: a full request of tag names", many_tags, vexnet_roster_contents_limit},
        {"20", with_ids(20), vexnet_roster_contents_limit},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> wire = wire_of(*c.request);
        base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
        base::shared_buffer_t frame;
        store_.answer(7, reader, frame);
        ASSERT_FALSE(reader.failed()) << "malformed at byte " << reader.position();
        EXPECT_LE(frame.size(), max_frame_bytes);
        base::ref_ptr_t<roster_server_response_t> answer = ask(*c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result, c.expected);
    }
    // The refused requests changed nothing; the short page names the total
    // and the next page goes on where it ended.
    EXPECT_EQ(store_.roster_count(7), roster_store_t::max_rosters);
    request_ref_t page = request(5, books[0]);
    auto first = ask(*page);
    EXPECT_EQ(first->item_word, 200u);
    ASSERT_GT(first->items.count(), 0u);
    ASSERT_LT(first->items.count(), 200u);
    request_ref_t next = request(5, books[0]);
    next->query.flags = abook::roster_items_query_t::flag_paged;
    next->query.offset = first->items.count();
    next->query.limit = 500;
    auto second = ask(*next);
    ASSERT_GT(second->items.count(), 0u);
    EXPECT_EQ(at(second->items, 0).client_id, 1000u + first->items.count());
    EXPECT_EQ(store_.roster_count(8), 0u);
}

// One client cannot fill the relay's memory with address books: beyond
// its byte budget additions fail with 43, and others are not affected.
TEST_F(roster_test, an_owner_is_held_to_its_byte_budget) {
    const std::string big(60000, 'b');
    const uint64_t book = add_roster("b");
    result_t last = vexnet_success;
    std::vector<uint64_t> ids;
    for (uint32_t added = 0; added < 200 && last == vexnet_success; ++added) {
        request_ref_t add = request(6, book);
        add->item = entry(big.c_str(), 1, "");
        auto a = ask(*add);
        last = a->result;
        if (a->items.count())
            ids.push_back(at(a->items, 0).item_id);
    }
    EXPECT_EQ(last, vexnet_roster_contents_limit);
    EXPECT_LE(store_.owner_bytes(7), roster_store_t::max_owner_bytes);
    EXPECT_GE(store_.owner_bytes(7), roster_store_t::max_owner_bytes - 2 * big.size());
    // Tagging every item with a long tag would multiply it: refused whole.
    request_ref_t tag_all = request(17, book);
    for (uint64_t id : ids)
        tag_all->item_ids.append(id);
    tag_all->tag_names.append(std::string(30000, 't').c_str());
    EXPECT_EQ(ask(*tag_all)->result, vexnet_roster_contents_limit);
    // Deleting makes room again; another owner has a budget of its own.
    request_ref_t drop = request(3, book);
    EXPECT_EQ(ask(*drop)->result, vexnet_success);
    EXPECT_LT(store_.owner_bytes(7), 1000u);
    const uint64_t other = add_roster_for(8, "o");
    request_ref_t add = request(6, other);
    add->item = entry(big.c_str(), 1, "");
    EXPECT_EQ(ask(*add, 8)->result, vexnet_success);
}

TEST_F(roster_test, malformed_requests_are_refused_before_any_allocation) {
    auto refused = [&](std::vector<uint8_t> body) {
        base::prot::data_reader_be_t reader(body.data(), uint32_t(body.size()));
        base::shared_buffer_t frame;
        store_.answer(7, reader, frame);
        return reader.failed() && frame.size() == 0;
    };
    const std::vector<uint8_t> head = {2, 0, 0, 0, 1};
    auto with = [&](uint8_t kind, std::vector<uint8_t> rest) {
        std::vector<uint8_t> b = head;
        b.push_back(kind);
        b.insert(b.end(), 8, 0);  // value
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    EXPECT_TRUE(refused({2, 0, 0}));                                   // short head
    EXPECT_TRUE(refused({1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));  // revision 1
    // Kind 15: 0xffffffff ids announced, one present.
    EXPECT_TRUE(refused(
        with(15, {0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7, 8})));
    // Kind 2: a name longer than the packet.
    EXPECT_TRUE(refused(with(2, {0x7f, 0xff, 0xff, 0xff, 'a'})));
    // Kind 6 with item block revision 2.
    EXPECT_TRUE(refused(with(6, {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(store_.roster_count(7), 0u);
}

// Through a running relay, plain and in the prefixed form that carries an
// account token; the answer rules delay or withhold roster answers too.
TEST(relay_server_t, answers_roster_requests_of_each_client) {
    test::relay_runner_t relay;
    test::test_client_t a;
    ASSERT_TRUE(a.connect(relay.port(), test::client_identity(0)));

    request_ref_t add(new roster_server_request_t(2, 0));
    add->request_id = 1;
    add->roster.name = "home";
    ASSERT_TRUE(a.send(*add));
    roster_server_response_t created;
    ASSERT_TRUE(a.expect(created));
    EXPECT_EQ(created.request_id, 1u);
    EXPECT_EQ(created.result, vexnet_success);

    request_ref_t list(new roster_server_request_t(1, 0));
    list->request_id = 2;
    ASSERT_TRUE(a.send(*list, "account-token"));
    roster_server_response_t listed;
    ASSERT_TRUE(a.expect(listed));
    EXPECT_EQ(listed.request_id, 2u);
    ASSERT_EQ(listed.rosters.count(), 1u);
    EXPECT_EQ(at(listed.rosters, 0).name, "home");

    relay.call([](server_t& s) { s.roster_store().set_failure(1, 43); });
    list->request_id = 3;
    ASSERT_TRUE(a.send(*list));
    roster_server_response_t failed;
    ASSERT_TRUE(a.expect(failed));
    EXPECT_EQ(failed.result, vexnet_roster_contents_limit);
}

// Any request's answer can be altered: another result code (a failed
// answer ends after it), another revision byte, or a cut body.
TEST(relay_server_t, answer_faults_change_result_revision_and_length) {
    test::relay_runner_t relay;
    test::test_client_t a;
    ASSERT_TRUE(a.connect(relay.port(), test::client_identity(0)));
    vexnet::relay_pkt_1d_t query;
    query.client_ids = {a.welcome.client_id, 999999};
    uint32_t id = 0;
    auto ask = [&](vexnet::relay_pkt_1e_t& answer) {
        query.request_id = ++id;
        return a.send(query) && a.expect(answer);
    };

    vexnet::relay_pkt_1e_t plain;
    ASSERT_TRUE(ask(plain));
    EXPECT_EQ(plain.result, vexnet_success);
    EXPECT_EQ(plain.online_states, (std::vector<uint8_t>{2, 1}));

    relay.call([](server_t& s) { s.set_answer_fault(0x1d, {5, -1, 0}); });
    vexnet::relay_pkt_1e_t failed;
    ASSERT_TRUE(ask(failed));
    EXPECT_EQ(failed.request_id, id);
    EXPECT_EQ(failed.result, result_t::make_vexnet(5));
    EXPECT_TRUE(failed.online_states.empty());

    relay.call([](server_t& s) { s.set_answer_fault(0x1d, {0, 0, 1}); });
    vexnet::relay_pkt_1e_t cut;
    EXPECT_FALSE(ask(cut));  // the reader ran out of bytes

    relay.call([](server_t& s) { s.set_answer_fault(0x1d, {0, 7, 0}); });
    vexnet::relay_pkt_1e_t revised;
    EXPECT_THROW(ask(revised), base::prot::invalid_revision_t);

    relay.call([](server_t& s) { s.set_answer_fault(0x1d, {}); });
    vexnet::relay_pkt_1e_t again;
    ASSERT_TRUE(ask(again));
    EXPECT_EQ(again.online_states, (std::vector<uint8_t>{2, 1}));
}

TEST(relay_server_t, pushes_notifications_and_the_message_of_the_day) {
    test::relay_runner_t relay;
    test::test_client_t a;
    ASSERT_TRUE(a.connect(relay.port(), test::client_identity(0)));
    const uint32_t id = a.welcome.client_id;
    bool pushed = false;
    relay.call([&](server_t& s) {
        pushed = s.push_notification(id, 1, 77, {5, 6}) && s.push_notification(id, 3, 8, {9}) &&
                 s.push_motd(id, 123456789012ull, 42) && !s.push_motd(id + 1000, 1, 1);
    });
    ASSERT_TRUE(pushed);
    vexnet::relay_pkt_2e_t with_ids;
    ASSERT_TRUE(a.expect(with_ids));
    EXPECT_EQ(with_ids.notification_kind, 1u);
    EXPECT_EQ(with_ids.notification_value, 77u);
    EXPECT_EQ(with_ids.notification_ids, (std::vector<uint64_t>{5, 6}));
    vexnet::relay_pkt_2e_t plain;
    ASSERT_TRUE(a.expect(plain));
    EXPECT_EQ(plain.notification_kind, 3u);
    EXPECT_TRUE(plain.notification_ids.empty());
    vexnet::relay_pkt_39_t motd;
    ASSERT_TRUE(a.expect(motd));
    EXPECT_EQ(motd.motd_first, 123456789012ull);
    EXPECT_EQ(motd.motd_second, 42u);
}

}  // namespace
}  // namespace relay
