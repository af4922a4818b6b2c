#include "prot/dispatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "base/threads/pipe.h"
#include "base/threads/thread_pool.h"
#include "prot/packet.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace {

using base::prot::data_reader_be_t;
using prot::packet_ref_t;
using test::trace_capture_t;

std::atomic<int> live_packets{0};

// Type 7, no revision byte: one u32.
class u32_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 7;
    u32_packet_t() : packet_t(make_type_word(type_code, 0)) { live_packets.fetch_add(1); }
    explicit u32_packet_t(uint32_t v) : u32_packet_t() { value = v; }
    ~u32_packet_t() override { live_packets.fetch_sub(1); }
    void serialise(base::prot::data_writer_t& writer) const override { writer.write_u32(value); }
    void deserialise(base::prot::data_reader_t& reader) override { reader.read_u32(value); }
    uint32_t value = 0;
};

// Type 9, revision 3 checked on entry: revision byte, then a u16.
class rev_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 9;
    rev_packet_t() : packet_t(make_type_word(type_code, 3)) {}
    void serialise(base::prot::data_writer_t& writer) const override {
        writer.write_u8(revision());
        writer.write_u16(value);
    }
    void deserialise(base::prot::data_reader_t& reader) override {
        read_revision(reader, true);
        reader.read_u16(value);
    }
    uint16_t value = 0;
};

// Type 13: its decoder gives up with an exception of the base family, as
// a parse that meets a rule-breaking value does.
class throwing_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 13;
    throwing_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    void deserialise(base::prot::data_reader_t&) override {
        throw base::prot::data_stream_exception_t("count above the bytes left");
    }
};

// Has no serialise of its own: cannot be sent.
class mute_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 11;
    mute_packet_t() : packet_t(make_type_word(type_code, 0)) {}
};

std::vector<uint8_t> bytes_of(const base::prot::byte_buffer_t& buffer) {
    data_reader_be_t reader(buffer);
    std::vector<uint8_t> out(reader.remaining());
    reader.read_bytes(out.data(), uint32_t(out.size()));
    return out;
}

TEST(write_message, writes_the_type_byte_then_the_body) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    writer.write_u16(0xaaaa);  // earlier bytes do not count
    u32_packet_t packet(0x01020304);
    EXPECT_EQ(base::prot::write_message(writer, packet), 5u);
    EXPECT_EQ(bytes_of(buffer), (std::vector<uint8_t>{0xaa, 0xaa, 7, 1, 2, 3, 4}));

    rev_packet_t rev;
    rev.value = 0x0506;
    EXPECT_EQ(base::prot::write_message(writer, rev), 4u);
}

struct wire_case_t {
    const char* label;
    std::vector<uint8_t> wire;
    int type;  // of the packet decoded, -1 for none
    uint32_t value;
    uint32_t remaining;  // bytes left in the reader afterwards
    const char* logged;  // a text of the error line, "" for no line
};

TEST(message_dispatcher_t, decodes_or_refuses_each_wire_case) {
    const wire_case_t cases[] = {
        {"u32 packet", {7, 1, 2, 3, 4}, 7, 0x01020304, 0, ""},
        {"u32 packet and more", {7, 0, 0, 0, 9, 0xee}, 7, 9, 1, ""},
        {"revisioned packet", {9, 3, 0x12, 0x34}, 9, 0x1234, 0, ""},
        {"empty reader", {}, -1, 0, 0, ""},
        {"short body", {7, 1, 2}, -1, 0, 2, "packet type 7 is truncated"},
        {"wrong revision",
         {9, 4, 0, 5},
         -1,
         0,
         2,
         "Invalid packet revision: packet type 9, revision 4 received, 3 expected"},
        {"missing revision", {9}, -1, 0, 0, "Invalid packet revision: packet type 9"},
        {"unknown type", {0x42, 1, 2}, -1, 0, 2, "no decoder for packet type 66 (2 bytes left)"},
        {"decoder throws", {13, 1}, -1, 0, 1, "packet type 13 dropped: count above the bytes left"},
    };
    base::prot::message_dispatcher_t dispatcher;
    dispatcher.register_decoder(7, &base::prot::decode_packet<u32_packet_t>);
    dispatcher.register_decoder(9, &base::prot::decode_packet<rev_packet_t>);
    dispatcher.register_decoder(13, &base::prot::decode_packet<throwing_packet_t>);
    for (const wire_case_t& c : cases) {
        SCOPED_TRACE(c.label);
        trace_capture_t trace;
        data_reader_be_t reader(c.wire.data(), uint32_t(c.wire.size()));
        packet_ref_t packet = dispatcher.dispatch(reader);
        EXPECT_EQ(reader.remaining(), c.remaining);
        if (c.wire.empty()) {
            EXPECT_TRUE(reader.failed());
        }
        if (c.type < 0) {
            EXPECT_FALSE(packet);
        } else {
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->type_code(), c.type);
            EXPECT_EQ(packet->ref_count(), 1);  // the caller's reference only
            uint32_t value = c.type == 7 ? static_cast<u32_packet_t&>(*packet).value
                                         : static_cast<rev_packet_t&>(*packet).value;
            EXPECT_EQ(value, c.value);
        }
        const std::string text = trace.contents();
        if (*c.logged)
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
    }
}

