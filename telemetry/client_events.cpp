#include "telemetry/client_events.h"

#include <algorithm>
#include <string>

#include "base/log/log.h"
#include "base/system/version.h"
#include "base/time/clock.h"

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

namespace {

const base::logger_t& client_events_logger() {
    static const base::logger_t logger("client_events");
    return logger;
}

}  // namespace

client_event_sender_t::client_event_sender_t(relay_fn_t has_relay, post_fn_t post,
                                             clock_fn_t now_us)
    : has_relay_(std::move(has_relay)), post_(std::move(post)), now_us_(std::move(now_us)) {
    if (!now_us_)
        now_us_ = [] { return uint64_t(base::now_us()); };
}

base::string_t client_event_sender_t::send_event(uint8_t kind, uint32_t channel,
                                                 const base::string_t&,
                                                 const base::string_t& language,
                                                 const base::string_t& tracking_id) {
    if (!has_relay_ || !post_ || !has_relay_()) {
        client_events_logger().info("client event %s of channel %u dropped: no relay connection",
                                    client_event_name(kind), channel);
        return {};
    }
    const uint64_t now = now_us_();
    uint64_t ms = 0;
    auto it = std::find_if(shown_.begin(), shown_.end(),
                           [&](const auto& entry) { return entry.first == channel; });
    if (kind == client_event_show) {
        if (it != shown_.end())
            it->second = now;
        else
            shown_.emplace_back(channel, now);
    } else if (it != shown_.end()) {
        ms = now >= it->second ? (now - it->second) / 1000 : 0;
    } else {
        client_events_logger().warning("%s of channel %u, whose message was never shown",
                                       client_event_name(kind), channel);
    }
    const base::string_t text = client_event_json(kind, channel, language, tracking_id, ms);
    client_events_logger().info("client event %s of channel %u", client_event_name(kind), channel);
    client_events_logger().debug("client event: %s", text.c_str());
    (void)post_(event_class, text);
    return text;
}

}  // namespace telemetry
