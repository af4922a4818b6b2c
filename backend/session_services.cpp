// The small services a backend session gives its viewer besides screen
// and input: the viewer's state notices (0x14), the whiteboard's origin on
// the shown monitor and the system information's answer.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "backend/backend_app.h"
#include "backend/backend_session.h"
#include "base/config/config_store.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"

namespace session {
namespace {

constexpr uint8_t background_send_class = 6;
constexpr uint8_t notice_accept_flag = 3;

}  // namespace

void backend_session_t::on_state_notice(prot::sess_state_notice_pkt_t& packet) {
    if (packet.kind != notice_accept_flag)
        return;
    if (base::ref_ptr_t<service::accept_item_t> entry = accept_entry())
        entry->set_flag(packet.state);
}

base::int_pair_t backend_session_t::screen_origin() {
    base::int_pair_t origin = base::int_pair_t::make(0, 0);
    with_screen([&](desk_channel_t& screen) {
        const base::rect_t r = screen.geometry();
        origin = base::int_pair_t::make(r.x1, r.y1);
    });
    return origin;
}

void backend_session_t::send_system_info() {
    prot::sess_sysinfo_pkt_t packet;
    if (!permission_state(service::perm_sysinfo).is_active()) {
        packet.status = prot::sess_sysinfo_pkt_t::status_feature_off;
    } else {
        auto record = std::make_shared<prot::sysinfo_record_t>();
        if (app_.system_info(*record)) {
            // The collector of a process without a display finds no
            // monitor: the session's display names its own.
            if (record->monitors.empty())
                for (const desk_channel_t::monitor_size_t& m : shown_monitors())
                    record->monitors.push_back({m.name, m.width, m.height});
            packet.record = record;
        } else
            packet.status = prot::sess_sysinfo_pkt_t::status_fill_failed;
    }
    send_to_peer(packet, background_send_class);
}

}  // namespace session
