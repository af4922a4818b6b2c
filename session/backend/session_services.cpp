// The small services a backend session gives its viewer besides screen
// and input: the desktop's background picture (0x15), the viewer's state
// notices (0x14) and the whiteboard packets (0x3c to 0x3e).
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/crypto/xxh32.h"
#include "codec/image.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"
#include "session/backend/backend_app.h"
#include "session/backend/backend_session.h"

namespace session {
namespace {

constexpr uint8_t background_send_class = 6;
constexpr uint8_t status_send_class = 3;
// Background pictures the viewer may ask for: at most this on each side.
constexpr uint32_t background_side_max = 511;
constexpr uint8_t notice_accept_flag = 3;

// "qx.privacy.bkgnd.show": 0 background pictures off, 1 sent; any
// other value sends none.
constexpr uint32_t background_off = 0;
constexpr uint32_t background_shown = 1;

uint32_t show_background(const base::config_store_t& config) {
    base::string_t text;
    uint32_t value = background_shown;
    if (!config.get_from(base::config_store_t::all_layers, "qx.privacy.bkgnd.show", text, nullptr,
                         nullptr) ||
        !base::string_to_u32(text, value))
        return background_shown;
    return value;
}

// Tells one wallpaper from another without keeping it.
uint32_t picture_fingerprint(const codec::image_t& image) {
    const uint8_t* pixels = image.pixels();
    if (!pixels)
        return 0;
    return base::xxh32(pixels, size_t(image.row_stride()) * size_t(image.height()),
                       uint32_t(image.width()));
}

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

void backend_session_t::on_background(prot::sess_privacy_image_pkt_t& packet) {
    using image_pkt_t = prot::sess_privacy_image_pkt_t;
    if (packet.kind != image_pkt_t::request || (channel_set() & channel_deskrt) == 0)
        return;
    // One picture at a time: a flood of requests would keep a core busy
    // scaling and encoding; those that come during a run are dropped.
    if (background_busy_.exchange(true)) {
        logger_.info("session %u: background request dropped, one is running", number_);
        return;
    }
    struct release_t {
        std::atomic<bool>& busy;
        ~release_t() { busy = false; }
    } release{background_busy_};
    logger_.info("session %u: background of %u x %u asked", number_, packet.width, packet.height);
    if (packet.width > background_side_max || packet.height > background_side_max) {
        logger_.error("session %u: background of %u x %u is too large", number_, packet.width,
                      packet.height);
        send_to_peer(image_pkt_t(image_pkt_t::no_image), status_send_class);
        return;
    }
    const uint32_t show = show_background(app_.config());
    if (show == background_off) {
        send_to_peer(image_pkt_t(image_pkt_t::switched_off), status_send_class);
        send_to_peer(image_pkt_t(image_pkt_t::no_image), status_send_class);
        return;
    }
    if (show != background_shown) {
        send_to_peer(image_pkt_t(image_pkt_t::no_image), status_send_class);
        return;
    }
    try {
        base::ref_ptr_t<codec::image_t> wallpaper = app_.wallpaper();
        if (!wallpaper)
            throw std::runtime_error("no wallpaper");
        const uint32_t fingerprint = picture_fingerprint(*wallpaper);
        background_t& cached = background_;
        if (cached.png.size() == 0 || cached.width != packet.width ||
            cached.height != packet.height || cached.fingerprint != fingerprint) {
            base::ref_ptr_t<codec::image_t> picture =
                wallpaper->scaled(int32_t(packet.width), int32_t(packet.height));
            if (!picture)
                throw std::runtime_error("cannot scale");
            cached.png = picture->save_png_to_buffer();
            if (cached.png.size() == 0)
                throw std::runtime_error("cannot encode");
            cached.digest = base::sha256(cached.png);
            cached.width = packet.width;
            cached.height = packet.height;
            cached.fingerprint = fingerprint;
        }
        if (packet.has_current && cached.digest.equals(packet.current)) {
            logger_.info("session %u: the viewer has this background", number_);
            return;
        }
        image_pkt_t reply(image_pkt_t::image_kind);
        reply.image = cached.png;
        reply.has_current = true;
        reply.current = cached.digest;
        logger_.info("session %u: background of %u bytes sent", number_, cached.png.size());
        send_to_peer(reply, background_send_class);
    } catch (const std::exception& e) {
        logger_.warning("session %u: no background: %s", number_, e.what());
        send_to_peer(image_pkt_t(image_pkt_t::no_image), status_send_class);
    }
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
