// Input packets per keystroke and pointer move: 0x10 and 0x1e written and
// decoded by a receiver's dispatcher, the same through a root session
// channel and its IPC 0x03 frame and back (what the channel adds), and
// 0x44 with ten contacts against 0x10.
#include <benchmark/benchmark.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/session_channel.h"
#include "prot/session_receivers.h"

namespace {

void round_trip(benchmark::State& state, const prot::packet_t& packet) {
    base::prot::message_dispatcher_t dispatcher;
    prot::attach_session_decoders(prot::session_receiver_t::controlled_keyboard, dispatcher);
    prot::attach_session_decoders(prot::session_receiver_t::controlled_input, dispatcher);
    base::prot::byte_buffer_t buffer;
    for (auto _ : state) {
        buffer.reset();
        base::prot::data_writer_be_t writer(buffer);
        base::prot::write_message(writer, packet);
        base::prot::data_reader_be_t reader(buffer);
        prot::packet_ref_t back = dispatcher.dispatch(reader);
        benchmark::DoNotOptimize(back.get());
    }
}

void decode_only(benchmark::State& state, const prot::packet_t& packet) {
    base::prot::message_dispatcher_t dispatcher;
    prot::attach_session_decoders(prot::session_receiver_t::controlled_input, dispatcher);
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    for (auto _ : state) {
        base::prot::data_reader_be_t reader(buffer.read_pointer(), buffer.readable());
        prot::packet_ref_t back = dispatcher.dispatch(reader);
        benchmark::DoNotOptimize(back.get());
    }
}

// The mailbox channel of each end, in memory: the sender's frame bytes go
// straight into the receiver's dispatcher and handlers.
class loop_parent_t : public prot::packet_sink_t, public prot::packet_source_t {
public:
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        buffer_.reset();
        base::prot::data_writer_be_t writer(buffer_);
        base::prot::write_message(writer, packet);
        base::prot::data_reader_be_t reader(buffer_);
        if (prot::packet_ref_t p = dispatcher_.dispatch(reader))
            handlers_.dispatch(*p);
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& handler) override {
        handler.attach(dispatcher_);
        handlers_.add(handler);
    }
    void unsubscribe(const base::prot::packet_handler_t& handler) override {
        dispatcher_.remove_handler(handler.type());
        handlers_.remove(handler);
    }

private:
    base::prot::byte_buffer_t buffer_;
    base::prot::message_dispatcher_t dispatcher_;
    base::prot::packet_handler_table_t handlers_;
};

struct sink_t {
    void on_key(prot::sess_key_event_pkt_t& p) { benchmark::DoNotOptimize(p.code); }
    void on_pointer(prot::sess_pointer_pkt_t& p) { benchmark::DoNotOptimize(p.x); }
};

void through_channel(benchmark::State& state, const prot::packet_t& packet) {
    loop_parent_t parent;
    prot::session_channel_t channel(parent, -1, false);
    sink_t sink;
    channel.subscribe(base::prot::make_packet_handler(&sink, &sink_t::on_key));
    channel.subscribe(base::prot::make_packet_handler(&sink, &sink_t::on_pointer));
    for (auto _ : state)
        channel.send(packet, 1, -1);
}

prot::sess_pointer_pkt_t& pointer() {
    static prot::sess_pointer_pkt_t* packet = [] {
        auto* p = new prot::sess_pointer_pkt_t(7, 960, 540, 0, 1);
        p->add_ref();
        return p;
    }();
    return *packet;
}

prot::sess_key_event_pkt_t& key() {
    static prot::sess_key_event_pkt_t* packet = [] {
        auto* p = new prot::sess_key_event_pkt_t(7, 0, 47, 0, 'a');
        p->add_ref();
        return p;
    }();
    return *packet;
}

prot::sess_pointer_event_pkt_t& touch() {
    static prot::sess_pointer_event_pkt_t* packet = [] {
        prot::pointer_event_t event;
        event.kind = 2;
        event.event_flags = 2;
        event.contact_flags = 3;
        for (uint32_t i = 0; i < 10; ++i)
            event.contacts.push_back({i, 100.5f + i, 200.25f + i});
        auto* p = new prot::sess_pointer_event_pkt_t(7, event);
        p->add_ref();
        return p;
    }();
    return *packet;
}

void BM_pointer_10_write_decode(benchmark::State& state) { round_trip(state, pointer()); }
void BM_key_1e_write_decode(benchmark::State& state) { round_trip(state, key()); }
void BM_pointer_10_through_channel(benchmark::State& state) { through_channel(state, pointer()); }
void BM_key_1e_through_channel(benchmark::State& state) { through_channel(state, key()); }
void BM_pointer_10_decode(benchmark::State& state) { decode_only(state, pointer()); }
void BM_touch_44_ten_contacts_decode(benchmark::State& state) { decode_only(state, touch()); }

BENCHMARK(BM_pointer_10_write_decode);
BENCHMARK(BM_key_1e_write_decode);
BENCHMARK(BM_pointer_10_through_channel);
BENCHMARK(BM_key_1e_through_channel);
BENCHMARK(BM_pointer_10_decode);
BENCHMARK(BM_touch_44_ten_contacts_decode);

}  // namespace
