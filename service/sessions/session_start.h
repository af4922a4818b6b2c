// service/sessions/session_start.h: how an incoming session that passed the gates
// is admitted: the interactive road (the backend starts first and the
// local user may accept) or the unattended road (credentials, a volatile
// token), the flags the authentication gets, and the refusals the start
// itself decides. The session fiber carries the plan out.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/text/string.h"
#include "prot/session_records.h"

namespace base {
class config_store_t;
}

namespace service {

// What the start reads before it decides.
struct start_facts_t {
    uint32_t interactive_access = 1;   // qx.security.interactive_access
    bool password = false;             // some enabled profile has a password
    bool frontend = false;             // a live front end in the target desktop session
    bool interactive_allowed = false;  // check_interactive_access said yes
    uint8_t no_frontend = 0;           // ... and set this when no front end ran
    bool two_factor_enabled = false;   // the switch on and a key configured
    uint64_t peer_caps = 0;
    bool x11 = true;           // the target desktop session runs X11
    uint32_t channels = 0;     // the requested channel bits
    bool file_manager = true;  // qx.features.file_manager
    uint32_t level = 0;        // negotiated protocol level
    // The peer's entry in qx.vexnet.accept_volatile_tokens; only looked up
    // when the peer offers a volatile token and has a fingerprint.
    enum volatile_entry_t { no_entry, empty_entry, entry } volatile_entry = no_entry;
};

enum class start_road_t { interactive, unattended };

struct start_plan_t {
    start_road_t road = start_road_t::unattended;
    // Run the authentication (after the session reply) with these.
    bool authenticate = false;
    bool token_mode = false;
    bool peer_lacks_two_factor = false;
    uint32_t auth_flags = 0;
    // The outcome when no authentication runs (0, 4 or 5).
    uint32_t outcome = 0;
    // The result the answer carries unless authentication changes the
    // outcome: success, or the refusal's reason (file-manager check
    // included).
    result_t result = result_success;
};

// auth_flags (the auth_flag_ bits): interactive when interactive access
// is 0 or with_frontend, password for a profile password, no_frontend,
// needs_frontend when interactive access is with_frontend, all_salts for
// level 4 or higher.
uint32_t start_auth_flags(const start_facts_t& facts);
// The peer cannot answer the two-factor request that applies.
bool peer_lacks_two_factor(const start_facts_t& facts);
start_plan_t plan_session_start(const start_facts_t& facts);

// This side's identity in the session reply: qx.vexnet.id; the name from
// qx.vexnet.alias, else the id in decimal, else "-" (id 0); `user_name`;
// no picture. A kept identity of the target desktop session gives its
// picture and, when not empty, its user name.
prot::ipc_user_identity_t own_identity(const base::config_store_t& config,
                                       const base::string_t& user_name,
                                       const prot::ipc_user_identity_t* kept);
// The identity a peer claims in its request, corrected by what its socket
// vouches for: a client ID other than 0 replaces the claimed one, and the
// name becomes the socket's alias, or the ID in decimal. A socket that
// vouches for no ID (a peer by IP) leaves no claim: the peer is unverified
// with ID 0 and named by its `address` ("-" when empty), so that nothing
// is looked up or shown under a number or name it merely claimed.
void apply_socket_peer(prot::ipc_user_identity_t& peer, uint32_t client_id,
                       const base::string_t& alias, const base::string_t& address);

// The connection trace kind of an accepted outcome: 8 user (2), 9 password
// (1), 10 token (0), 11 two-factor (5); -1 for any other outcome.
int32_t start_trace_kind(uint32_t outcome);

}  // namespace service
