// Texts the settings pages take from files and from the user: stored IP
// addresses in their settings form, typed addresses, typed ports and the
// fingerprint the service stored. Input: four texts separated by NUL
// bytes. Each parse that succeeds must give a value that writes and reads
// back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text/string.h"
#include "ui/settings/about_page.h"
#include "ui/settings/connection_page.h"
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
    return 0;
}
