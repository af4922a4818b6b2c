#include "ipc/ipc_space.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "ipc/channel.h"
#include "prot/dispatch.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/ipc/ipc_samples.h"
#include "tests/ipc/test_packets.h"
#include "tests/prot/packet_wire.h"

namespace ipc {
namespace {

using ::test::bytes_t;
using ::test::wire_of;

std::span<const uint8_t> code_set(ipc_receiver_t r) {
    switch (r) {
    case ipc_receiver_t::first_packet: return ipc_codes::first_packet;
    case ipc_receiver_t::service_general: return ipc_codes::service_general;
    case ipc_receiver_t::service_session_record: return ipc_codes::service_session_record;
    case ipc_receiver_t::backend_session: return ipc_codes::backend_session;
    case ipc_receiver_t::frontend_session: return ipc_codes::frontend_session;
    case ipc_receiver_t::tray: return ipc_codes::tray;
    case ipc_receiver_t::account_manager: return ipc_codes::account_manager;
    case ipc_receiver_t::vpn_endpoint: return ipc_codes::vpn_endpoint;
    case ipc_receiver_t::roster_requester: return ipc_codes::roster_requester;
    case ipc_receiver_t::invitation_receiver: return ipc_codes::invitation_receiver;
    case ipc_receiver_t::inapp_message_store: return ipc_codes::inapp_message_store;
    case ipc_receiver_t::wol_client: return ipc_codes::wol_client;
    case ipc_receiver_t::account_info_cache: return ipc_codes::account_info_cache;
    }
    return {};
}

prot::packet_ref_t decode_at(ipc_receiver_t r, const bytes_t& wire) {
    base::prot::message_dispatcher_t d;
    install_decoders(r, d);
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    return d.dispatch(reader);
}

// `head`, `zeros` zero bytes, then `tail`.
bytes_t with_tail(bytes_t head, size_t zeros, const bytes_t& tail) {
    head.insert(head.end(), zeros, 0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class receivers_test : public ::testing::Test {
protected:
    void SetUp() override { test::use_blob_elements(); }
};

// Every class, with a distinct value in every field, decodes at its
// receiver into its own class and writes back the same bytes: a field
// written in one order and read in another changes them.
TEST_F(receivers_test, every_class_round_trips_through_its_receiver) {
    for (const test::sample_t& s : test::ipc_samples()) {
        SCOPED_TRACE(s.label);
        const bytes_t wire = wire_of(*s.packet);
        prot::packet_ref_t back = decode_at(s.receiver, wire);
        ASSERT_TRUE(back);
        const auto& back_packet = *back;
        const auto& sent_packet = *s.packet;
        EXPECT_EQ(typeid(back_packet), typeid(sent_packet));
        EXPECT_EQ(wire_of(*back), wire);
    }
}

// Each receiver decodes only codes of its set, and every code of the set
// has its class except those of classes other subsystems still owe.
TEST_F(receivers_test, decoders_match_the_code_sets) {
    const std::map<ipc_receiver_t, std::set<uint8_t>> owed = {
        {ipc_receiver_t::service_general, {0x12, 0x37, 0x5e, 0x61}},
        {ipc_receiver_t::service_session_record, {0x61}},
        {ipc_receiver_t::backend_session, {0x05, 0x10, 0x11, 0x1b, 0x29}},
        {ipc_receiver_t::frontend_session, {0x05, 0x3f}},
        {ipc_receiver_t::vpn_endpoint, {0x40, 0x41, 0x42}},
        {ipc_receiver_t::roster_requester, {0x37}},
        {ipc_receiver_t::invitation_receiver, {0x5e, 0x5f}},
    };
    for (uint32_t i = 0; i < ipc_receiver_count; ++i) {
        const auto r = ipc_receiver_t(i);
        SCOPED_TRACE(i);
        base::prot::message_dispatcher_t d;
        install_decoders(r, d);
        const std::span<const uint8_t> codes = code_set(r);
        const std::set<uint8_t> listed(codes.begin(), codes.end());
        std::set<uint8_t> missing;
        for (uint32_t code = 0; code < 256; ++code) {
            if (d.has_decoder(uint8_t(code)))
                EXPECT_TRUE(listed.count(uint8_t(code))) << "code " << code;
            else if (listed.count(uint8_t(code)))
                missing.insert(uint8_t(code));
        }
        auto it = owed.find(r);
        EXPECT_EQ(missing, it == owed.end() ? std::set<uint8_t>() : it->second);
    }
}

// Bad bytes from a local process drop that one packet, logged by type and
// never by content, and the dispatcher decodes the next one.
TEST_F(receivers_test, hostile_packets_are_dropped_without_their_content) {
    struct case_t {
        const char* label;
        ipc_receiver_t receiver;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"0x64 revision 1 with a password",
         ipc_receiver_t::service_general,
         {0x64, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 'h', 'u', 'n', 't', 'e', 'r'}},
        {"0x64 kind 5 property count beyond the bytes", ipc_receiver_t::service_general,
         with_tail(bytes_t{0x64, 0, 5}, 41, {0xff, 0xff, 0xff, 0xff})},
        {"0x65 record count beyond the bytes", ipc_receiver_t::account_info_cache,
         with_tail(bytes_t{0x65}, 50, {0xff, 0xff, 0xff, 0xff})},
        {"0x66 id count beyond the bytes",
         ipc_receiver_t::service_general,
         {0x66, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"0x2c entry count beyond the bytes",
         ipc_receiver_t::backend_session,
         {0x2c, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"0x4b MAC count beyond the bytes",
         ipc_receiver_t::service_general,
         {0x4b, 3, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6}},
        {"0x4c number count beyond the bytes",
         ipc_receiver_t::wol_client,
         {0x4c, 3, 0x40, 0, 0, 0, 0, 0, 0, 0}},
        {"0x32 entry count beyond the bytes",
         ipc_receiver_t::roster_requester,
         {0x32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff}},
        {"0x0c property count beyond the bytes",
         ipc_receiver_t::frontend_session,
         {0x0c, 0, 0, 0, 0, 0, 0, 0, 0, 1, '-', 0, 0, 0, 1, '-',  0,    0,    0,   0,
          0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0, 2, 0x7f, 0xff, 0xff, 0xff}},
        {"0x32 terminal-session count beyond the bytes", ipc_receiver_t::frontend_session,
         with_tail(bytes_t{0x32, 0, 0, 0, 1}, 28, {0x10, 0, 0, 0, 0, 0, 0, 0})},
        {"0x43 address of family 2",
         ipc_receiver_t::backend_session,
         {0x43, 0, 2, 1, 2, 3, 4, 0, 1, 2, 3, 4}},
        {"0x5d revision 1", ipc_receiver_t::service_general, {0x5d, 1, 0, 0, 0, 0}},
        {"0x15 secret block beyond the bytes",
         ipc_receiver_t::frontend_session,
         {0x15, 0, 0, 0, 1, 0, 0, 0, 9, 's', 'e', 'c', 'r', 'e', 't'}},
        {"0x42 with no element", ipc_receiver_t::service_session_record, {0x42}},
        {"0x65 embedding a request of revision 1", ipc_receiver_t::account_info_cache,
         with_tail(bytes_t{0x65}, 54, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"0x1f item count beyond the bytes", ipc_receiver_t::service_general,
         with_tail(bytes_t{0x1f, 14}, 20, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 1, 'n'})},
        {"0x1f token length beyond the bytes", ipc_receiver_t::service_general,
         with_tail(bytes_t{0x1f, 1}, 8, {0x7f, 0xff, 0xff, 0xff, 's', 'e', 'c', 'r', 'e', 't'})},
        {"0x20 result count beyond the bytes", ipc_receiver_t::roster_requester,
         with_tail(bytes_t{0x20, 1, 0, 0, 0, 1}, 8, {15, 0xff, 0xff, 0xff, 0xff})},
        {"an undefined code", ipc_receiver_t::tray, {0x99, 1, 2}},
    };
    const bytes_t good = wire_of(ipc_pkt_5a_t(1, 2));
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        ::test::trace_capture_t trace;
        base::prot::message_dispatcher_t d;
        install_decoders(c.receiver, d);
        base::prot::data_reader_be_t reader(c.wire.data(), uint32_t(c.wire.size()));
        EXPECT_FALSE(d.dispatch(reader));
        EXPECT_GE(trace.lines(), 1u);
        EXPECT_FALSE(trace.contains("hunter"));
        EXPECT_FALSE(trace.contains("secret"));
    }
    // The dispatcher is still fit for the next packet.
    base::prot::message_dispatcher_t d;
    install_decoders(ipc_receiver_t::frontend_session, d);
    const bytes_t bad = {0x15, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff};
    base::prot::data_reader_be_t bad_reader(bad.data(), uint32_t(bad.size()));
    {
        ::test::trace_capture_t trace;
        EXPECT_FALSE(d.dispatch(bad_reader));
    }
    base::prot::data_reader_be_t next(good.data(), uint32_t(good.size()));
    EXPECT_TRUE(d.dispatch(next));
}

// Records the bytes of every packet of one code; its attach installs the
// whole receiver's decoders (the first decoder of a code stays).
class recorder_t final : public base::prot::packet_handler_t {
public:
    struct log_t {
        std::mutex mutex;
        std::vector<bytes_t> received;
    };
    recorder_t(ipc_receiver_t r, uint8_t code, std::shared_ptr<log_t> log)
        : receiver_(r), code_(code), log_(std::move(log)) {}
    std::unique_ptr<packet_handler_t> clone() const override {
        return std::make_unique<recorder_t>(*this);
    }
    uint32_t type() const override { return code_; }
    void invoke(prot::packet_t& packet) const override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->received.push_back(wire_of(packet));
    }
    void attach(base::prot::message_dispatcher_t& dispatcher) const override {
        install_decoders(receiver_, dispatcher);
    }

private:
    ipc_receiver_t receiver_;
    uint8_t code_;
    std::shared_ptr<log_t> log_;
};

// Every class crosses a real mailbox channel pair to its receiver, in
// order, and arrives with the bytes it was sent with.
TEST_F(receivers_test, every_class_crosses_a_mailbox_channel) {
    std::map<ipc_receiver_t, std::vector<const test::sample_t*>> by_receiver;
    const std::vector<test::sample_t> samples = test::ipc_samples();
    for (const test::sample_t& s : samples)
        by_receiver[s.receiver].push_back(&s);

    test::name_scope_t names;
    base::thread_pool_t pool(2);
    pool.start();
    uint64_t tag = 1;
    for (const auto& [receiver, list] : by_receiver) {
        SCOPED_TRACE(int(receiver));
        const uint64_t server_tag = tag++, client_tag = tag++;
        ipc_channel_t listener(pool);
        std::unique_ptr<ipc_channel_t> server;
        test::event_count_t accepted;
        listener.set_request_handler([&] {
            auto c = std::make_unique<ipc_channel_t>(pool);
            if (c->accept(listener)) {
                server = std::move(c);
                accepted.bump();
            }
        });
        ASSERT_TRUE(listener.listen(names.prefix(), test::self_handle(server_tag)));
        pool.run_on_ctrl([&] { listener.start(); });
        pool.sync();
        ipc_channel_t client(pool);
        ASSERT_TRUE(client.connect(names.prefix(), test::self_handle(client_tag),
                                   test::self_handle(server_tag)));
        pool.run_on_ctrl([&] { client.start(); });
        pool.sync();
        ASSERT_TRUE(accepted.wait_at_least(1, 5000));

        auto log = std::make_shared<recorder_t::log_t>();
        std::set<uint8_t> codes;
        for (const test::sample_t* s : list)
            codes.insert(s->packet->type_code());
        for (uint8_t code : codes)
            server->subscribe(recorder_t(receiver, code, log));
        pool.run_on_ctrl([&] { server->start(); });
        pool.sync();
        std::vector<bytes_t> sent;
        for (const test::sample_t* s : list) {
            sent.push_back(wire_of(*s->packet));
            client.send(*s->packet, 3, -1);
        }
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(log->mutex);
                if (log->received.size() >= sent.size())
                    break;
            }
            base::sleep_ms(10);
        }
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            EXPECT_EQ(log->received, sent);
        }
        pool.run_on_ctrl([&] {
            server->stop();
            client.stop();
            listener.stop();
        });
        pool.sync();
    }
    pool.stop();
}

}  // namespace
}  // namespace ipc
