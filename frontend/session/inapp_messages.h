// frontend/session/inapp_messages.h: what the viewer's session controller
// needs of the front end's in-app message store. A session shows the
// network's delayed message for session windows as a banner, and hands the
// session-state messages on to its service.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace session {

// The part of an in-app message a session uses.
struct session_message_t {
    uint32_t channel = 0;
    base::string_t text;
    // Seconds before the message shows (the delayed message).
    uint32_t delay_s = 0;
    // The two values a session-state message carries ("enable_bandwidth_limit="
    // and "limit_after=" of its text); false when the text holds no such
    // pair.
    bool has_state = false;
    uint32_t state_a = 0;
    uint32_t state_b = 0;
};

// Hears the messages of the channel it observes. Any thread.
class i_inapp_message_sink {
public:
    virtual ~i_inapp_message_sink();
    virtual void send_inapp_message_state(const session_message_t& message) = 0;
};

// Any thread.
class i_inapp_message_store_t {
public:
    // Shown over a session window before its session starts; the start
    // waits for the window's answer.
    static constexpr uint32_t channel_start = 100;
    // Shown over a session window after its delay.
    static constexpr uint32_t channel_delayed = 101;
    // Session-state messages for the service.
    static constexpr uint32_t channel_session_state = 104;

    virtual ~i_inapp_message_store_t();
    // A message of the channel that can be shown now into `out`; false
    // (and `out` untouched) otherwise.
    virtual bool find_message(uint32_t channel, session_message_t& out) = 0;
    // `sink` hears every new message of `channel` until unsubscribed.
    virtual void subscribe(uint32_t channel, i_inapp_message_sink& sink) = 0;
    // Once this returns the sink is not called again. Never called from
    // within the sink's own call.
    virtual void unsubscribe(i_inapp_message_sink& sink) = 0;
};

}  // namespace session
