// service/hub/local_peer.h: what the hub believes of a local connection. The
// namespace entry is a process's own claim in a table every local user can
// write; the kernel's credential is not. The verified uid is the desktop
// session (root may act for any); the entry's kind and session count only
// when the entry's pid is the credential's and its session is that uid
// (or the peer is root; an entry without a session is taken in the uid's);
// otherwise the connection is an unregistered process of that uid.
#pragma once

#include <cstdint>

#include "base/ipc/local_socket.h"

namespace ipc {
class ipc_channel_t;
class ipc_namespace_t;
}  // namespace ipc

namespace service {

// The namespace's claim for a connection, when it has an entry.
struct namespace_claim_t {
    bool found = false;
    int32_t pid = 0;
    uint32_t kind = 0;
    uint32_t session = 0;
    // The owner of `session` as the desktop-session provider knows it (a
    // logind session is numbered apart from its user); -1 when unknown.
    int64_t session_owner = -1;
};

// The owner of desktop session `session` as the installed provider knows
// it: the active session's user for the active session, else -1.
int64_t desktop_session_owner(uint32_t session);

struct local_peer_t {
    bool registered = false;  // the claim was taken
    uint32_t kind = 0;        // 0 (no kind) when not registered
    uint32_t desktop_session = 0;
    int32_t pid = 0;
    uint32_t uid = 0;
};

local_peer_t verify_local_peer(const base::peer_credential_t& credential,
                               const namespace_claim_t& claim);

// The backend accepts the service's channel only from root (the system
// service) or its own uid (a local service), and from the pid registered
// as the service.
bool service_channel_allowed(const base::peer_credential_t& credential, uint32_t own_uid,
                             int32_t registered_service_pid);

// The backend's side: takes the oldest verified request of `listener` into
// `channel` and keeps it only when service_channel_allowed says so for
// this process's uid and the service `space` names; otherwise the channel
// is closed (stopped) with a log line. False when refused or nothing was
// accepted. On the pool's control thread, like start and stop.
[[nodiscard]] bool accept_service_channel(ipc::ipc_channel_t& listener, ipc::ipc_channel_t& channel,
                                          ipc::ipc_namespace_t& space);

}  // namespace service
