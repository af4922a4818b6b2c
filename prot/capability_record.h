// prot/capability_record.h: the two fixed capability records a session
// peer announces or assumes (mask, platform, version; the 16-byte record
// is client_caps_t) and the capability tests session control asks about.
#pragma once

#include <cstdint>

#include "base/text/string.h"

#include "prot/session_codes.h"  // the bit numbers callers test
#include "prot/session_records.h"

namespace prot {

using capability_record_t = client_caps_t;

// This build's mask, this system's platform kind and the program version.
capability_record_t own_capabilities();
// For a caller that has no record of the peer at all: mask 0x7b7,
// platform 0, the program version. Packet decoders keep their own
// all-zero start.
capability_record_t default_capabilities();

// The name of capability bit `bit` ("sound_src" for 0), null for a bit
// without a name (20, 32, 45 to 63 and anything above 63).
const char* capability_name(uint32_t bit);
// The names of the set bits in ascending order joined by ", "; a set bit
// without a name gives its number in decimal. 0 gives the empty text.
base::string_t capability_text(uint64_t mask);

bool has_quality_adaptive(uint64_t mask);
bool has_block_session_record(uint64_t mask);

}  // namespace prot
