// Address-book operations of local processes through the hub: the server's
// answers (posted as the relay connection posts them) become the result
// of the kind the process asked for, with the entries rejected locally
// after the server's, and a failed answer still reaches the process.
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_server_packets.h"
#include "ipc/ipc_packets.h"
#include "service/hub/internal/roster_requests.h"
#include "tests/service/local_hub_fixture.h"
#include "vexnet/conn_msgs.h"

namespace service {
namespace {

using test::arrived_t;
using test::body_of;
using test::in_client_fiber;
using test::local_client_t;
using test::local_hub_t;
using test::row_t;

abook::abook_item_t item(uint64_t id, const char* name) {
    abook::abook_item_t i;
    i.item_id = id;
    i.name = name;
    return i;
}

TEST(local_roster, server_answers_become_results_of_the_kind_asked_for) {
    struct case_t {
        const char* name;
        uint32_t asked;  // the pending request's kind
        std::function<void(abook::roster_server_response_t&)> answer;
        std::shared_ptr<roster_pending_detail_t> detail;
        // The result the process gets; none: nothing is sent.
        std::function<std::unique_ptr<abook::roster_ipc_result_t>()> expected;
    };
    auto query = std::make_shared<roster_pending_detail_t>();
    query->query.filter_text = "office";
    query->query.limit = 7;
    auto rejected = std::make_shared<roster_pending_detail_t>();
    rejected->rejected.append(item(0, "no address 1"));
    rejected->rejected.append(item(0, "no address 2"));
    const case_t cases[] = {
        {"items with the query restored", 5,
         [](abook::roster_server_response_t& a) {
             a.result = vexnet_success;
             a.kind = 5;
             a.items.append(item(11, "pc"));
         },
         query,
         [&] {
             abook::roster_server_response_t a;
             a.result = vexnet_success;
             a.kind = 5;
             a.items.append(item(11, "pc"));
             a.query = query->query;
             return std::make_unique<abook::roster_ipc_result_t>(std::move(a), 5);
         }},
        {"a failed answer is a failed result of the kind asked for", 5,
         [](abook::roster_server_response_t& a) {
             a.result = result_t{1, 5};
         },
         nullptr,
         [] {
             auto r = std::make_unique<abook::roster_ipc_result_t>(5);
             r->result = result_t{1, 5};
             return r;
         }},
        {"address-book limit on an add", 2,
         [](abook::roster_server_response_t& a) { a.result = vexnet_roster_limit; }, nullptr,
         [] {
             auto r = std::make_unique<abook::roster_ipc_result_t>(2);
             r->result = vexnet_roster_limit;
             return r;
         }},
        {"rejected entries after the server's", 14,
         [](abook::roster_server_response_t& a) {
             a.result = vexnet_success;
             a.kind = 14;
             a.items.append(item(21, "kept"));
             abook::roster_item_result_t ok;
             ok.id = 21;
             ok.result = vexnet_success;
             a.item_results.append(ok);
         },
         rejected,
         [&] {
             abook::roster_server_response_t a;
             a.result = vexnet_success;
             a.kind = 14;
             a.items.append(item(21, "kept"));
             abook::roster_item_result_t ok;
             ok.id = 21;
             ok.result = vexnet_success;
             a.item_results.append(ok);
             auto r = std::make_unique<abook::roster_ipc_result_t>(std::move(a), 14);
             for (const char* n : {"no address 1", "no address 2"}) {
                 r->items.append(item(0, n));
                 abook::roster_item_result_t no;
                 no.result = result_invalid_address;
                 no.text = roster_rejection_text;
                 r->item_results.append(no);
             }
             return r;
         }},
        {"a successful answer of another kind is dropped", 3,
         [](abook::roster_server_response_t& a) {
             a.result = vexnet_success;
             a.kind = 7;
         },
         nullptr, [] { return std::unique_ptr<abook::roster_ipc_result_t>(); }},
    };
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxb"};
    ::test::trace_capture_t trace;
    local_hub_t hub(names);
    row_t row(names, ipc::process_kind_t::frontend);
    in_client_fiber([&] {
        auto client_ref = test::greeted_client(names, row);
        local_client_t& client = *client_ref;
        // Without a relay connection a request is dropped unanswered.
        client.send(abook::roster_ipc_request_t(1));
        EXPECT_EQ(client.next(300).type, 0);
        uint32_t id = 100;
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            ++id;
            hub.on_scheduler([&] {
                service_t& s = hub.hub();
                s.expect_roster_answer(id, c.asked, c.detail);
                auto* a = new abook::roster_server_response_t;
                a->request_id = id;
                c.answer(*a);
                fiber::post(s.connections[0].fiber.get(),
                            fiber::msg_ref_t(new vexnet::conn::request_success_msg_t(
                                nullptr, id, prot::packet_ref_t(a))));
            });
            const std::unique_ptr<abook::roster_ipc_result_t> expected = c.expected();
            const arrived_t got = client.next(expected ? 5000 : 300);
            if (!expected) {
                EXPECT_EQ(got.type, 0);
                continue;
            }
            EXPECT_EQ(got.type, 0x20);
            EXPECT_EQ(got.body, body_of(*expected));
        }
        // An answer no request waits for.
        hub.on_scheduler([&] {
            auto* a = new abook::roster_server_response_t;
            a->request_id = 999;
            fiber::post(hub.hub().connections[0].fiber.get(),
                        fiber::msg_ref_t(new vexnet::conn::request_success_msg_t(
                            nullptr, 999, prot::packet_ref_t(a))));
        });
        EXPECT_EQ(client.next(300).type, 0);
        size_t left = 1;
        hub.on_scheduler([&] { left = hub.hub().pending_roster_request_count(); });
        EXPECT_EQ(left, 0u);
    });
    EXPECT_TRUE(trace.contains("req_get_rosters dropped: no relay connection"));
    EXPECT_TRUE(trace.contains("address-book answer 999 of kind 0 answers no request"));
}

// The batch of address-book operations: answers in any order give one
// result after the last; an add answered without an address book, or any
// failed answer, is done without a result; an answer no entry was sent
// under is left to the other requests.
TEST(local_roster, a_batch_gives_one_result_after_its_last_answer) {
    auto entry = [](uint32_t op, uint32_t id, const char* name) {
        abook::roster_batch_entry_t e;
        e.op = op;
        e.local_value = id;
        e.requested = abook::abook_roster_t(name);
        return e;
    };
    auto answer = [](uint32_t id, uint32_t kind, result_t result, uint64_t roster_id) {
        auto* a = new abook::roster_server_response_t;
        a->request_id = id;
        a->kind = kind;
        a->result = result;
        if (roster_id) {
            abook::abook_roster_t r("made");
            r.roster_id = roster_id;
            a->rosters.append(r);
        }
        return new vexnet::conn::request_success_msg_t(nullptr, id, prot::packet_ref_t(a));
    };
    using op = abook::roster_batch_entry_t;
    struct case_t {
        const char* name;
        std::vector<fiber::msg_t*> answers;  // all but the last
        fiber::msg_t* last;
        std::vector<uint32_t> statuses;  // of entries 31, 32, 33
    };
    test::one_process_t p("qxz", ipc::process_kind_t::frontend);
    p.serve([&](local_client_t& client, const std::vector<uint8_t>&) {
        const case_t cases[] = {
            {"in reverse order",
             {answer(33, 4, vexnet_success, 0), answer(32, 3, vexnet_success, 0)},
             answer(31, 2, vexnet_success, 77),
             {1, 1, 1}},
            {"an add without an address book, a failed delete",
             {answer(31, 2, vexnet_success, 0), answer(99, 2, vexnet_success, 5),
              answer(32, 0, result_t{1, 5}, 0)},
             answer(33, 4, vexnet_success, 0),
             {2, 2, 1}},
        };
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            abook::roster_batch_t entries;
            entries.append(entry(op::op_add, 31, "new"));
            entries.append(entry(op::op_delete, 32, "old"));
            entries.append(entry(op::op_update, 33, "renamed"));
            p.hub.on_scheduler([&] {
                auto batch = std::make_shared<roster_batch_state_t>();
                batch->entries = entries;
                p.hub.hub().replace_roster_batch(batch);
            });
            for (fiber::msg_t* m : c.answers)
                p.post_to_connection(m);
            EXPECT_EQ(client.next(300).type, 0) << "nothing before the last answer";
            p.post_to_connection(c.last);
            abook::roster_batch_t done = entries;
            for (uint32_t i = 0; i < 3; ++i)
                done[i].status = c.statuses[i];
            if (c.statuses[0] == 1) {
                // The add's entry takes the address book the server made.
                done[0].requested.roster_id = 77;
                done[0].requested.name = "made";
            }
            const arrived_t got = client.next();
            EXPECT_EQ(got.type, 0x20);
            EXPECT_EQ(got.body, body_of(abook::roster_ipc_result_t(done)));
            EXPECT_EQ(client.next(300).type, 0) << "one result";
        }
    });
    EXPECT_TRUE(p.trace.contains("address-book answer 99 of kind 2 answers no request"));
}

}  // namespace
}  // namespace service
