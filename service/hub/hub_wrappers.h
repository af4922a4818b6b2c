// service/hub/hub_wrappers.h: the packet sets the hub installs on its mailbox
// channels: before the peer announced itself (session request and hello),
// and once the dispatcher serves it (the hub set).
#pragma once

#include <cstdint>
#include <span>

namespace ipc {
class ipc_socket_t;
}

namespace service {

// IPC 0x00 and 0x06.
void install_first_packet_set(ipc::ipc_socket_t& socket);
// Decoder (where none is set) and wrapper factory of every hub code whose
// class exists.
void install_hub_packet_set(ipc::ipc_socket_t& socket);
// The codes install_hub_packet_set covers now, ascending.
std::span<const uint8_t> hub_packet_codes();

}  // namespace service
