// Packets the hub hands to its components: the relay's account answer
// (0x3f) and the telemetry server's answer (0x41) as the relay connection
// reads them (first byte 0 mod 4), the invitation packets of the GUI
// processes and the backend, 0x5e, 0x5f, 0x60 and 0x61 (first byte odd);
// the rest is one packet, type byte and body. First byte 2 mod 4: the rest
// is the stored value of an invitation list, then read as one record's
// list form. Whatever the bytes, decoding must not crash or allocate
// beyond them; an invitation packet re-encodes to at most the bytes it
// consumed (16 more when it came without a token and got one); a record's
// list form, read back, gives the same client ID and validity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "collab/invitation_list.h"
#include "collab/invitation_packets.h"
#include "prot/dispatch.h"
#include "telemetry/telemetry_packets.h"
#include "tests/prot/packet_wire.h"
#include "vexnet/relay_account.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

namespace {

base::prot::message_dispatcher_t* make_relay() {
    auto* d = new base::prot::message_dispatcher_t();
    d->register_decoder(0x3f, &base::prot::decode_packet<vexnet::relay_pkt_3f_t>);
    d->register_decoder(0x41, &base::prot::decode_packet<telemetry::telemetry_response_pkt_t>);
    return d;
}

base::prot::message_dispatcher_t* make_ipc() {
    auto* d = new base::prot::message_dispatcher_t();
    d->register_decoder(0x5e, &base::prot::decode_packet<collab::invitation_msg_t>);
    d->register_decoder(0x5f, &base::prot::decode_packet<collab::invitation_event_msg_t>);
    d->register_decoder(0x60, &base::prot::decode_packet<collab::invitation_check_msg_t>);
    d->register_decoder(0x61, &base::prot::decode_packet<collab::invitation_check_result_msg_t>);
    return d;
}

bool came_without_token(const prot::packet_t& p) {
    if (auto* m = dynamic_cast<const collab::invitation_msg_t*>(&p))
        return !m->invitation.has_token();
    if (auto* e = dynamic_cast<const collab::invitation_event_msg_t*>(&p))
        return !e->invitation.has_token();
    return false;
}

void check_list_forms(const uint8_t* data, size_t size) {
    const base::string_t text =
        base::string_t::from_bytes(reinterpret_cast<const char*>(data), uint32_t(size));
    std::vector<collab::invitation_t> records = collab::invitation_list_t::decode(text);
    (void)collab::invitation_list_t::encode(records);
    collab::invitation_t one = collab::invitation_t::parse(text);
    const collab::invitation_t back = collab::invitation_t::parse(one.serialize());
    if (back.client_id() != one.client_id() || back.valid_until() != one.valid_until())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    if ((data[0] & 3) == 2) {
        check_list_forms(data + 1, size - 1);
        return 0;
    }
    static base::prot::message_dispatcher_t* relay = make_relay();
    static base::prot::message_dispatcher_t* ipc = make_ipc();
    const bool gui = data[0] & 1;
    base::prot::data_reader_be_t reader(data + 1, uint32_t(size - 1));
    prot::packet_ref_t p = (gui ? ipc : relay)->dispatch(reader);
    if (!p || !gui)
        return 0;
    const uint32_t allowed = reader.position() + (came_without_token(*p) ? 16 : 0);
    if (::test::wire_of(*p).size() > allowed)
        abort();
    return 0;
}
