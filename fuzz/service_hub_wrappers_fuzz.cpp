// Packets a local process sends to the service hub: the first byte picks
// the table (the hub set of an announced process, the first-packet set, or
// the backend link of a session record), the rest is one packet (type
// byte and body) through the socket's decode-and-wrap path. Nothing may
// crash, leak or allocate beyond what the bytes announce.
#include <cstddef>
#include <cstdint>

#include "base/prot/data_reader.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "ipc/ipc_socket.h"
#include "service/admission/admission_msgs.h"
#include "service/hub/hub_wrappers.h"

namespace {

ipc::ipc_socket_t* sockets[3];

// The sockets are fiber-bound objects: made once inside a fiber.
void make_sockets() {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [] {
            for (auto*& s : sockets) {
                s = new ipc::ipc_socket_t(nullptr, false);
                s->add_ref();
            }
            service::install_hub_packet_set(*sockets[0]);
            service::install_first_packet_set(*sockets[1]);
            service::admission::install_backend_link(*sockets[2]);
        },
        "fuzz");
    scheduler.run();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_sockets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    ipc::ipc_socket_t& socket = *sockets[data[0] % 3];
    base::prot::data_reader_be_t reader(data + 1, uint32_t(size - 1));
    fiber::msg_ref_t m = socket.receive_packet(reader);
    (void)m;
    return 0;
}
