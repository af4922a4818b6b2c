#include "service/hub/local_peer.h"

#include <unistd.h>

#include "base/log/log.h"
#include "base/system/session_provider.h"
#include "ipc/channel.h"
#include "ipc/namespace.h"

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
    const bool own_session = claim.session == credential.uid ||
                             (claim.session_owner >= 0 && claim.session_owner == credential.uid);
    if (claim.found && claim.pid == credential.pid && credential.pid > 0 &&
        (root || own_session || no_session)) {
        peer.registered = true;
        peer.kind = claim.kind;
        peer.desktop_session = root || !no_session ? claim.session : credential.uid;
    }
    return peer;
}

int64_t desktop_session_owner(uint32_t session) {
    const base::session_provider_t* provider = base::session_provider_get();
    if (session == base::session_provider_t::no_session || session != provider->current_session())
        return -1;
    return provider->active_user();
}

bool service_channel_allowed(const base::peer_credential_t& credential, uint32_t own_uid,
                             int32_t registered_service_pid) {
    if (credential.uid != 0 && credential.uid != own_uid)
        return false;
    return registered_service_pid > 0 && credential.pid == registered_service_pid;
}

bool accept_service_channel(ipc::ipc_channel_t& listener, ipc::ipc_channel_t& channel,
                            ipc::ipc_namespace_t& space) {
    if (!channel.accept(listener))
        return false;
    const base::peer_credential_t credential = channel.peer_credential();
    const base::process_handle_t service =
        space.find_process(ipc::process_kind_t::service, ipc::any_session);
    if (service_channel_allowed(credential, uint32_t(geteuid()), service.pid))
        return true;
    base::logger_t("local_peer")
        .warning("a channel from process %d (uid %u) is refused: the service is process %d",
                 int(credential.pid), credential.uid, int(service.pid));
    // Started and stopped at once, so the peer sees its channel closed.
    channel.start();
    channel.stop();
    return false;
}

}  // namespace service