TEST(message_dispatcher_t, receiver_reads_on_after_a_throwing_decoder) {
    base::prot::message_dispatcher_t dispatcher;
    dispatcher.register_decoder(7, &base::prot::decode_packet<u32_packet_t>);
    dispatcher.register_decoder(13, &base::prot::decode_packet<throwing_packet_t>);
    const uint8_t first[] = {13};
    const uint8_t second[] = {7, 0, 0, 0, 42};
    trace_capture_t trace;
    data_reader_be_t bad(first, sizeof first);
    EXPECT_FALSE(dispatcher.dispatch(bad));
    data_reader_be_t good(second, sizeof second);
    packet_ref_t packet = dispatcher.dispatch(good);
    ASSERT_TRUE(packet);
    EXPECT_EQ(static_cast<u32_packet_t&>(*packet).value, 42u);
}

TEST(packet_t, revision_byte_and_sequence_hooks) {
    rev_packet_t packet;  // revision 3
    struct case_t {
        const char* label;
        std::vector<uint8_t> wire;
        bool check;
        int result;        // the byte returned, -1 when it throws
        uint8_t received;  // in the exception
    };
    const case_t cases[] = {
        {"own revision", {3}, true, 3, 0},      {"one higher", {4}, true, -1, 4},
        {"one lower", {2}, true, -1, 2},        {"missing byte", {}, true, -1, 3},
        {"unchecked higher", {4}, false, 4, 0}, {"unchecked missing", {}, false, 3, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        data_reader_be_t reader(c.wire.data(), uint32_t(c.wire.size()));
        if (c.result < 0) {
            try {
                (void)packet.read_revision(reader, c.check);
                ADD_FAILURE() << "no exception";
            } catch (const base::prot::invalid_revision_t& e) {
                EXPECT_EQ(e.expected_revision(), 3);
                EXPECT_EQ(e.received_revision(), c.received);
            }
        } else {
            EXPECT_EQ(packet.read_revision(reader, c.check), c.result);
        }
    }

    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    packet.write_revision(writer);
    EXPECT_EQ(bytes_of(buffer), (std::vector<uint8_t>{3}));

    u32_packet_t plain;
    plain.set_sequence(9);  // does nothing
    EXPECT_EQ(plain.sequence(), 0xffffffffu);
    EXPECT_EQ(uint8_t(plain.sequence()), 255);
    EXPECT_EQ(plain.sequence_count(), 0xffffffffu);
    EXPECT_FALSE(plain.is_sequenced());
}

TEST(message_dispatcher_t, short_body_discards_the_packet_it_built) {
    base::prot::message_dispatcher_t dispatcher;
    dispatcher.register_decoder(7, &base::prot::decode_packet<u32_packet_t>);
    const int before = live_packets.load();
    const uint8_t wire[] = {7, 1};
    data_reader_be_t reader(wire, sizeof wire);
    EXPECT_FALSE(dispatcher.dispatch(reader));
    EXPECT_EQ(live_packets.load(), before);
}

TEST(message_dispatcher_t, first_decoder_of_a_type_stays_until_removed) {
    base::prot::message_dispatcher_t dispatcher;
    auto first = [](base::prot::data_reader_t&) -> packet_ref_t { return new u32_packet_t(1); };
    auto second = [](base::prot::data_reader_t&) -> packet_ref_t { return new u32_packet_t(2); };
    auto decoded = [&] {
        const uint8_t wire[] = {7};
        data_reader_be_t reader(wire, 1);
        packet_ref_t p = dispatcher.dispatch(reader);
        return p ? static_cast<u32_packet_t&>(*p).value : 0u;
    };
    dispatcher.register_decoder(7, first);
    dispatcher.register_decoder(7, second);
    EXPECT_EQ(decoded(), 1u);
    dispatcher.remove_handler(7);
    EXPECT_FALSE(dispatcher.has_decoder(7));
    dispatcher.register_decoder(7, second);
    EXPECT_EQ(decoded(), 2u);

    // 300 is no type; it must not be taken modulo 256 (300 & 255 = 44).
    dispatcher.register_decoder(44, first);
    dispatcher.remove_handler(300);
    EXPECT_TRUE(dispatcher.has_decoder(44));
}

TEST(message_dispatcher_t, peeks_leave_the_position_alone) {
    const uint8_t wire[] = {0xff, 6};
    data_reader_be_t reader(wire, sizeof wire);
    EXPECT_EQ(base::prot::peek_message_type(reader), 0xff);  // not -1: unsigned byte
    EXPECT_EQ(reader.position(), 0u);
    EXPECT_FALSE(reader.failed());
    data_reader_be_t empty(wire, 0);
    EXPECT_EQ(base::prot::peek_message_type(empty), -1);
    EXPECT_TRUE(empty.failed());

    EXPECT_EQ(base::prot::peek_message_type_raw(wire, 2), 0xff);
    EXPECT_EQ(base::prot::peek_message_type_raw(wire, 0), -1);

    base::prot::message_dispatcher_t dispatcher;
    dispatcher.register_decoder(0xff, &base::prot::decode_packet<u32_packet_t>);
    EXPECT_TRUE(dispatcher.can_decode(reader));
    EXPECT_EQ(reader.position(), 0u);
    data_reader_be_t unknown(wire + 1, 1);
    EXPECT_FALSE(dispatcher.can_decode(unknown));
    EXPECT_EQ(unknown.position(), 0u);
    trace_capture_t trace;
    data_reader_be_t nothing(wire, 0);
    EXPECT_FALSE(dispatcher.can_decode(nothing));
    EXPECT_TRUE(trace.contains("type -1")) << trace.contents();
}

// A target of handlers: records values and the packet's count during the
// call.
struct receiver_t {
    void on_u32(u32_packet_t& packet) {
        values.push_back(packet.value);
        counts.push_back(packet.ref_count());
    }
    void on_rev(rev_packet_t& packet) { values.push_back(packet.value); }
    std::vector<uint32_t> values;
    std::vector<int32_t> counts;
};

// Claims a type no table has a slot for.
class wild_handler_t : public base::prot::packet_handler_t {
public:
    std::unique_ptr<packet_handler_t> clone() const override {
        return std::make_unique<wild_handler_t>();
    }
    uint32_t type() const override { return 300; }
    void invoke(prot::packet_t&) const override {}
    void attach(base::prot::message_dispatcher_t&) const override {}
};

TEST(packet_handler_table_t, subscribed_handler_gets_decoded_packets) {
    receiver_t receiver;
    auto on_u32 = base::prot::make_packet_handler(&receiver, &receiver_t::on_u32);
    auto on_rev = base::prot::make_packet_handler(&receiver, &receiver_t::on_rev);
    base::prot::message_dispatcher_t dispatcher;
    base::prot::packet_handler_table_t table;
    for (const base::prot::packet_handler_t* h :
         std::initializer_list<const base::prot::packet_handler_t*>{&on_u32, &on_rev}) {
        h->attach(dispatcher);  // subscription: decoder, then handler
        table.add(*h);
    }
    EXPECT_TRUE(dispatcher.has_decoder(7));
    EXPECT_TRUE(table.has_handler(9));

    // Write, decode and dispatch: the road of one packet.
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, u32_packet_t(77));
    rev_packet_t rev;
    rev.value = 5;
    base::prot::write_message(writer, rev);
    data_reader_be_t reader(buffer);
    while (packet_ref_t packet = dispatcher.dispatch(reader))
        table.dispatch(*packet);
    EXPECT_EQ(receiver.values, (std::vector<uint32_t>{77, 5}));
    EXPECT_EQ(receiver.counts, (std::vector<int32_t>{2}));  // caller's + the call's

    // A packet without a handler is dropped; the caller's reference stays.
    table.remove(on_u32);
    EXPECT_FALSE(table.has_handler(7));
    packet_ref_t held(new u32_packet_t(1));
    table.dispatch(*held);
    EXPECT_EQ(held->ref_count(), 1);
    EXPECT_EQ(receiver.values.size(), 2u);

    // Types above 255 change nothing.
    wild_handler_t wild;
    table.add(wild);
    table.remove(wild);
    EXPECT_FALSE(table.has_handler(300 & 255));
    EXPECT_TRUE(table.has_handler(9));
}

