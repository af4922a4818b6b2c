// app/frontend/client_stats_sender.h: the front end's report of the machine
// it runs on: gathered once at its start, where the X display is at hand,
// and sent to the service on the general channel (IPC 0x13). The service
// passes it on to the relay only when it changed since the relay last had
// it.
#pragma once

#include "x11/display.h"

namespace prot {
class packet_sink_t;
}

namespace vexnet {
class client_stats_t;
}

namespace app {

// What the display adds to `record`: the default depth of the default screen
// and the monitors left to right, each |x2 - x1| by |y2 - y1| pixels (kept
// in 16 bits). On the calling thread; `display` is used for the call only.
void add_display_facts(const base::x11_display_ptr_t& display, vexnet::client_stats_t& record);

// Gathers the record (lsb_release, lspci, /proc and, over a connection of
// its own, the X display DISPLAY names) and sends it on `channel`, which is
// borrowed for the call and must accept sends from this thread. Blocks for
// as long as the two commands take: not for the GUI thread.
void send_client_stats(prot::packet_sink_t& channel);

}  // namespace app
