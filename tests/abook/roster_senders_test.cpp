// The service's roster senders and answer filter: the filter's tables and
// keys on a bare packet channel, and every sender through a main relay
// connection to the in-process relay, whose address books answer through
// the filter as typed answers; hostile answers leave the link serving.
#include "abook/roster_senders.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "fiber/timer.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_services.h"

namespace abook {
namespace {

using relay::test::conn_fixture_t;
using relay::test::relay_runner_t;
using vexnet::test::hex;
using answer_ref_t = base::ref_ptr_t<roster_server_response_t>;

// Element `i` of a list (base::list_t has no index operator).
template <typename L>
const auto& at(const L& list, uint32_t i) {
    auto it = list.begin();
    while (i--)
        ++it;
    return *it;
}

base::shared_buffer_t buffer_of(const std::string& text) {
    return base::shared_buffer_t::from_bytes(text.data(), uint32_t(text.size()));
}

std::string text_of(const base::shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// What reached the asking fiber for one request.
struct outcome_t {
    bool answered = false;  // request_success_msg_t
    bool failed = false;    // request_error_msg_t
    uint32_t id = 0;
    answer_ref_t answer;
    prot::packet_ref_t packet;  // the answer as delivered
};

// The next request outcome within `ms` (other messages skipped).
outcome_t next_outcome(uint32_t ms = 3000) {
    fiber::timer_t timer;
    timer.start(ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || m->is<fiber::timer_t::expired_msg_t>())
            return {};
        outcome_t o;
        if (m->is<vexnet::conn::request_success_msg_t>()) {
            auto* s = static_cast<vexnet::conn::request_success_msg_t*>(m.get());
            o.answered = true;
            o.id = s->request_id;
            o.packet = s->response;
            o.answer = dynamic_cast<roster_server_response_t*>(s->response.get());
            return o;
        }
        if (m->is<vexnet::conn::request_error_msg_t>()) {
            o.failed = true;
            o.id = static_cast<vexnet::conn::request_error_msg_t*>(m.get())->request_id;
            return o;
        }
    }
}

// The answer to request `id`, which must arrive typed and successful.
answer_ref_t expect_answer(uint32_t id, uint32_t kind) {
    outcome_t o = next_outcome();
    EXPECT_TRUE(o.answered) << "no answer to request " << id;
    EXPECT_EQ(o.id, id);
    EXPECT_TRUE(o.answer) << "the answer is not a roster answer";
    if (!o.answer)
        return {};
    EXPECT_EQ(o.answer->request_id, id);
    EXPECT_EQ(o.answer->result, vexnet_success);
    EXPECT_EQ(o.answer->kind, kind);
    return o.answer;
}

// The link still serves roster requests.
bool roster_link_alive(roster_server_link_t& link) {
    const uint32_t id = roster_send_get_rosters(link, {});
    outcome_t o = next_outcome();
    return o.answered && o.id == id && o.answer && o.answer->result == vexnet_success;
}

roster_id_array_t ids(std::initializer_list<uint64_t> list) {
    roster_id_array_t out;
    for (uint64_t id : list)
        out.append(id);
    return out;
}

base::string_list_t names(std::initializer_list<const char*> list) {
    base::string_list_t out;
    for (const char* n : list)
        out.append(base::string_t(n));
    return out;
}

abook_item_t entry(const char* name, uint32_t client_id, const char* alias) {
    abook_item_t item;
    item.name = name;
    item.client_id = client_id;
    item.alias = alias;
    return item;
}

// A packet body (after its type byte) in a byte buffer, as a channel
// hands it to its dispatcher.
base::prot::byte_buffer_t body_of(const std::string& packet_hex) {
    const vexnet::test::bytes_t b = hex(packet_hex);
    base::prot::byte_buffer_t body(uint32_t(b.size()));
    body.append(b.data() + 1, uint32_t(b.size() - 1));
    return body;
}

// A kind-1 answer with no address books, for request `id`.
std::string empty_list_answer(uint32_t id) {
    char text[64];
    snprintf(text, sizeof text, "1c 02 %08x 01 01 0000000000000000 00000000", id);
    return text;
}

TEST(roster_answer_filter_t, installs_once_and_extracts_only_its_own_answers) {
    ipc::test::run_in_fiber([](fiber::scheduler_t&) {
        vexnet::conn_sender_t channel(nullptr, false);
        vexnet::conn_sender_t other(nullptr, false);
        vexnet::register_relay_packets(channel);
        roster_answer_filter_t::install(channel);
        roster_answer_filter_t::install(channel);
        EXPECT_EQ(channel.wrappers[0x1c], &roster_answer_wrap);
        EXPECT_TRUE(channel.dispatcher().has_decoder(0x1c));

        fiber::msg_ref_t m = channel.decode_packet(0x1c, body_of(empty_list_answer(7)));
        ASSERT_TRUE(m);
        EXPECT_EQ(fiber::msg_name(m.get()), "packet_msg_t");
        EXPECT_EQ(*static_cast<vexnet::conn_sender_t**>(m->field(0)), &channel);
        EXPECT_EQ(*static_cast<uint16_t*>(m->field(2)), 0u);
        EXPECT_EQ(*static_cast<uint8_t*>(m->field(3)), 0u);
        answer_ref_t answer = roster_answer_filter_t::extract(&channel, m.get());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->request_id, 7u);
        EXPECT_EQ(answer->kind, 1u);

        // Another channel's message, another packet's message, none.
        EXPECT_FALSE(roster_answer_filter_t::extract(&other, m.get()));
        fiber::msg_ref_t states =
            channel.decode_packet(0x1e, body_of("1e 00 00000001 00 00000000"));
        ASSERT_TRUE(states);
        EXPECT_FALSE(roster_answer_filter_t::extract(&channel, states.get()));
        EXPECT_FALSE(roster_answer_filter_t::extract(&channel, nullptr));
        // The relay connection's own wrapper class is not a roster answer.
        EXPECT_NE(roster_answer_msg_t::type_id(),
                  vexnet::packet_msg_t<vexnet::relay_pkt_1e_t>::type_id());
    });
}

// Another component's class for type 0x1c.
class foreign_1c_t : public vexnet::relay_response_t {
public:
    foreign_1c_t() : relay_response_t(make_type_word(0x1c, 0)) {}
    void deserialise(base::prot::data_reader_t& reader) override { reader.read_u32(request_id); }
};

// A decoder of another class already in the slot stays; the roster wrapper
// refuses its packets instead of reading them as roster answers.
TEST(roster_answer_filter_t, keeps_a_foreign_decoder_and_refuses_its_packets) {
    ipc::test::run_in_fiber([](fiber::scheduler_t&) {
        ::test::trace_capture_t trace;
        vexnet::conn_sender_t channel(nullptr, false);
        channel.dispatcher().register_decoder(0x1c, &base::prot::decode_packet<foreign_1c_t>);
        roster_answer_filter_t::install(channel);
        EXPECT_FALSE(channel.decode_packet(0x1c, body_of("1c 00000001")));
        EXPECT_EQ(trace.count("is not a roster answer"), 1u) << trace.contents();
    });
}

TEST(roster_answer_filter_t, hostile_answers_decode_to_nothing) {
    const struct {
        const char* name;
        std::string packet;
    } cases[] = {
        {"packet revision 1", "1c 01 00000007 00 01 0000000000000000 00000000"},
        {"item block revision 2",
         "1c 02 00000007 01 05 0000000000000000 02 00000000 00000000 00000000"},
        {"truncated list", "1c 02 00000007 01 01 0000000000000000 000000"},
        {"0xFFFFFFFF items with two present",
         "1c 02 00000007 01 05 0000000000000000 01 00000000 00000002 ffffffff"
         " 0000000000000001 00000000 00000000 00000000 00000000 00000000"
         " 0000000000000002 00000000 00000000 00000000 00000000 00000000"},
        {"cut before the request id", "1c 02 0000"},
    };
    ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        vexnet::conn_sender_t channel(nullptr, false);
        roster_answer_filter_t::install(channel);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(channel.decode_packet(0x1c, body_of(c.packet)));
        }
    });
}

