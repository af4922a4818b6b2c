// service/admission/admission_gates.h: the gates an incoming session request passes
// before a session record exists, in their fixed order: logon switched on,
// a common protocol level, the incoming-session limit, the file manager
// locked off, the failed-attempt wait and the access list. A refusal names
// the outcome for the socket's answer and the end result that follows it.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/text/string.h"

namespace base {
class config_store_t;
}
namespace prot {
class sess_hello_pkt_t;
}

namespace service {

class admission_throttle_t;

// Outcome codes of the gates' answer (numbered as auth_outcome_t, whose
// codes the session start goes on with).
enum admission_outcome_t : uint32_t {
    admit_passed = 0,
    admit_refused_throttled = 2,
    admit_refused_limit = 3,
    admit_refused_logon = 4,
    admit_refused_file_manager = 6,
    admit_refused_acl = 7,
    admit_refused_level = 12,
};

// The only channel mask the file-manager gate looks at: file browser and
// chat.
constexpr uint32_t file_manager_channels = 10;

struct admission_peer_t {
    uint32_t client_id = 0;
    base::string_t alias;
    // The peer's source address: the socket's for a peer reached by IP,
    // the relay's view for one through the relay (empty when it told none).
    base::string_t address;
};

struct admission_verdict_t {
    bool admitted() const { return outcome == admit_passed; }
    uint32_t outcome = admit_passed;
    result_t result;     // category 5 when refused
    uint32_t level = 0;  // the negotiated level once gate 2 passed
};

// Runs the gates. `incoming_sessions`: records of kind 1 now running. A
// malformed access-list flag throws base::strconv_exception_t.
admission_verdict_t check_admission(const base::config_store_t& config,
                                    const prot::sess_hello_pkt_t& request,
                                    uint32_t incoming_sessions, admission_throttle_t& throttle,
                                    const admission_peer_t& peer);

// Whether a peer known only by what the relay says of it (no request
// yet) could pass the gates that do not depend on its request: incoming
// sessions and logon on, no failed-attempt wait for its client ID, the
// access list. A malformed access-list flag counts as a refusal.
bool would_admit(const base::config_store_t& config, admission_throttle_t& throttle,
                 uint32_t client_id, const base::string_t& alias);

}  // namespace service