TEST(packet_handler_table_t, misuse_ends_the_process) {
    struct case_t {
        const char* label;
        void (*run)();
        const char* message;
    };
    const case_t cases[] = {
        {"two handlers for one type",
         [] {
             receiver_t r;
             base::prot::packet_handler_table_t table;
             table.add(base::prot::make_packet_handler(&r, &receiver_t::on_u32));
             table.add(base::prot::make_packet_handler(&r, &receiver_t::on_u32));
         },
         "packet type 7 is installed already"},
        {"a packet class that cannot be sent",
         [] {
             base::prot::byte_buffer_t buffer;
             base::prot::data_writer_be_t writer(buffer);
             base::prot::write_message(writer, mute_packet_t());
         },
         "packet type 11 cannot be serialised"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.message);
    }
}

// A handler of type 7 that holds its caller until released, or removes
// slots of its own table from inside its call.
struct gate_receiver_t {
    void on_u32(u32_packet_t& packet) {
        entered.store(true);
        if (packet.value == value_remove_self || packet.value == value_remove_other) {
            table->remove(packet.value == value_remove_self ? *self : *other);
            removed_inside.store(true);
            return;
        }
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
        left.store(true);
    }
    void on_rev(rev_packet_t&) {}
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    static constexpr uint32_t value_remove_self = 1;
    static constexpr uint32_t value_remove_other = 2;
    base::prot::packet_handler_table_t* table = nullptr;
    const base::prot::packet_handler_t* self = nullptr;
    const base::prot::packet_handler_t* other = nullptr;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::atomic<bool> removed_inside{false};
};

