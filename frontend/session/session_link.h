// frontend/session/session_link.h: what a part of the viewer's session
// controller may ask of its host: sending on the session's two channels
// and handing work to the control and GUI threads, tagged with the
// controller so its end cancels what is still queued. The host
// (frontend_session_t) implements it and outlives every part it gives it
// to; any thread may call it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text/string.h"
#include "base/threads/callback.h"

namespace base {
class logger_t;
}
namespace prot {
class packet_t;
}

namespace session {

class i_session_window_t;

// The log the controller and its parts write to ("session.frontend").
const base::logger_t& frontend_logger();

class i_session_link_t {
public:
    // The service's send class for the controller's own channel.
    static constexpr uint8_t service_class = 3;

    virtual ~i_session_link_t();

    // One option packet to the peer; nothing in playback.
    virtual void send_option(uint32_t code, int32_t value) = 0;
    // One packet to the peer on the session channel's `send_class`.
    virtual void send_to_peer(const prot::packet_t& packet, uint8_t send_class) = 0;
    // One packet to the local service on the controller's own channel, in
    // the service's send class `priority`.
    virtual void send_to_service(const prot::packet_t& packet, uint8_t priority) = 0;
    // Queues `job` on the pool's control thread ("ctrl") or on the GUI
    // executor; false when that thread takes no more work.
    virtual bool post_to_ctrl(const base::closure_t& job) = 0;
    virtual bool post_to_gui(const base::closure_t& job) = 0;
    // The session plays a recording (no peer).
    virtual bool playback() const = 0;
    // The session closes or has closed.
    virtual bool closing() const = 0;
    // The session runs.
    virtual bool running() const = 0;
    // A close for good was asked for: nothing new is to start.
    virtual bool given_up() const = 0;
    // The session's window; null before it exists and without one.
    virtual std::shared_ptr<i_session_window_t> window() const = 0;
    // A usage event of the session's class.
    virtual void log_usage(const char* name, const base::string_t& parameters) = 0;
};

}  // namespace session