TEST(roster_id_list_assign, sizes_from_five_by_doubling_and_refuses_itself) {
    const struct {
        uint32_t count;
        uint32_t capacity;
    } cases[] = {{0, 5}, {5, 5}, {6, 10}, {11, 20}, {40, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        roster_id_array_t source;
        for (uint64_t i = 0; i < c.count; ++i)
            source.append(i * 3);
        roster_id_array_t target;
        roster_id_list_assign(target, source);
        EXPECT_EQ(target.capacity(), c.capacity);
        ASSERT_EQ(target.count(), c.count);
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(target[i], i * 3u);
    }
    roster_id_array_t list = ids({1, 2, 3});
    try {
        roster_id_list_assign(list, list);
        ADD_FAILURE() << "self-assignment accepted";
    } catch (const base::invalid_argument_exception_t& e) {
        EXPECT_NE(std::string(e.what()).find("other"), std::string::npos) << e.what();
    }
    EXPECT_EQ(list.count(), 3u) << "a refused assignment changes nothing";
}

// Registration on a connection that never started: nothing posted, one
// filter however often it is asked, and the filter goes with its
// connection.
TEST(roster_server_link_t, one_filter_per_connection_and_none_posted_before_the_fiber) {
    const vexnet::relay_conn_t* gone = nullptr;
    {
        conn_fixture_t f(1);
        roster_server_link_t link;
        EXPECT_FALSE(roster_answer_filter_t::is_registered(f.conn.get()));
        EXPECT_FALSE(link.register_answer_filter(f.conn.get()));
        EXPECT_TRUE(roster_answer_filter_t::is_registered(f.conn.get()));
        EXPECT_EQ(link.connection().get(), f.conn.get());
        roster_server_link_t again;
        EXPECT_FALSE(again.register_answer_filter(f.conn.get()));
        gone = f.conn.get();
    }
    EXPECT_FALSE(roster_answer_filter_t::is_registered(gone));

    roster_server_link_t empty;
    EXPECT_FALSE(empty.register_answer_filter(nullptr));
    ::test::trace_capture_t trace;
    EXPECT_EQ(roster_send_get_rosters(empty, {}), 0u);
    EXPECT_EQ(trace.count("req_get_rosters not sent: no relay connection"), 1u) << trace.contents();
}

// Every kind from 1 to 20 in turn against the relay's address books, the
// token attached on every other request: each answer arrives typed, of
// its kind, under its request id, and the relay saw the token or none.
TEST(roster_senders, every_kind_reaches_the_relay_and_answers_through_the_filter) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    struct state_t {
        uint64_t home = 0, work = 0, item = 0, first = 0, second = 0;
    } s;
    using sender_t = std::function<uint32_t(roster_server_link_t&, const base::shared_buffer_t&)>;
    using check_t = std::function<void(const roster_server_response_t&)>;
    struct step_t {
        const char* name;
        uint32_t kind;
        sender_t send;
        check_t check;
    };
    const auto results_are = [](std::vector<result_t> expected) {
        return [expected](const roster_server_response_t& a) {
            ASSERT_EQ(a.item_results.count(), expected.size());
            for (uint32_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(at(a.item_results, i).result, expected[i]) << "element " << i;
        };
    };
    const check_t nothing = [](const roster_server_response_t&) {};
    roster_items_query_t with_tags;
    with_tags.flags = roster_items_query_t::flag_with_tags;
    const std::vector<step_t> steps = {
        {"add home", 2,
         [&](auto& l, auto& t) { return roster_send_add_roster(l, abook_roster_t("home"), t); },
         [&](const auto& a) {
             ASSERT_EQ(a.rosters.count(), 1u);
             s.home = at(a.rosters, 0).roster_id;
         }},
        {"add work", 2,
         [&](auto& l, auto& t) { return roster_send_add_roster(l, abook_roster_t("work"), t); },
         [&](const auto& a) {
             ASSERT_EQ(a.rosters.count(), 1u);
             s.work = at(a.rosters, 0).roster_id;
         }},
        {"list", 1, [&](auto& l, auto& t) { return roster_send_get_rosters(l, t); },
         [&](const auto& a) { EXPECT_EQ(a.rosters.count(), 2u); }},
        {"rename home", 4,
         [&](auto& l, auto& t) {
             abook_roster_t r("house");
             r.roster_id = s.home;
             return roster_send_update_roster(l, r, t);
         },
         nothing},
        {"add an item", 6,
         [&](auto& l, auto& t) {
             abook_item_t item = entry("pc", 5, "a");
             item.tags.append(base::string_t("never sent"));
             item.has_tags = 1;
             return roster_send_add_roster_item(l, s.home, item, t);
         },
         [&](const auto& a) {
             ASSERT_EQ(a.items.count(), 1u);
             s.item = at(a.items, 0).item_id;
         }},
        {"update the item", 8,
         [&](auto& l, auto& t) {
             abook_item_t item = entry("desk", 5, "");
             item.item_id = s.item;
             return roster_send_update_roster_item(l, s.home, item, t);
         },
         nothing},
        {"tag the item", 9,
         [&](auto& l, auto& t) {
             return roster_send_tag_roster_item(l, s.home, s.item, base::string_t("t1"), t);
         },
         nothing},
        {"the item's tags", 11,
         [&](auto& l, auto& t) { return roster_send_get_roster_tags(l, s.home, s.item, t); },
         [&](const auto& a) {
             ASSERT_EQ(a.tags.count(), 1u) << "the entry's own tags were never written";
             EXPECT_EQ(at(a.tags, 0).name, "t1");
             EXPECT_EQ(a.tags_item_id, s.item);
         }},
        {"untag the item", 10,
         [&](auto& l, auto& t) {
             return roster_send_untag_roster_item(l, s.home, s.item, base::string_t("t1"), t);
         },
         nothing},
        {"add two items", 14,
         [&](auto& l, auto& t) {
             base::list_t<abook_item_t> items;
             items.append(entry("m1", 6, ""));
             items.append(entry("m2", 0, "x"));
             return roster_send_add_multiple_roster_items(l, s.home, items, t);
         },
         [&](const auto& a) {
             ASSERT_EQ(a.item_results.count(), 2u);
             s.first = at(a.item_results, 0).id;
             s.second = at(a.item_results, 1).id;
         }},
        {"tag both", 17,
         [&](auto& l, auto& t) {
             return roster_send_tag_multiple_roster_items(l, s.home, ids({s.first, s.second}),
                                                          names({"a", "b"}), t);
         },
         results_are({vexnet_success, vexnet_success})},
        {"items with tags", 5,
         [&](auto& l, auto& t) { return roster_send_get_roster_items(l, s.home, with_tags, t); },
         [&](const auto& a) {
             ASSERT_EQ(a.items.count(), 3u);
             EXPECT_EQ(at(a.items, 1).tags.count(), 2u);
         }},
        {"untag one", 18,
         [&](auto& l, auto& t) {
             return roster_send_untag_multiple_roster_items(l, s.home, ids({s.first}), names({"a"}),
                                                            t);
         },
         results_are({vexnet_success})},
        {"rename a tag on both", 20,
         [&](auto& l, auto& t) {
             return roster_send_rename_multiple_roster_tags(
                 l, s.home, ids({s.first, s.second}), base::string_t("b"), base::string_t("c"), t);
         },
         results_are({vexnet_success, vexnet_success})},
        {"rename a tag", 13,
         [&](auto& l, auto& t) {
             return roster_send_rename_roster_tag(l, s.home, base::string_t("c"),
                                                  base::string_t("d"), t);
         },
         nothing},
        {"delete a tag", 12,
         [&](auto& l, auto& t) {
             return roster_send_delete_roster_tag(l, s.home, base::string_t("d"), t);
         },
         nothing},
        {"delete two tags", 19,
         [&](auto& l, auto& t) {
             return roster_send_delete_multiple_roster_tags(l, s.home, names({"a", "zz"}), t);
         },
         results_are({vexnet_success, vexnet_not_found})},
        {"move one", 16,
         [&](auto& l, auto& t) {
             return roster_send_move_multiple_roster_items(l, s.home, s.work, ids({s.first}), t);
         },
         results_are({vexnet_success})},
        {"delete two", 15,
         [&](auto& l, auto& t) {
             return roster_send_delete_multiple_roster_items(l, s.home, ids({s.second, 999}), t);
         },
         results_are({vexnet_success, vexnet_not_found})},
        {"delete the item", 7,
         [&](auto& l, auto& t) { return roster_send_delete_roster_item(l, s.home, s.item, t); },
         nothing},
        {"delete work", 3,
         [&](auto& l, auto& t) { return roster_send_delete_roster(l, s.work, t); }, nothing},
        {"what is left", 1, [&](auto& l, auto& t) { return roster_send_get_rosters(l, t); },
         [&](const auto& a) {
             ASSERT_EQ(a.rosters.count(), 1u);
             EXPECT_EQ(at(a.rosters, 0).name, "house");
         }},
    };
    relay::test::while_online(f, [&](uint32_t) {
        roster_server_link_t link;
        EXPECT_TRUE(link.register_answer_filter(f.conn.get())) << "the live fiber takes it";
        std::vector<bool> seen(21, false);
        for (size_t i = 0; i < steps.size(); ++i) {
            const step_t& step = steps[i];
            SCOPED_TRACE(step.name);
            const std::string token = i % 2 ? "token-" + std::to_string(i) : "";
            const uint32_t id = step.send(link, buffer_of(token));
            ASSERT_NE(id, 0u);
            answer_ref_t answer = expect_answer(id, step.kind);
            ASSERT_TRUE(answer);
            step.check(*answer);
            std::string received;
            relay.call([&](relay::server_t& srv) { received = text_of(srv.last_roster_token()); });
            EXPECT_EQ(received, token);
            seen[step.kind] = true;
        }
        for (uint32_t kind = 1; kind <= 20; ++kind)
            EXPECT_TRUE(seen[kind]) << "kind " << kind << " never sent";
    });
}

// Requests made before the connection's fiber runs wait and go out on
// connection; ids count from 1 and skip 0 when the counter wraps.
TEST(roster_senders, request_ids_count_from_one_and_skip_zero) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    relay::test::run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        roster_server_link_t link;
        EXPECT_FALSE(link.register_answer_filter(f.conn.get())) << "no fiber yet";
        const uint32_t first = roster_send_get_rosters(link, {});
        EXPECT_EQ(first, 1u);
        f.conn->subscribe(fiber::current());
        f.conn->start();
        expect_answer(first, 1);
        const uint32_t second = roster_send_get_rosters(link, buffer_of("t"));
        const uint32_t third = roster_send_get_rosters(link, {});
        EXPECT_EQ(third, second + 1);
        expect_answer(second, 1);
        expect_answer(third, 1);

        f.conn->set_next_request_id(UINT32_MAX);
        const uint32_t last = roster_send_get_rosters(link, {});
        const uint32_t wrapped = roster_send_get_rosters(link, {});
        EXPECT_EQ(last, UINT32_MAX);
        EXPECT_EQ(wrapped, 1u);
        expect_answer(last, 1);
        expect_answer(wrapped, 1);
    });
}

