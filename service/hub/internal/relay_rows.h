// service/hub/internal/relay_rows.h: relay answers that the hub turns into IPC packets
// for the process that asked.
#pragma once

#include "base/text/string.h"

namespace ipc {
class ipc_inapp_message_pkt_t;
}
namespace vexnet {
class relay_pkt_30_t;
}

namespace service {

// IPC 0x36 from the relay's answer 0x30. Both carry their groups in the
// same order under the same flag word, so the fields go across by
// position: the head value and texts to m1, m3, m4, the head short to m6,
// the mode to `kind`, the mode's texts and values to m7, m5, m8 to m10,
// the token to the content, the tail to m11, m2, m12, m14, the flagged
// values to m15, m16 and m19, the tail shorts and value to m17, m18, m13.
// The second mode text has no place of its own in 0x36 (its slot repeats
// m3), so it travels in m5, which the relay has no field for; the four
// values of flag 0x04 have no place in 0x36 and are not passed.
// The namespace text of IPC 0x21 without the white space and line breaks
// around it; empty asks for the registration's removal.
base::string_t trim_namespace(const base::string_t& name);

void inapp_message_from(const vexnet::relay_pkt_30_t& answer, ipc::ipc_inapp_message_pkt_t& out);

}  // namespace service
