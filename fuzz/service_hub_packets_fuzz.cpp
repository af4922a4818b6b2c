// Packets GUI processes send the service hub, and the hub's packets a GUI
// process reads: the hub's own classes, IPC 0x55 and 0x37, and the
// general IPC set the hub's connections decode beside them. Whatever the
// bytes, decoding must not crash or allocate beyond them, and a decoded
// hub packet re-encodes to at most the bytes it came from (0x62 excepted:
// its embedded configuration may arrive compressed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "ipc/ipc_space.h"
#include "prot/dispatch.h"
#include "service/hub/hub_packets.h"
#include "tests/prot/packet_wire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

namespace {

bool is_hub_code(const uint8_t* codes, size_t n, uint8_t code) {
    for (size_t i = 0; i < n; ++i)
        if (codes[i] == code)
            return true;
    return false;
}

void run(base::prot::message_dispatcher_t& d, const uint8_t* data, size_t size,
         const uint8_t* hub_codes, size_t hub_count) {
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    prot::packet_ref_t p = d.dispatch(reader);
    if (!p || !is_hub_code(hub_codes, hub_count, p->type_code()))
        return;
    if (p->type_code() != 0x62 && ::test::wire_of(*p).size() > reader.position())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    // The hub's own classes first: install_decoders keeps what is there.
    base::prot::message_dispatcher_t service;
    service::install_hub_decoders(service::hub_receiver_t::service, service);
    ipc::install_decoders(ipc::ipc_receiver_t::service_general, service);
    run(service, data, size, service::hub_codes::service, sizeof service::hub_codes::service);

    base::prot::message_dispatcher_t gui;
    service::install_hub_decoders(service::hub_receiver_t::gui, gui);
    run(gui, data, size, service::hub_codes::gui, sizeof service::hub_codes::gui);
    return 0;
}
