// Discovery datagrams from anyone on the LAN: fragments through the
// reassembly, the rebuilt message through the envelope check, the opening
// under a fixed key and the announcement reader with its acceptance check.
// The first byte picks the road: odd sends the rest as raw datagrams (a
// two-byte length before each), even seals the rest under the key first,
// so the record reader sees arbitrary plaintext; the second bit then
// picks the send path's in-place fragmenting over a copy. Nothing may
// crash, a sealed record must open to itself, and the pending state of
// the reassembly must stay within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "discovery/announcement.h"
#include "discovery/engine.h"
#include "discovery/fragmenter.h"
#include "vexnet/address.h"

namespace {

struct rig_t {
    rig_t() : fragmenter(8192) {
        engine.set_key("fuzz network key");
        engine.set_network_id("office");
        fragmenter.set_sink([this](const base::shared_buffer_t& message, const vexnet::address_t&) {
            open(message);
        });
    }

    void open(const base::shared_buffer_t& message) {
        base::shared_buffer_t body;
        base::shared_buffer_t record;
        if (!discovery::discovery_t::split_envelope(message, body) || !engine.unseal(body, record))
            return;
        opened = record;
        const discovery::discovery_announcement_t a =
            discovery::discovery_announcement_t::from_bytes(record);
        (void)engine.validate_announcement(a);
        (void)discovery::discovery_announcement_to_string(a);
        (void)abook::discovery_peer_to_string(a.entry);
    }

    discovery::discovery_t engine;
    discovery::datagram_fragmenter_t fragmenter;
    base::shared_buffer_t opened;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18))
        return 0;
    static rig_t* rig = new rig_t();
    vexnet::address_t sender;
    (void)sender.from_ipv4_text("10.9.0.2");
    const base::shared_buffer_t rest =
        base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    if (data[0] & 1) {
        for (uint32_t at = 0; at + 2 <= rest.size();) {
            const uint32_t n = uint32_t(rest.data()[at] << 8 | rest.data()[at + 1]);
            at += 2;
            const uint32_t take = n < rest.size() - at ? n : rest.size() - at;
            (void)rig->fragmenter.reassemble(rest.slice_range(at, take), sender);
            at += take;
        }
    } else {
        base::shared_buffer_t body;
        if (!rig->engine.seal(rest, body))
            abort();
        const base::shared_buffer_t envelope =
            base::shared_buffer_t::from_bytes("\x59\xe9\x00\x03", 4);
        const base::shared_buffer_t room(discovery::datagram_fragmenter_t::header_size);
        const std::vector<base::shared_buffer_t> pieces =
            data[0] & 2 ? rig->fragmenter.fragment_framed(
                              base::shared_buffer_t::concat3(room, envelope, body))
                        : rig->fragmenter.fragment(base::shared_buffer_t::concat(envelope, body));
        rig->opened = base::shared_buffer_t();
        for (const base::shared_buffer_t& piece : pieces)
            (void)rig->fragmenter.reassemble(piece, sender);
        if (!rig->opened.equals(rest))
            abort();
    }
    if (rig->fragmenter.pending_count() > discovery::datagram_fragmenter_t::max_pending ||
        rig->fragmenter.pending_bytes() > discovery::datagram_fragmenter_t::max_pending_bytes)
        abort();
    return 0;
}
