#include "app/frontend/client_stats_sender.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "ipc/client_stats_packet.h"
#include "prot/packet_sink.h"
#include "vexnet/client_stats.h"
#include "x11/monitors.h"

namespace app {

namespace {

base::logger_t& stats_logger() {
    static base::logger_t logger("client_stats");
    return logger;
}

// Stands in while the handlers are swapped: an error of GTK's in that
// moment is dropped rather than ending the process.
int drop_x_error(Display*, XErrorEvent*) { return 0; }

// A connection of its own, so that nothing of GTK's is touched from this
// thread. Opening it installs the X layer's error handler for the whole
// process; GTK's own is put back, since GTK's error traps rely on it.
base::x11_display_ptr_t own_display() {
    const XErrorHandler gtk_handler = XSetErrorHandler(drop_x_error);
    base::x11_display_ptr_t display(new base::x11_display_t(nullptr));
    XSetErrorHandler(gtk_handler);
    return display;
}

}  // namespace

void add_display_facts(const base::x11_display_ptr_t& display, vexnet::client_stats_t& record) {
    record.colour_depth = uint8_t(display->default_depth(display->default_screen()));
    record.monitors.clear();
    base::monitor_list_t monitors(display);
    for (base::monitor_list_t::iterator_t it(monitors); it.valid(); it.next()) {
        const base::monitor_t& m = *it.get();
        vexnet::monitor_info_t info;
        info.primary = m.is_primary() ? 1 : 0;
        info.width = uint16_t(std::abs(m.rect().x2 - m.rect().x1));
        info.height = uint16_t(std::abs(m.rect().y2 - m.rect().y1));
        record.monitors.push_back(info);
    }
}

void send_client_stats(prot::packet_sink_t& channel) {
    if (!getenv("DISPLAY")) {
        // The front end reached its display some other way: no guess.
        stats_logger().warning("client statistics not gathered: DISPLAY is not set");
        return;
    }
    vexnet::client_stats_t record;
    record.gather();
    add_display_facts(own_display(), record);
    stats_logger().info("client statistics gathered: %u monitors",
                        unsigned(record.monitors.size()));
    base::ref_ptr_t<ipc::ipc_client_stats_pkt_t> packet(new ipc::ipc_client_stats_pkt_t(record));
    channel.send(*packet, 0, -1);
}

}  // namespace app