// Answers the relay spoils are dropped: no delivery, and the link goes on
// serving; a failed answer arrives as the relay's result without a body;
// answers nobody asked for are dropped or, with id 0, become a kind-2
// notification; a withheld answer ends with the link.
TEST(roster_senders, hostile_and_failed_answers_leave_the_link_serving) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    relay::test::while_online(f, [&](uint32_t me) {
        ::test::trace_capture_t trace;
        roster_server_link_t link;
        (void)link.register_answer_filter(f.conn.get());
        ASSERT_TRUE(roster_link_alive(link));

        using fault_t = relay::roster_store_t::fault_t;
        const struct {
            const char* name;
            uint8_t kind;
            fault_t fault;
        } spoiled[] = {
            {"wrong packet revision", 1, fault_t::wrong_revision},
            {"wrong item-block revision", 5, fault_t::wrong_item_revision},
            {"truncated list", 1, fault_t::truncated},
            {"truncated item block", 5, fault_t::truncated},
        };
        uint64_t home = 0;
        {
            const uint32_t id = roster_send_add_roster(link, abook_roster_t("home"), {});
            answer_ref_t a = expect_answer(id, 2);
            ASSERT_TRUE(a && a->rosters.count() == 1);
            home = at(a->rosters, 0).roster_id;
            const uint32_t add = roster_send_add_roster_item(link, home, entry("pc", 5, ""), {});
            expect_answer(add, 6);
        }
        // Requests without an answer stay pending until the link ends.
        std::vector<uint32_t> unanswered;
        for (const auto& c : spoiled) {
            SCOPED_TRACE(c.name);
            relay.call([&](relay::server_t& s) { s.roster_store().set_fault(c.kind, c.fault); });
            const uint32_t id = c.kind == 1 ? roster_send_get_rosters(link, {})
                                            : roster_send_get_roster_items(link, home, {}, {});
            unanswered.push_back(id);
            outcome_t o = next_outcome(300);
            EXPECT_FALSE(o.answered || o.failed) << "request " << id << " got an outcome";
            relay.call(
                [&](relay::server_t& s) { s.roster_store().set_fault(c.kind, fault_t::none); });
            EXPECT_TRUE(roster_link_alive(link));
        }
        EXPECT_GE(trace.count("Invalid packet revision"), 1u) << trace.contents();
        EXPECT_GE(trace.count("Invalid roster item revision"), 1u) << trace.contents();

        // A failure code: the answer still arrives, with the result only.
        relay.call([](relay::server_t& s) { s.roster_store().set_failure(2, 26); });
        const uint32_t refused = roster_send_add_roster(link, abook_roster_t("x"), {});
        outcome_t o = next_outcome();
        ASSERT_TRUE(o.answered && o.answer);
        EXPECT_EQ(o.id, refused);
        EXPECT_EQ(o.answer->result, vexnet_roster_limit);
        EXPECT_EQ(o.answer->kind, 0u);
        EXPECT_EQ(o.answer->rosters.count(), 0u);
        relay.call([](relay::server_t& s) { s.roster_store().set_failure(2, 0); });

        // Unasked answers: another id is dropped; id 0 is a notification.
        f.conn->subscribe_notifications(fiber::current(), 2);
        auto push = [&](const std::string& packet) {
            const vexnet::test::bytes_t b = hex("0000 " + packet);
            bool sent = false;
            relay.call([&](relay::server_t& s) {
                sent = s.send_frame_to(
                    me, base::shared_buffer_t::from_bytes(b.data(), uint32_t(b.size())));
            });
            return sent;
        };
        ASSERT_TRUE(push(empty_list_answer(4242)));
        EXPECT_FALSE(next_outcome(300).answered);
        EXPECT_EQ(trace.count("answer to request 4242, which nobody waits for"), 1u)
            << trace.contents();
        // A second answer to a request already answered.
        ASSERT_TRUE(push(empty_list_answer(refused)));
        EXPECT_FALSE(next_outcome(300).answered);
        EXPECT_EQ(trace.count("answer to request " + std::to_string(refused) +
                              ", which nobody waits for"),
                  1u);
        ASSERT_TRUE(push(empty_list_answer(0)));
        fiber::msg_ref_t note =
            ipc::test::wait_for_msg<vexnet::relay_ntf::server_notification_msg_t>(3000);
        ASSERT_TRUE(note);
        auto* n = static_cast<vexnet::relay_ntf::server_notification_msg_t*>(note.get());
        ASSERT_TRUE(n->get()->attached);
        EXPECT_EQ(n->get()->attached->type_code(), 0x1c);
        f.conn->unsubscribe_notifications(fiber::current(), 2);
        EXPECT_TRUE(roster_link_alive(link));

        // A withheld answer: the request ends when the link does.
        relay.call([](relay::server_t& s) { s.set_answer_rule(0x1b, -1); });
        unanswered.push_back(roster_send_get_rosters(link, {}));
        EXPECT_FALSE(next_outcome(300).answered);
        bool dropped = false;
        relay.call([&](relay::server_t& s) { dropped = s.drop_link(me); });
        ASSERT_TRUE(dropped);
        std::vector<uint32_t> ended;
        for (size_t i = 0; i < unanswered.size(); ++i) {
            outcome_t e = next_outcome();
            EXPECT_TRUE(e.failed);
            ended.push_back(e.id);
        }
        EXPECT_EQ(ended, unanswered);
        relay.call([](relay::server_t& s) { s.set_answer_rule(0x1b, 0); });
    });
}

}  // namespace
}  // namespace abook
