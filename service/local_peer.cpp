#include "service/local_peer.h"

namespace service {

local_peer_t verify_local_peer(const base::peer_credential_t& credential,
                               const namespace_claim_t& claim) {
    local_peer_t peer;
    peer.pid = credential.pid;
    peer.uid = credential.uid;
    peer.desktop_session = credential.uid;
    const bool root = credential.uid == 0;
    if (claim.found && claim.pid == credential.pid && credential.pid > 0 &&
        (root || claim.session == credential.uid)) {
        peer.registered = true;
        peer.kind = claim.kind;
        peer.desktop_session = claim.session;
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
