// service/hub/picture_requests.h: a front end's request (IPC 0x3d: picture
// name, folder) to fetch an in-app message's picture from the relay's file
// service into that user's thumbnail folder. The folder and name come from
// another process, which may run as another user than the service: only a
// plain file name and a folder ".../msg_thumbnails/<channel>" that the
// kernel-verified user owns are taken; anything else is answered with a
// failed state (0x3e, state 4) at once and writes nothing.
#pragma once

#include <cstdint>

#include "base/ipc/local_socket.h"
#include "base/text/string.h"

namespace ipc {
class ipc_pkt_3d_t;
class ipc_socket_t;
}  // namespace ipc

namespace service {

class service_t;
struct process_identity_t;

// An absolute path without "." or ".." parts or doubled slashes, ending in
// "/msg_thumbnails/" and a decimal channel number.
[[nodiscard]] bool is_thumbnail_folder(const base::string_t& folder);

// Whether a process of `kind` may have `name` fetched into `folder`: a
// front end, a plain file name, a thumbnail folder.
[[nodiscard]] bool picture_request_allowed(uint32_t kind, const base::string_t& name,
                                           const base::string_t& folder);

// Starts the job of a front end's picture request, or answers state 4 on
// `socket` for a request the rules above refuse.
void on_picture_request(service_t& service, const ipc::ipc_pkt_3d_t& request,
                        const process_identity_t& peer, const base::peer_credential_t& credential,
                        ipc::ipc_socket_t& socket);

}  // namespace service
