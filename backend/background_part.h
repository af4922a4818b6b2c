// backend/background_part.h: the privacy background picture a
// backend session sends its viewer (0x15): the wallpaper scaled to the
// asked size, as PNG with its digest, kept for the next request of the
// same size and wallpaper, and not sent again to a viewer that shows it.
//
// Threads: on_request on the session channel's receive worker. One run at
// a time: a flood of requests would keep a core busy scaling and
// encoding, so those that come during a run are dropped (an atomic flag,
// no lock); the kept picture is touched only inside a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"

namespace base {
class config_store_t;
}

namespace codec {
class image_t;
}

namespace prot {
class packet_sink_t;
class sess_privacy_image_pkt_t;
}  // namespace prot

namespace session {

class background_part_t {
public:
    using wallpaper_t = std::function<base::ref_ptr_t<codec::image_t>()>;
    // Pictures the viewer may ask for: at most this on each side.
    static constexpr uint32_t side_max = 511;

    // `config` (read for "qx.privacy.bkgnd.show") and `sink` are borrowed
    // and outlive the part; `wallpaper` gives the desktop's picture (null:
    // none).
    background_part_t(uint32_t session_number, const base::config_store_t& config,
                      prot::packet_sink_t& sink, wallpaper_t wallpaper);
    background_part_t(const background_part_t&) = delete;
    background_part_t& operator=(const background_part_t&) = delete;
    ~background_part_t();

    // A request (kind request) of a session with the desktop channel;
    // answers with the picture, or with no_image (after switched_off when
    // the setting is 0) when it is too large, off, or cannot be made.
    void on_request(const prot::sess_privacy_image_pkt_t& packet);

private:
    base::logger_t logger_;
    const uint32_t number_;
    const base::config_store_t& config_;
    prot::packet_sink_t& sink_;
    const wallpaper_t wallpaper_;
    std::atomic<bool> busy_{false};
    // The last picture sent, by size and wallpaper.
    base::shared_buffer_t png_;
    base::shared_buffer_t digest_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t fingerprint_ = 0;
};

}  // namespace session
