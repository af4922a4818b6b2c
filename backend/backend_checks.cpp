#include "backend/backend_checks.h"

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

bool config_flag_or(const base::config_store_t& config, const char* key, bool fallback) {
    base::string_t text;
    bool value = false;
    if (!config.get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr) ||
        !base::string_to_bool(text, value))
        return fallback;
    return value;
}

uint32_t config_u32_or(const base::config_store_t& config, const char* key, uint32_t fallback) {
    base::string_t text;
    uint32_t value = 0;
    if (!config.get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr) ||
        !base::string_to_u32(text, value))
        return fallback;
    return value;
}

uint32_t idle_limit_ms(const base::config_store_t& config, bool has_desktop) {
    if (!has_desktop)
        return 0;
    const uint32_t all = base::config_store_t::all_layers;
    base::string_t text;
    uint32_t mode = 0;
    uint32_t timeout_s = 600;
    if (!config.get_from(all, "qx.security.auto_disconnect.mode", text, nullptr, nullptr) ||
        !base::string_to_u32(text, mode) || mode != 1)
        return 0;
    if (config.get_from(all, "qx.security.auto_disconnect.timeout", text, nullptr, nullptr) &&
        !base::string_to_u32(text, timeout_s))
        timeout_s = 600;
    // Beyond this the limit would not fit the millisecond clock.
    constexpr uint32_t longest_s = 0xffffffffu / 1000;
    return timeout_s > longest_s ? longest_s * 1000 : timeout_s * 1000;
}

uint32_t idle_wait_ms(uint32_t now_ms, uint32_t last_activity_ms, uint32_t limit_ms) {
    const uint32_t elapsed = now_ms - last_activity_ms;
    return elapsed >= limit_ms ? 0 : limit_ms - elapsed;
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
