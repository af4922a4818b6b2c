// telemetry/client_events.h: the client event the service reports when a
// GUI process shows, accepts or declines an in-app message: a small JSON
// text with the message's channel, language and tracking id, and for an
// accept or decline the milliseconds since that channel's message was
// shown. The language and tracking id come from the network: they are
// escaped, so the text is always valid JSON.
#pragma once

#include <cstdint>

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

}  // namespace telemetry
