#include "service/local_peer.h"

#include "base/session_provider.h"

namespace service {

local_peer_t verify_local_peer(const base::peer_credential_t& credential,
                               const namespace_claim_t& claim) {
    local_peer_t peer;
    peer.pid = credential.pid;
    peer.uid = credential.uid;
    peer.desktop_session = credential.uid;
    const bool root = credential.uid == 0;
    // Without a desktop-session provider a process registers without a
    // session: it claims none, so it is taken in its own uid's.
    const bool no_session = claim.session == base::session_provider_t::no_session;
    if (claim.found && claim.pid == credential.pid && credential.pid > 0 &&
        (root || claim.session == credential.uid || no_session)) {
        peer.registered = true;
        peer.kind = claim.kind;
        peer.desktop_session = root || !no_session ? claim.session : credential.uid;
    }
    return peer;
}

bool service_channel_allowed(const base::peer_credential_t& credential, uint32_t own_uid,
                             int32_t registered_service_pid) {
    if (credential.uid != 0 && credential.uid != own_uid)
        return false;
    return registered_service_pid > 0 && credential.pid == registered_service_pid;
}

}  // namespace service
