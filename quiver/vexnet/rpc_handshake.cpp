#include "quiver/vexnet/rpc_handshake.h"

#include <algorithm>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "vexnet/send_queue.h"

namespace quiver {

namespace {

bool contains(const std::vector<uint16_t>& list, uint16_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

fiber::msg_ref_t wrap_handshake(vexnet::send_queue_t& queue, const prot::packet_ref_t& packet,
                                uint8_t channel) {
    // The handshake travels on channel 3 only.
    if (channel != 3)
        return nullptr;
    return fiber::msg_ref_t(
        new handshake_msg_t(&queue, static_cast<rpc_handshake_t*>(packet.get())));
}

}  // namespace

rpc_handshake_t::rpc_handshake_t() : packet_t(make_type_word(type_code, 0)) {}

rpc_handshake_t::rpc_handshake_t(uint64_t client_id_, uint8_t kind) : rpc_handshake_t() {
    handshake_type = kind;
    version = own_version;
    minimum_version = own_minimum_version;
    excluded_versions.reserve(5);
    client_id = client_id_;
}

rpc_handshake_t::~rpc_handshake_t() = default;

void rpc_handshake_t::serialise(base::prot::data_writer_t& writer) const {
    const std::vector<uint16_t>& excluded = own_excluded_versions();
    writer.write_u8(handshake_type);
    writer.write_u16(version);
    writer.write_u16(minimum_version);
    writer.write_u32(uint32_t(excluded.size()));
    for (uint16_t v : excluded)
        writer.write_u16(v);
    writer.write_u64(client_id);
}

void rpc_handshake_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(handshake_type);
    reader.read_u16(version);
    reader.read_u16(minimum_version);
    uint32_t count = 0;
    reader.read_u32(count);
    if (reader.failed())
        return;
    // Two bytes per entry and the client ID must still be there: a peer's
    // count alone never sizes a buffer.
    if (uint64_t(count) * 2 + 8 > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    excluded_versions.resize(count);
    for (uint16_t& v : excluded_versions)
        reader.read_u16(v);
    reader.read_u64(client_id);
}

base::string_t rpc_handshake_t::to_string() const {
    return base::string_t::format(
        "version: %hu, client_id: %llu, handshake_type: %u, "
        "minimum_version: %hu",
        version, (unsigned long long)client_id, unsigned(handshake_type), minimum_version);
}

const std::vector<uint16_t>& own_excluded_versions() {
    static const std::vector<uint16_t> excluded;
    return excluded;
}

bool is_compatible(uint16_t own_version, uint16_t remote_version, uint16_t own_minimum,
                   uint16_t remote_minimum, const std::vector<uint16_t>& own_excluded,
                   const std::vector<uint16_t>& remote_excluded) {
    if (remote_version < own_minimum || own_version < remote_minimum)
        return false;
    return !contains(own_excluded, remote_version) && !contains(remote_excluded, own_version);
}

error_code_t judge_answer(const rpc_handshake_t& answer, uint64_t expected_peer) {
    if (!is_compatible(rpc_handshake_t::own_version, answer.version,
                       rpc_handshake_t::own_minimum_version, answer.minimum_version,
                       own_excluded_versions(), answer.excluded_versions))
        return answer.version <= rpc_handshake_t::own_version ? vexnet_remote_version_too_old
                                                              : vexnet_remote_version_too_new;
    // The socket was opened to one client; an answer naming another is no
    // answer of it.
    if (answer.client_id != expected_peer)
        return e_fail;
    switch (answer.handshake_type) {
    case rpc_handshake_t::accepted: return e_ok;
    case rpc_handshake_t::rejected: return connection_rejected;
    default: return e_fail;
    }
}

handshake_msg_t::handshake_msg_t(void* queue, rpc_handshake_t* p) : msg_impl_t(queue), packet(p) {}

handshake_msg_t::~handshake_msg_t() = default;

void* handshake_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&packet) : msg_impl_t::field(index);
}

base::ref_ptr_t<rpc_handshake_t> handshake_from(const void* queue,
                                                const fiber::msg_ref_t& message) {
    auto* m = fiber::msg_as_from<handshake_msg_t>(message, queue);
    return m ? m->packet : base::ref_ptr_t<rpc_handshake_t>();
}

void install_handshake_reader(vexnet::send_queue_t& queue) {
    queue.dispatcher().register_decoder(rpc_handshake_t::type_code,
                                        &base::prot::decode_packet<rpc_handshake_t>);
    queue.set_handler(rpc_handshake_t::type_code, &wrap_handshake, false);
}

void send_handshake(vexnet::send_queue_t& queue, uint64_t own_id, uint8_t kind) {
    (void)queue.enqueue(rpc_handshake_t(own_id, kind), 3, 0);
    queue.pump();
}

}  // namespace quiver
