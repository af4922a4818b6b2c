// telemetry/client_events.h: the client event the service reports when a
// GUI process shows, accepts or declines an in-app message: a small JSON
// text with the message's channel, language and tracking id, and for an
// accept or decline the milliseconds since that channel's message was
// shown. The language and tracking id come from the network: they are
// escaped, so the text is always valid JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/text/string.h"

namespace telemetry {

enum client_event_kind_t : uint8_t {
    client_event_show = 0,
    client_event_accept = 1,
    client_event_decline = 2,
};

// "evt_show", "evt_accept", "evt_decline"; "[unknown]" for any other kind.
const char* client_event_name(uint8_t kind);

// `text` as the inside of a JSON string: '"' and '\\' escaped, control
// characters as \n, \r, \t or \u00XX; other bytes unchanged.
base::string_t json_escape(const base::string_t& text);

// The event's JSON text; "ms_since_shown" for every kind but a show. The
// version is the program's.
base::string_t client_event_json(uint8_t kind, uint32_t channel, const base::string_t& language,
                                 const base::string_t& tracking_id, uint64_t ms_since_shown);

// The service's reporter of client events: remembers when each channel's
// message was last shown and sends each event (class 2) to the relay. One
// per service, on its scheduler thread.
class client_event_sender_t {
public:
    static constexpr uint32_t event_class = 2;
    // Whether there is a relay connection to send to.
    using relay_fn_t = std::function<bool()>;
    // Sends a text of a class to the relay.
    using post_fn_t = std::function<void(uint32_t event_class, const base::string_t& text)>;
    // Microseconds since the Unix epoch.
    using clock_fn_t = std::function<uint64_t()>;

    client_event_sender_t(relay_fn_t has_relay, post_fn_t post, clock_fn_t now_us = {});

    // `extra` is not used. Without a relay connection the event is dropped
    // and nothing is remembered. Returns the text sent ("" when dropped).
    base::string_t send_event(uint8_t kind, uint32_t channel, const base::string_t& extra,
                              const base::string_t& language, const base::string_t& tracking_id);

private:
    relay_fn_t has_relay_;
    post_fn_t post_;
    clock_fn_t now_us_;
    // Channel and when its message was last shown; one entry a channel.
    std::vector<std::pair<uint32_t, uint64_t>> shown_;
};

}  // namespace telemetry
