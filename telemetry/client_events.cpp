#include "telemetry/client_events.h"

#include <string>

#include "base/system/version.h"

namespace telemetry {

const char* client_event_name(uint8_t kind) {
    switch (kind) {
    case client_event_show: return "evt_show";
    case client_event_accept: return "evt_accept";
    case client_event_decline: return "evt_decline";
    default: return "[unknown]";
    }
}

base::string_t json_escape(const base::string_t& text) {
    std::string out;
    out.reserve(text.length());
    const char* bytes = text.c_str();
    for (uint32_t i = 0; i < text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return base::string_t::from_bytes(out.data(), uint32_t(out.size()));
}

base::string_t client_event_json(uint8_t kind, uint32_t channel, const base::string_t& language,
                                 const base::string_t& tracking_id, uint64_t ms_since_shown) {
    const base::string_t version = base::program_version().to_string();
    const base::string_t head = base::string_t::format(
        "{\"client_event_type\":\"cet_msg_sys\",\"event\":\"%s\",\"channel\":%u,"
        "\"language\":\"%s\",\"tracking_id\":\"%s\",\"qx_version\":\"%s\"",
        client_event_name(kind), channel, json_escape(language).c_str(),
        json_escape(tracking_id).c_str(), json_escape(version).c_str());
    if (kind == client_event_show)
        return head + "}";
    return head + base::string_t::format(",\"ms_since_shown\":%llu}",
                                         static_cast<unsigned long long>(ms_since_shown));
}

}  // namespace telemetry
