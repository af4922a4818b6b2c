// The telemetry packets read from other processes and the relay: a GUI
// process's event (0x5d) with its consent text, the service's request
// (0x40) as the relay's telemetry server reads it, and the server's answer
// (0x41). Whatever the
// bytes, decoding must not crash or allocate beyond them, and what a
// decoded packet writes must read back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "base/prot/data_reader.h"
#include "ipc/message_packets.h"
#include "prot/dispatch.h"
#include "relay/relay_telemetry.h"
#include "telemetry/telemetry_packets.h"
#include "telemetry/telemetry_records.h"
#include "tests/prot/packet_wire.h"

namespace {

// The relay's server reads a request the service's class may refuse; what
// it answers must read back whole as the service's answer class.
void relay_reads(const uint8_t* data, size_t size) {
    if (size < 6 || data[0] != 0x40)
        return;
    static relay::telemetry_server_t server("", {{1, 3, 0, 1, 1}});
    base::prot::data_reader_be_t reader(data + 6, uint32_t(size - 6));
    const base::shared_buffer_t frame = server.answer(1, 2, reader);
    if (frame.size() == 0)
        return;
    if (frame.size() < 3 || frame.data()[2] != 0x41)
        abort();
    telemetry::telemetry_response_pkt_t answer;
    base::prot::data_reader_be_t body(frame.data() + 3, frame.size() - 3);
    answer.deserialise(body);
    if (body.failed() || body.remaining() != 0 || answer.kind == 0)
        abort();
}

// What the service does with a "consent_update" event's parameters.
void read_consent(const base::string_t& json) {
    base::telemetry_params_t params;
    if (!params.from_json(json))
        return;
    auto it = params.items().find("consent");
    if (it == params.items().end())
        return;
    try {
        const telemetry::telemetry_consent_t record =
            telemetry::telemetry_consent_t::parse(it->second.c_str());
        if (!(telemetry::telemetry_consent_t::parse(record.to_text()) == record))
            abort();
    } catch (const base::strconv_exception_t&) {}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    static base::prot::message_dispatcher_t* d = [] {
        auto* out = new base::prot::message_dispatcher_t();
        out->register_decoder(0x40, &base::prot::decode_packet<telemetry::telemetry_request_pkt_t>);
        out->register_decoder(0x41,
                              &base::prot::decode_packet<telemetry::telemetry_response_pkt_t>);
        out->register_decoder(0x5d, &base::prot::decode_packet<ipc::ipc_telemetry_event_pkt_t>);
        return out;
    }();
    relay_reads(data, size);
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    prot::packet_ref_t p = d->dispatch(reader);
    if (!p)
        return 0;
    if (auto* event = dynamic_cast<ipc::ipc_telemetry_event_pkt_t*>(p.get()); event && event->event)
        read_consent(event->event->params);
    const std::vector<uint8_t> first = ::test::wire_of(*p);
    base::prot::data_reader_be_t again(first.data(), uint32_t(first.size()));
    prot::packet_ref_t q = d->dispatch(again);
    if (!q || again.failed() || again.remaining() != 0)
        abort();
    return 0;
}
