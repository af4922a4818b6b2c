// The relay request router: where parsed server requests go, what an
// unparsable one leaves, and the answer under the request's number.
#include "service/hub/request_router.h"

#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/service_packets.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/support/fiber_wait.h"

namespace service {
namespace {

using ipc::test::run_in_fiber;

std::vector<uint8_t> bytes_of(const prot::packet_t& p) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, p);
    return std::vector<uint8_t>(buffer.read_pointer(), buffer.read_pointer() + buffer.readable());
}

TEST(relay_request_router_t, requests_go_to_their_fiber_or_else_the_caller) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        relay_request_router_t router(nullptr);
        router.parsers().register_decoder(0x66, &base::prot::decode_packet<ipc::svc_id_list_pkt_t>);
        const std::vector<uint8_t> request = bytes_of(ipc::svc_id_list_pkt_t(1, 0, {4}));
        router.deliver(41, 0, request.data(), uint32_t(request.size()));
        fiber::msg_ref_t m = fiber::poll(fiber::current(), false);
        auto* got = fiber::msg_as<req_received_msg_t>(m);
        ASSERT_TRUE(got) << "no component registered: the calling fiber";
        EXPECT_EQ(got->number, 41u);
        EXPECT_EQ(got->packet.load()->type_code(), 0x66);

        // Unparsable bytes and a type without parser post nothing.
        const uint8_t truncated[] = {0x66, 0, 0};
        router.deliver(42, 0, truncated, sizeof(truncated));
        const uint8_t unknown[] = {0x99, 1};
        router.deliver(43, 0, unknown, sizeof(unknown));
        EXPECT_FALSE(fiber::poll(fiber::current(), false));

        int received = 0;
        fiber::fiber_ref_t first = fiber::spawn_child(
            scheduler,
            [&] {
                while (fiber::msg_ref_t r = fiber::receive(true))
                    received += fiber::msg_as<req_received_msg_t>(r) ? 1 : 0;
            },
            "component");
        fiber::fiber_ref_t second = fiber::spawn_child(
            scheduler, [] { (void)fiber::receive(true); }, "component 2");
        router.register_target(0x66, first.get(), nullptr);
        const int32_t refs = first->ref_count();
        router.deliver(44, 0, request.data(), uint32_t(request.size()));
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_EQ(received, 1);
        router.register_target(0x66, second.get(), nullptr);
        EXPECT_EQ(first->ref_count(), refs - 1) << "the first slot's reference is released";
        EXPECT_EQ(router.target(0x66).get(), second.get());
        fiber::join(first.get());
        fiber::join(second.get());
    });
}

TEST(relay_request_router_t, the_answer_carries_the_request_number_and_the_packet) {
    uint32_t number = 0;
    uint8_t type = 0;
    std::vector<uint8_t> sent;
    relay_request_router_t router([&](uint32_t n, uint8_t t, const base::shared_buffer_t& b) {
        number = n;
        type = t;
        sent.assign(b.data(), b.data() + b.size());
        return result_success;
    });
    const ipc::svc_id_list_pkt_t answer(3, 1, {9});
    EXPECT_EQ(router.reply(77, answer), result_success);
    EXPECT_EQ(number, 77u);
    EXPECT_EQ(type, 0x66);
    EXPECT_EQ(sent, bytes_of(answer));
    relay_request_router_t offline(nullptr);
    EXPECT_EQ(offline.reply(1, answer), result_relay_offline);
}

// The relay's answer form carries revision 0 and the request number
// itself: the router's bytes lose their type and revision bytes, and what
// is not a revision-0 packet of the answered type is not sent.
TEST(relay_request_router_t, relay_answers_carry_the_fields_after_the_revision) {
    struct row_t {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> bytes;
        bool sent;
        std::vector<uint8_t> body;
    };
    const ipc::svc_id_list_pkt_t answer(3, 1, {9});
    std::vector<uint8_t> fields = bytes_of(answer);
    fields.erase(fields.begin(), fields.begin() + 2);
    const row_t rows[] = {
        {"a packet's fields", 0x66, bytes_of(answer), true, fields},
        {"type and revision only", 0x66, {0x66, 0}, true, {}},
        {"another type byte", 0x67, bytes_of(answer), false, {}},
        {"revision 2", 0x70, {0x70, 2, 1, 2}, false, {}},
        {"no revision byte", 0x70, {0x70}, false, {}},
        {"nothing", 0x70, {}, false, {}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        base::shared_buffer_t body;
        const bool sent = relay_answer_body(
            r.type, base::shared_buffer_t::from_bytes(r.bytes.data(), uint32_t(r.bytes.size())),
            body);
        EXPECT_EQ(sent, r.sent);
        if (sent) {
            EXPECT_EQ(std::vector<uint8_t>(body.data(), body.data() + body.size()), r.body);
        }
    }
    EXPECT_FALSE(relay_answer_fn(nullptr)) << "no relay connection: answers fail as offline";
}

}  // namespace
}  // namespace service
