// Bytes from a peer or a local process as one session packet for one of
// the session receivers (the first byte chooses which): decoding must not
// crash or allocate beyond the bytes, and a packet that decodes writes a
// form that decodes again, whole and no longer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "prot/session_receivers.h"
#include "prot/session_records.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/blob_element.h"

namespace {

using test::blob_element_t;
using test::make_blob;

struct receivers_t {
    receivers_t() {
        base::log_set_max_level(base::log_crash);
        for (auto kind : {prot::element_kind_t::file_entry, prot::element_kind_t::transfer_record,
                          prot::element_kind_t::transfer_item})
            prot::set_element_factory(kind, &make_blob);
        for (uint32_t r = 0; r < prot::session_receiver_count; ++r)
            prot::attach_session_decoders(prot::session_receiver_t(r), dispatchers[r]);
    }
    base::prot::message_dispatcher_t dispatchers[prot::session_receiver_count];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static receivers_t receivers;
    if (size < 2 || size > (1u << 20))
        return 0;
    auto& dispatcher = receivers.dispatchers[data[0] % prot::session_receiver_count];
    base::prot::data_reader_be_t reader(data + 1, uint32_t(size - 1));
    prot::packet_ref_t packet = dispatcher.dispatch(reader);
    if (!packet)
        return 0;
    // The hello writes its option byte always but reads it only for ranges
    // that cover version 2, so its form is stable for this system's own
    // hellos alone.
    if (packet->type_code() == 0x00)
        return 0;
    // What a decoded packet writes must decode again, whole. Decoders
    // normalise some fields (0x18 sets flags bit 0, texts lose a trailing
    // NUL, varints their padding), so the form may shrink, never grow.
    const std::vector<uint8_t> first = ::test::wire_of(*packet);
    base::prot::data_reader_be_t again(first.data(), uint32_t(first.size()));
    prot::packet_ref_t back = dispatcher.dispatch(again);
    if (!back || again.remaining() != 0 || back->type_code() != packet->type_code())
        abort();
    if (::test::wire_of(*back).size() > first.size())
        abort();
    return 0;
}
