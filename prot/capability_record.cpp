#include "prot/capability_record.h"

namespace prot {

capability_record_t own_capabilities() { return client_caps_t::own(); }

capability_record_t default_capabilities() { return client_caps_t::silent_peer(); }

bool has_quality_adaptive(uint64_t mask) { return (mask >> cap_quality_adaptive & 1) != 0; }

bool has_block_session_record(uint64_t mask) { return (mask >> cap_block_session_record & 1) != 0; }

}  // namespace prot