TEST(packet_handler_table_t, a_removal_waits_for_its_slots_call_on_another_thread_only) {
    gate_receiver_t receiver;
    auto gate = base::prot::make_packet_handler(&receiver, &gate_receiver_t::on_u32);
    auto on_rev = base::prot::make_packet_handler(&receiver, &gate_receiver_t::on_rev);
    base::prot::packet_handler_table_t table;
    table.add(gate);
    table.add(on_rev);
    std::thread receiving([&] {
        packet_ref_t packet(new u32_packet_t(9));
        table.dispatch(*packet);
    });
    ASSERT_TRUE(::test::wait_until([&] { return receiver.entered.load(); }));

    // Another slot's removal does not wait for the running call.
    table.remove(on_rev);
    EXPECT_FALSE(receiver.left.load());

    // The running slot's removal waits until its call has returned.
    std::atomic<int32_t> remover_id{0};
    std::atomic<bool> removed{false};
    std::thread removing([&] {
        remover_id.store(::test::current_thread_id());
        table.remove(gate);
        removed.store(true);
    });
    ASSERT_TRUE(::test::wait_until([&] { return remover_id.load() != 0; }));
    ASSERT_TRUE(::test::wait_until_blocked(remover_id.load()));
    EXPECT_FALSE(removed.load());
    EXPECT_FALSE(table.has_handler(7));  // emptied at once: nothing new reaches it
    receiver.release();
    receiving.join();
    removing.join();
    EXPECT_TRUE(removed.load());
    EXPECT_TRUE(receiver.left.load());
}

