// Texts the settings pages take from files and from the user: stored IP
// addresses in their settings form, typed addresses, typed ports, the
// fingerprint the service stored, stored colours and the screen frame's
// width and opacity entries. Input: six texts separated by NUL bytes. Each parse that succeeds must give a value that writes and reads
// back to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text/string.h"
#include "ui/css.h"
#include "ui/settings/about_page.h"
#include "ui/settings/connection_page.h"
#include "ui/settings/privacy_page.h"
#include "vexnet/ip_address.h"

namespace {

std::string next_part(std::string& rest) {
    const size_t at = rest.find('\0');
    std::string part = rest.substr(0, at);
    rest = at == std::string::npos ? "" : rest.substr(at + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string rest(reinterpret_cast<const char*>(data), size);
    const std::string stored = next_part(rest);
    const std::string typed = next_part(rest);
    const std::string port = next_part(rest);
    const std::string fingerprint = next_part(rest);
    const std::string colour = next_part(rest);
    const std::string entry = next_part(rest);

    vexnet::ip_address_t a;
    if (vexnet::ip_address_t::parse_text(base::string_t(stored.c_str()), a)) {
        vexnet::ip_address_t b;
        if (!vexnet::ip_address_t::parse_text(a.to_config_text(), b) || !(a == b))
            abort();
    }
    vexnet::ip_address_t t;
    if (vexnet::ip_address_t::try_parse(base::string_t(typed.c_str()), t)) {
        vexnet::ip_address_t back;
        if (!vexnet::ip_address_t::try_parse(t.to_string(), back) || !(t == back))
            abort();
        vexnet::ip_address_t config;
        if (!vexnet::ip_address_t::parse_text(t.to_config_text(), config) || !(t == config))
            abort();
    }
    uint16_t value = 0;
    if (settings::parse_port_text(port.c_str(), value)) {
        uint16_t again = 0;
        if (!settings::parse_port_text(std::to_string(value).c_str(), again) || again != value)
            abort();
    }
    const std::string shown = settings::fingerprint_text("Fingerprint: %s", fingerprint);
    // The prefix, the line break, the characters and one blank per group.
    const size_t groups = (fingerprint.size() + 3) / 4;
    if (shown.size() != 14 + fingerprint.size() + (groups ? groups - 1 : 0))
        abort();

    // A stored colour that reads writes back as the same colour.
    base::color_t c;
    if (ui::parse_colour_string(base::string_t(colour.c_str()), c)) {
        char written[16];
        snprintf(written, sizeof written, "#%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
        base::color_t back;
        if (!ui::parse_colour_string(base::string_t(written), back) || back.r != c.r ||
            back.g != c.g || back.b != c.b || back.a != c.a)
            abort();
    }
    // Entries: what Apply stores stays in range; an accepted text is a
    // number of at most 100 or empty.
    const uint32_t width = settings::frame_entry_value(entry, 5, 1, 20);
    const uint32_t opacity = settings::frame_entry_value(entry, 100, 20, 100);
    if (width < 1 || width > 20 || opacity < 20 || opacity > 100)
        abort();
    if (settings::frame_entry_accepts(entry)) {
        uint32_t worth = 0;
        for (char ch : entry) {
            if (ch < '0' || ch > '9')
                abort();
            worth = std::min<uint32_t>(worth * 10 + uint32_t(ch - '0'), 1000);
        }
        if (worth > 100)
            abort();
    }
    return 0;
}
