#include "backend/background_part.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/crypto/xxh32.h"
#include "codec/image.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"

namespace session {
namespace {

constexpr uint8_t picture_send_class = 6;
constexpr uint8_t answer_send_class = 3;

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

background_part_t::background_part_t(uint32_t session_number, const base::config_store_t& config,
                                     prot::packet_sink_t& sink, wallpaper_t wallpaper)
    : logger_("backend_session"),
      number_(session_number),
      config_(config),
      sink_(sink),
      wallpaper_(std::move(wallpaper)) {}

background_part_t::~background_part_t() = default;

void background_part_t::on_request(const prot::sess_privacy_image_pkt_t& packet) {
    using image_pkt_t = prot::sess_privacy_image_pkt_t;
    if (busy_.exchange(true)) {
        logger_.info("session %u: background request dropped, one is running", number_);
        return;
    }
    struct release_t {
        std::atomic<bool>& busy;
        ~release_t() { busy = false; }
    } release{busy_};
    logger_.info("session %u: background of %u x %u asked", number_, packet.width, packet.height);
    if (packet.width > side_max || packet.height > side_max) {
        logger_.error("session %u: background of %u x %u is too large", number_, packet.width,
                      packet.height);
        sink_.send(image_pkt_t(image_pkt_t::no_image), answer_send_class, -1);
        return;
    }
    const uint32_t show = show_background(config_);
    if (show == background_off) {
        sink_.send(image_pkt_t(image_pkt_t::switched_off), answer_send_class, -1);
        sink_.send(image_pkt_t(image_pkt_t::no_image), answer_send_class, -1);
        return;
    }
    if (show != background_shown) {
        sink_.send(image_pkt_t(image_pkt_t::no_image), answer_send_class, -1);
        return;
    }
    try {
        base::ref_ptr_t<codec::image_t> wallpaper = wallpaper_();
        if (!wallpaper)
            throw std::runtime_error("no wallpaper");
        const uint32_t fingerprint = picture_fingerprint(*wallpaper);
        if (png_.size() == 0 || width_ != packet.width || height_ != packet.height ||
            fingerprint_ != fingerprint) {
            base::ref_ptr_t<codec::image_t> picture =
                wallpaper->scaled(int32_t(packet.width), int32_t(packet.height));
            if (!picture)
                throw std::runtime_error("cannot scale");
            png_ = picture->save_png_to_buffer();
            if (png_.size() == 0)
                throw std::runtime_error("cannot encode");
            digest_ = base::sha256(png_);
            width_ = packet.width;
            height_ = packet.height;
            fingerprint_ = fingerprint;
        }
        if (packet.has_current && digest_.equals(packet.current)) {
            logger_.info("session %u: the viewer has this background", number_);
            return;
        }
        image_pkt_t reply(image_pkt_t::image_kind);
        reply.image = png_;
        reply.has_current = true;
        reply.current = digest_;
        logger_.info("session %u: background of %u bytes sent", number_, png_.size());
        sink_.send(reply, picture_send_class, -1);
    } catch (const std::exception& e) {
        logger_.warning("session %u: no background: %s", number_, e.what());
        sink_.send(image_pkt_t(image_pkt_t::no_image), answer_send_class, -1);
    }
}

}  // namespace session
