// backend/options_part.h: the viewer's session options (0x07) as a
// backend session executes them: each option's gate, its effect on the
// permissions, the screen channel and the local desktop, and the replies
// (0x3f) of option_viewport, option_privacy and option_reset_viewport.
//
// Threads: on_option on the session channel's receive worker, one packet
// at a time. The part holds no state and no lock; the target takes the
// session's own locks (the permissions' before the screen's) inside each call.
#pragma once

#include <cstdint>
#include <functional>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "prot/session_records.h"
#include "service/admission/feature_state.h"

namespace base {
class config_store_t;
}

namespace input {
class desktop_monitor_t;
class input_injector_t;
}  // namespace input

namespace prot {
class packet_t;
class sess_option_pkt_t;
}  // namespace prot

namespace session {

class adaptive_quality_t;
class desk_channel_t;
class desktop_options_t;

// What the options reach in their session and its application.
class option_target_t {
public:
    virtual ~option_target_t();
    // The permission's effective state, under the permission lock.
    virtual service::feature_state_t effective_state(uint32_t index) = 0;
    // Sound may not go out: the machine refuses it or the profile does.
    virtual bool audio_refused() = 0;
    // Sets the permission's enabled bit; true when it changed.
    virtual bool change_enabled(uint32_t index, bool on) = 0;
    // Sends the permission states again when `changed`.
    virtual void broadcast_if(bool changed) = 0;
    // The receivers follow the input permission.
    virtual void apply_input_permission() = 0;
    // The sound sender follows its state (on the GUI thread); false when
    // it cannot be posted.
    virtual bool follow_sound() = 0;
    // The requested streaming flag, and applying it.
    virtual void set_streaming(bool on) = 0;
    virtual bool streaming_requested() = 0;
    // Blocks or unblocks the local keyboard and pointer, gated by the
    // block_input permission.
    virtual void block_local_input(const prot::sess_option_pkt_t& packet) = 0;
    // Runs `use` on the screen channel under the screen's lock; false
    // without one.
    virtual bool with_screen(const std::function<void(desk_channel_t&)>& use) = 0;
    // The session has the desktop channel.
    virtual bool desktop_shown() = 0;
    virtual prot::ipc_user_identity_t peer() = 0;
    virtual prot::ipc_user_identity_t own_identity() = 0;
    virtual void privacy_changed(bool on) = 0;
    virtual void request_sysinfo() = 0;
    virtual adaptive_quality_t& adaptive() = 0;
    virtual const base::config_store_t& config() = 0;
    virtual desktop_options_t& desktop_options() = 0;
    virtual void monitor_changed(const base::rect_t& monitor) = 0;
    // Null where the process has no X display.
    virtual input::desktop_monitor_t* desktop_monitor() = 0;
    virtual input::input_injector_t* injector() = 0;
    virtual void send_to_peer(const prot::packet_t& packet, uint8_t send_class) = 0;
    virtual void send_to_service(const prot::packet_t& packet) = 0;
};

class options_part_t {
public:
    // `target` is borrowed and outlives the part.
    options_part_t(uint32_t session_number, option_target_t& target);
    options_part_t(const options_part_t&) = delete;
    options_part_t& operator=(const options_part_t&) = delete;
    ~options_part_t();

    // Codes that are no options are logged and dropped.
    void on_option(prot::sess_option_pkt_t& packet);

private:
    void reply(const prot::sess_option_pkt_t& packet, uint8_t status, uint32_t detail);
    void viewport(const prot::sess_option_pkt_t& packet, bool restore);
    void privacy(const prot::sess_option_pkt_t& packet);
    void adaptive(const prot::sess_option_pkt_t& packet);

    base::logger_t logger_;
    const uint32_t number_;
    option_target_t& target_;
};

}  // namespace session
