// A GUI process's usage event on its way into the service's batch: the
// client stamps it and writes its IPC packet (0x5d), the service decodes
// it and the component files it into the batch under the server's rules;
// beside it the baseline, a bare IPC 0x57 written and decoded. The
// batches that fill up are acknowledged at once, as the server does.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "ipc/message_packets.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "telemetry/telemetry_client.h"
#include "telemetry/telemetry_packets.h"
#include "telemetry/telemetry_service.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace {

// The bytes of one packet as the IPC channel frames them, decoded again.
class wire_t {
public:
    wire_t() {
        dispatcher_.register_decoder(ipc::ipc_telemetry_event_pkt_t::type_code,
                                     &base::prot::decode_packet<ipc::ipc_telemetry_event_pkt_t>);
        dispatcher_.register_decoder(ipc::ipc_pkt_57_t::type_code,
                                     &base::prot::decode_packet<ipc::ipc_pkt_57_t>);
    }
    prot::packet_ref_t carry(const prot::packet_t& packet) {
        bytes_.reset();
        base::prot::data_writer_be_t writer(bytes_);
        base::prot::write_message(writer, packet);
        base::prot::data_reader_be_t reader(bytes_.read_pointer(), bytes_.readable());
        return dispatcher_.dispatch(reader);
    }

private:
    base::prot::byte_buffer_t bytes_;
    base::prot::message_dispatcher_t dispatcher_;
};

// The service's end of the channel: each 0x5d goes to the component.
class service_end_t : public prot::packet_sink_t {
public:
    explicit service_end_t(telemetry::telemetry_service_t& component) : component_(component) {}
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        prot::packet_ref_t decoded = wire_.carry(packet);
        if (auto* event = dynamic_cast<ipc::ipc_telemetry_event_pkt_t*>(decoded.get()))
            component_.on_event_msg(*event);
    }
    prot::traffic_stats_t statistics() const override { return {}; }

private:
    telemetry::telemetry_service_t& component_;
    wire_t wire_;
};

void bm_gui_event_into_the_batch(benchmark::State& state) {
    telemetry::test::layered_store_t store;
    auto& d = store.layers[1];
    d["qx.features.telemetry"] = "true";
    d["qx.vexnet.id"] = "12345";
    d["qx.telemetry.last_cid"] = "12345";
    d["qx.telemetry.unacked_consents"] = "";
    d["qx.telemetry.active_consents"] = "";
    d["qx.telemetry.mode"] = "1";
    store.layers[7]["qx.telemetry.consent"] = "0";
    telemetry::telemetry_service_t component;
    uint64_t batches = 0;
    component.start_with([&](const base::ref_ptr_t<telemetry::telemetry_request_pkt_t>&) {},
                         &store);
    service_end_t channel(component);
    telemetry::telemetry_t client;
    client.attach_user(&channel, "alice", &store);
    (void)client.set_consent(1);
    telemetry::telemetry_response_pkt_t settings;
    settings.kind = telemetry::telemetry_response_pkt_t::kind_settings;
    settings.rules.push_back({1, 3, 0, 1, 1});
    component.on_response(settings);
    telemetry::telemetry_response_pkt_t ack;
    ack.kind = telemetry::telemetry_response_pkt_t::kind_batch_acknowledged;
    const base::string_t name("chat");
    const base::string_t parameters("kind=text&length=42");
    for (auto _ : state) {
        client.log_event(uint16_t(3 | (1 << 8)), name, parameters);
        if (component.batch_in_flight()) {
            component.on_response(ack);
            ++batches;
        }
    }
    if (component.batch_bytes() == 0 && batches == 0)
        state.SkipWithError("no event reached the batch");
    state.counters["batches"] = double(batches);
}
BENCHMARK(bm_gui_event_into_the_batch);

void bm_ipc_57_send_and_decode_baseline(benchmark::State& state) {
    wire_t wire;
    uint32_t request = 0;
    for (auto _ : state) {
        prot::packet_ref_t decoded = wire.carry(ipc::ipc_pkt_57_t(++request));
        benchmark::DoNotOptimize(decoded.get());
    }
}
BENCHMARK(bm_ipc_57_send_and_decode_baseline);

}  // namespace
