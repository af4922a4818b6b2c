// ipc/ipc_space.h: the codes each receiver of the mailbox channels
// registers. One code means one class per receiver; the same code may name
// different classes in receivers that never see each other's traffic.
#pragma once

#include <cstdint>

namespace base::prot {
class message_dispatcher_t;
}

namespace ipc::ipc_codes {

// The service's connection fiber before the first packet: the session
// request and the hello; any other code ends the connection.
inline constexpr uint8_t first_packet[] = {0x00, 0x06};
inline constexpr uint8_t service_general[] = {0x03, 0x07, 0x12, 0x13, 0x16, 0x1f, 0x23, 0x25, 0x2a,
                                              0x2d, 0x2e, 0x31, 0x33, 0x35, 0x37, 0x38, 0x47, 0x4a,
                                              0x4b, 0x4f, 0x55, 0x57, 0x5d, 0x5e, 0x61, 0x64, 0x66,
                                              0x67, 0x6a, 0x6b, 0x6c, 0x6e, 0x75, 0x76};
inline constexpr uint8_t service_session_record[] = {0x00, 0x01, 0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0e,
                                                     0x0f, 0x14, 0x15, 0x17, 0x1e, 0x2b, 0x2c, 0x2d,
                                                     0x42, 0x51, 0x53, 0x55, 0x5a, 0x61};
inline constexpr uint8_t backend_session[] = {0x02, 0x03, 0x05, 0x0b, 0x0d, 0x10, 0x11, 0x17,
                                              0x1b, 0x28, 0x29, 0x2c, 0x43, 0x44, 0x4e, 0x60};
inline constexpr uint8_t frontend_session[] = {0x01, 0x05, 0x09, 0x0b, 0x0c, 0x14, 0x15, 0x17, 0x1e,
                                               0x29, 0x2b, 0x2d, 0x32, 0x3f, 0x44, 0x4e, 0x5a};
inline constexpr uint8_t tray[] = {0x03, 0x07, 0x24, 0x2a, 0x50, 0x54};
inline constexpr uint8_t account_manager[] = {0x1c, 0x22, 0x27, 0x2a, 0x30, 0x3e,
                                              0x58, 0x59, 0x62, 0x67, 0x74};
inline constexpr uint8_t vpn_endpoint[] = {0x40, 0x41, 0x42, 0x43};
inline constexpr uint8_t roster_requester[] = {0x20, 0x32, 0x34, 0x37};
inline constexpr uint8_t invitation_receiver[] = {0x5e, 0x5f};
inline constexpr uint8_t inapp_message_store[] = {0x36, 0x56};
inline constexpr uint8_t wol_client[] = {0x4c};
// The account-info cache of a GUI process: answers, and the notice that
// the account changed.
inline constexpr uint8_t account_info_cache[] = {0x65, 0x74};

}  // namespace ipc::ipc_codes

namespace ipc {

enum class ipc_receiver_t {
    first_packet,
    service_general,
    service_session_record,
    backend_session,
    frontend_session,
    tray,
    account_manager,
    vpn_endpoint,
    roster_requester,
    invitation_receiver,
    inapp_message_store,
    wol_client,
    account_info_cache,
};
inline constexpr uint32_t ipc_receiver_count = 13;

// Installs into `dispatcher` the decoder of each code of the receiver's set
// whose class exists; the codes of classes still to come stay empty.
void install_decoders(ipc_receiver_t receiver, base::prot::message_dispatcher_t& dispatcher);

}  // namespace ipc
