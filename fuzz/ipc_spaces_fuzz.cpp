// Packets another process or a peer's service sends: the first byte picks
// one receiver of the mailbox channels (or the service's session record
// for the peer-features session packet), the rest goes to that receiver's
// dispatcher. Whatever the bytes, decoding must not crash, throw out of
// the dispatcher or allocate beyond them, and a decoded packet must write
// bytes that its receiver decodes again, into no more bytes (texts lose a
// trailing NUL on each reading, so the bytes may shrink).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "ipc/ipc_space.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "prot/session_receivers.h"
#include "prot/session_records.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/blob_element.h"

namespace {

using test::blob_element_t;
using test::make_blob;

// One dispatcher per IPC receiver, then one per session-space receiver: a
// first byte below the IPC receiver count picks the same receiver whatever
// else is built.
std::vector<std::unique_ptr<base::prot::message_dispatcher_t>>& dispatchers() {
    static std::vector<std::unique_ptr<base::prot::message_dispatcher_t>> all = [] {
        std::vector<std::unique_ptr<base::prot::message_dispatcher_t>> v;
        for (uint32_t i = 0; i < ipc::ipc_receiver_count; ++i) {
            v.push_back(std::make_unique<base::prot::message_dispatcher_t>());
            ipc::install_decoders(ipc::ipc_receiver_t(i), *v.back());
        }
        v.push_back(std::make_unique<base::prot::message_dispatcher_t>());
        v.back()->register_decoder(ipc::session_peer_features_pkt_t::type_code,
                                   &base::prot::decode_packet<ipc::session_peer_features_pkt_t>);
        return v;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    prot::set_element_factory(prot::element_kind_t::tunnel_rules, &make_blob);
    prot::set_element_factory(prot::element_kind_t::tunnel_scripts, &make_blob);
    dispatchers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    auto& all = dispatchers();
    base::prot::message_dispatcher_t& d = *all[data[0] % all.size()];
    base::prot::data_reader_be_t reader(data + 1, uint32_t(size - 1));
    prot::packet_ref_t p = d.dispatch(reader);
    if (!p)
        return 0;
    const std::vector<uint8_t> once = ::test::wire_of(*p);
    base::prot::data_reader_be_t again(once.data(), uint32_t(once.size()));
    prot::packet_ref_t q = d.dispatch(again);
    if (!q || ::test::wire_of(*q).size() > once.size())
        abort();
    return 0;
}
