// What a peer client sends the network RPC service before and after its
// handshake: the first byte picks the handshake reader (even) or the
// framework records of one connection with a fake service (odd); records
// are length-prefixed by one byte each, so one input can drive a
// connection through several of them (close requests, withdrawals,
// look-ups, calls to listened and unlistened addresses, logouts).
#include <cstddef>
#include <cstdint>

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "quiver/except.h"
#include "quiver/vexnet/rpc_handshake.h"
#include "quiver/vexnet/vexnet_service_connection.h"

namespace {

struct fake_service_t : quiver::i_vexnet_service_callback_t, quiver::i_vexnet_storage_lookup_t {
    void close_requested(uint64_t) override { ++requests; }
    void close_withdrawn(uint64_t) override { ++withdrawals; }
    quiver::rpc_stub_address_t lookup_storage_object(const base::guid_t& id) override {
        quiver::rpc_stub_address_t found;
        if (id.first == 1)
            found.object = 7;
        return found;
    }
    int requests = 0;
    int withdrawals = 0;
};

struct listener_t : quiver::i_vexnet_connection_listener_t {
    void vexnet_connection_receive(uint64_t, const base::shared_buffer_t& message) override {
        bytes += message.size();
    }
    void vexnet_connection_rpc_address_logout(const quiver::rpc_address_logout_t&) override {
        ++logouts;
    }
    void vexnet_connection_closed(uint64_t, quiver::error_code_t) override { ++closes; }
    size_t bytes = 0;
    int logouts = 0;
    int closes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0) {
        static base::prot::message_dispatcher_t* dispatcher = [] {
            auto* d = new base::prot::message_dispatcher_t();
            d->register_decoder(quiver::rpc_handshake_t::type_code,
                                &base::prot::decode_packet<quiver::rpc_handshake_t>);
            return d;
        }();
        // The type byte is the handshake's; the rest is the peer's body.
        uint8_t bytes[1 << 16];
        const size_t n = size > sizeof(bytes) ? sizeof(bytes) : size;
        bytes[0] = quiver::rpc_handshake_t::type_code;
        for (size_t i = 1; i < n; ++i)
            bytes[i] = data[i];
        base::prot::data_reader_be_t reader(bytes, uint32_t(n));
        prot::packet_ref_t packet = dispatcher->dispatch(reader);
        if (packet) {
            auto* h = static_cast<quiver::rpc_handshake_t*>(packet.get());
            (void)quiver::judge_answer(*h, 9);
            (void)h->to_string();
        }
        return 0;
    }
    fake_service_t service;
    listener_t listened, root;
    quiver::vexnet_service_connection_ref_t connection(new quiver::vexnet_service_connection_t(
        0, 5, 9, &service, &service, nullptr, nullptr, false));
    quiver::rpc_address_t at;
    at.thread_id = 1;
    at.process_id = 2;
    at.fiber = 3;
    connection->add_listener(at, &listened);
    connection->add_listener(quiver::rpc_address_t(), &root);
    size_t at_byte = 1;
    while (at_byte < size) {
        const size_t n = data[at_byte++];
        const size_t take = n > size - at_byte ? size - at_byte : n;
        try {
            connection->receive_record(
                base::shared_buffer_t::from_bytes(data + at_byte, uint32_t(take)));
        } catch (const quiver::except_t&) {}
        at_byte += take;
    }
    return 0;
}