TEST(packet_handler_table_t, a_handler_may_remove_slots_from_inside_its_call) {
    struct case_t {
        const char* label;
        uint32_t value;
        bool gate_left;  // the handler's own slot (7) still installed after
        bool rev_left;   // the other slot (9)
    };
    const case_t cases[] = {
        {"its own slot", gate_receiver_t::value_remove_self, false, true},
        {"another slot", gate_receiver_t::value_remove_other, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        gate_receiver_t receiver;
        auto gate = base::prot::make_packet_handler(&receiver, &gate_receiver_t::on_u32);
        auto on_rev = base::prot::make_packet_handler(&receiver, &gate_receiver_t::on_rev);
        base::prot::packet_handler_table_t table;
        receiver.table = &table;
        receiver.self = &gate;
        receiver.other = &on_rev;
        table.add(gate);
        table.add(on_rev);
        // On another thread, so that a wait for itself would hang the
        // test at the ceiling instead of the whole binary.
        std::atomic<bool> returned{false};
        std::thread receiving([&] {
            packet_ref_t packet(new u32_packet_t(c.value));
            table.dispatch(*packet);
            returned.store(true);
        });
        EXPECT_TRUE(::test::wait_until([&] { return returned.load(); }));
        receiving.join();
        EXPECT_TRUE(receiver.removed_inside.load());
        EXPECT_EQ(table.has_handler(7), c.gate_left);
        EXPECT_EQ(table.has_handler(9), c.rev_left);
    }
}

// Records what reaches it on the pool: order, threads, overlap.
struct ordered_receiver_t {
    void on_u32(u32_packet_t& packet) {
        const int running = in_flight.fetch_add(1) + 1;
        if (running > max_in_flight.load())
            max_in_flight.store(running);
        if (base::worker_t::current() == nullptr)
            on_worker.store(false);
        // Blocking, not spinning: gives a second drain time to overlap.
        if (packet.value % 50 == 0)
            ::test::pause_ms(1);
        {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(packet.value);
        }
        in_flight.fetch_sub(1);
    }
    std::vector<uint32_t> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
    bool wait_for_count(size_t n) {
        return ::test::wait_until([&] { return snapshot().size() >= n; });
    }

    std::mutex mutex;
    std::vector<uint32_t> values;
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
    std::atomic<bool> on_worker{true};
};

TEST(queued_dispatcher_t, runs_handlers_on_workers_in_arrival_order_one_at_a_time) {
    base::thread_pool_t pool(4);
    pool.start();
    base::pipe_set_t events;
    ordered_receiver_t receiver;
    {
        base::prot::queued_dispatcher_t dispatcher(pool, events);
        dispatcher.add_handler(
            base::prot::make_packet_handler(&receiver, &ordered_receiver_t::on_u32));

        // Posted while stopped: kept for the first drain after the start.
        for (uint32_t i = 0; i < 10; ++i)
            dispatcher.post(new u32_packet_t(i));
        ::test::pause_ms(20);  // a quiet period: nothing runs while stopped
        EXPECT_EQ(receiver.snapshot().size(), 0u);
        EXPECT_EQ(dispatcher.queued(), 10u);

        dispatcher.start_async();
        pool.sync();
        dispatcher.signal();
        for (uint32_t i = 10; i < 1000; ++i)
            dispatcher.post(new u32_packet_t(i));
        ASSERT_TRUE(receiver.wait_for_count(1000));
        std::vector<uint32_t> expected(1000);
        for (uint32_t i = 0; i < 1000; ++i)
            expected[i] = i;
        EXPECT_EQ(receiver.snapshot(), expected);
        EXPECT_EQ(receiver.max_in_flight.load(), 1);
        EXPECT_TRUE(receiver.on_worker.load());

        dispatcher.stop_async();
        pool.sync();
    }
    pool.stop();
}

TEST(queued_dispatcher_t, destruction_releases_what_is_still_queued) {
    base::thread_pool_t pool(1);
    base::pipe_set_t events;
    const int before = live_packets.load();
    {
        base::prot::queued_dispatcher_t dispatcher(pool, events);
        trace_capture_t trace;
        {
            base::prot::queued_dispatcher_t other(pool, events);
            other.enqueue(new u32_packet_t(1));
            other.enqueue(new u32_packet_t(2));
            other.enqueue(nullptr);  // nothing to queue
            EXPECT_EQ(other.queued(), 2u);
            EXPECT_EQ(live_packets.load(), before + 2);
        }
        EXPECT_EQ(live_packets.load(), before);
        EXPECT_TRUE(trace.contains("2 packets still queued")) << trace.contents();
    }
}

}  // namespace
