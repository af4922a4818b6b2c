#include "session/backend/backend_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/config/config_store.h"
#include "base/text/translation.h"

namespace session {

bool cpu_flags_have_hypervisor(const char* cpuinfo) {
    std::FILE* file = std::fopen(cpuinfo, "r");
    if (!file)
        return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "flags", 5) != 0)
            continue;
        const char* colon = std::strchr(line, ':');
        for (const char* p = colon ? std::strstr(colon, "hypervisor") : nullptr; p && !found;
             p = std::strstr(p + 1, "hypervisor")) {
            const char after = p[10];
            found = p[-1] == ' ' && (after == ' ' || after == '\n' || after == '\0');
        }
    }
    std::fclose(file);
    return found;
}

bool vpn_available(const base::config_store_t& config, bool global_install, const char* tun_path) {
    base::string_t text;
    bool on = false;
    if (!config.get_from(base::config_store_t::all_layers, "qx.features.vpn", text, nullptr,
                         nullptr) ||
        !base::string_to_bool(text, on) || !on || !global_install)
        return false;
    const int fd = open(tun_path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

base::string_t cut_utf8(const base::string_t& text, uint32_t limit) {
    if (text.length() <= limit)
        return text;
    uint32_t end = limit;
    // Back to the first byte of the character that crosses the limit.
    while (end > 0 && (uint8_t(text.at(end)) & 0xc0) == 0x80)
        --end;
    return text.substr(0, int32_t(end));
}

base::string_t check_alias_error(uint32_t kind, const base::translation_table_t* table) {
    const char* key = nullptr;
    const char* english = nullptr;
    switch (kind) {
    case alias_invalid:
        key = "qx.alias.invalid";
        english = "The alias is not valid.";
        break;
    case alias_too_long:
        key = "qx.alias.too_long";
        english = "The alias is too long.";
        break;
    default: return {};
    }
    if (table) {
        const base::string_t& translated = table->lookup(base::string_t(key));
        if (!translated.empty())
            return translated;
    }
    return base::string_t(english);
}

}  // namespace session
