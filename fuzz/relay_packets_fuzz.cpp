// Frames a client sends the relay: the input is one frame body (stream id,
// optional 0xff prefix, packet) taken apart as the relay does and read
// with the relay's reader for its type; what was read is written out
// again the way the relay passes it on (offers and answers carry the
// client's candidates and payload); service requests get their answers.
// Nothing may crash, over-read or
// allocate beyond the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "relay/relay_codec.h"
#include "relay/relay_services.h"
#include "relay/relay_wol.h"
#include "vexnet/conn_sender.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65534)
        return 0;
    vexnet::link_frame_t frame;
    if (!vexnet::parse_link_frame(data, uint32_t(size), frame) || frame.stream_id != 0 ||
        frame.body_length == 0)
        return 0;
    const base::shared_buffer_t payload =
        frame.prefixed ? base::shared_buffer_t::from_bytes(frame.block, frame.block_length)
                       : base::shared_buffer_t();
    base::prot::data_reader_be_t reader(frame.body + 1, frame.body_length - 1);
    switch (frame.body[0]) {
    case relay::pkt_hello: {
        relay::hello_t hello;
        relay::read_hello(reader, hello);
        break;
    }
    case relay::pkt_alias_request: {
        relay::alias_request_t request;
        relay::read_alias_request(reader, request);
        if (!reader.failed())
            (void)relay::write_alias_answer(request.request_id, vexnet_success, request.alias);
        break;
    }
    case relay::pkt_namespace_request: {
        relay::namespace_request_t request;
        relay::read_namespace_request(reader, request);
        if (!reader.failed())
            (void)relay::write_namespace_answer(request.request_id, vexnet_success, request.name);
        break;
    }
    case relay::pkt_statistics: {
        relay::statistics_t stats;
        relay::read_statistics(reader, stats);
        // The kept bytes are the record's, within the body.
        if (!reader.failed() && stats.bytes.size() + 2 > frame.body_length)
            abort();
        break;
    }
    case relay::pkt_lookup: {
        relay::lookup_request_t request;
        relay::read_lookup(reader, request);
        break;
    }
    case relay::pkt_tunnel_request: {
        relay::tunnel_request_t request;
        relay::read_tunnel_request(reader, request);
        if (!reader.failed()) {
            relay::tunnel_offer_t offer;
            offer.attributes = request.attributes;
            offer.candidates = request.candidates;
            (void)relay::write_tunnel_offer(offer, payload);
        }
        break;
    }
    case relay::pkt_tunnel_offer_answer: {
        relay::tunnel_offer_answer_t answer;
        relay::read_tunnel_offer_answer(reader, answer);
        if (!reader.failed())
            (void)relay::write_tunnel_answer(1, answer.result, answer.stream_id, answer.candidates,
                                             0x18, 1, 2, payload);
        break;
    }
    case relay::pkt_stream_close: {
        uint16_t stream_id = 0;
        relay::read_stream_close(reader, stream_id);
        break;
    }
    case relay::pkt_echo: {
        relay::echo_t echo;
        relay::read_echo(reader, echo);
        if (!reader.failed())
            (void)relay::write_echo(echo);
        break;
    }
    case relay::pkt_client_notification: {
        relay::client_notification_t n;
        relay::read_client_notification(reader, n);
        if (!reader.failed())
            (void)relay::write_client_notification(n);
        break;
    }
    default: {
        // Service requests, answered by a desk with no files to serve,
        // one in-app message of every kind (channels 0, 1 and 2), two
        // versions of channel "main" and a Wake-on-LAN registry in memory.
        static relay::wol_registry_t registry;
        static relay::service_desk_t desk = [] {
            relay::service_desk_t d([](uint32_t id) { return id % 2 == 1; }, "");
            d.set_wol(&registry, [](uint32_t, const base::shared_buffer_t&) {});
            for (uint32_t kind = 0; kind < 3; ++kind)
                d.set_message(kind, {{"id", "m"},
                                     {"kind", std::to_string(kind)},
                                     {"text", "t"},
                                     {"picture", kind == 2 ? "p.png" : ""},
                                     {"parameters", "a=1"}});
            std::vector<relay::update_line_t> updates;
            size_t bad = 0;
            (void)relay::parse_update_lines("main 2 1 4 0 1 a.bin\nmain 2 1 5 0 2 b.bin\n", updates,
                                            bad);
            d.set_updates(std::move(updates));
            return d;
        }();
        if (frame.body[0] == relay::pkt_telemetry) {
            desk.take_telemetry(7, reader);
            break;
        }
        base::shared_buffer_t answer;
        // Whether the type was a request does not matter here.
        (void)desk.answer(1, 7, frame.body[0], reader, answer);
        desk.forget_link(1);
    }
    }
    return 0;
}
