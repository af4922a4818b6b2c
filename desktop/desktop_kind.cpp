// desktop/desktop_kind.cpp: desktop detection from the environment.
#include "desktop/desktop_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace desktop {
namespace {

std::string env_text(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

}  // namespace

desktop_kind_t detect_desktop() {
    std::string current = env_text("XDG_CURRENT_DESKTOP");
    std::transform(current.begin(), current.end(), current.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct rule_t {
        const char* text;
        desktop_kind_t kind;
    };
    // The order decides for values that name several desktops.
    static constexpr rule_t before_gnome[] = {
        {"mate", desktop_kind_t::mate}, {"cinnamon", desktop_kind_t::cinnamon},
        {"kde", desktop_kind_t::kde},   {"xfce", desktop_kind_t::xfce},
        {"lxde", desktop_kind_t::lxde}, {"unity", desktop_kind_t::unity},
    };
    for (const rule_t& rule : before_gnome)
        if (current.find(rule.text) != std::string::npos)
            return rule.kind;
    if (current.find("gnome") != std::string::npos) {
        // Compared as it stands: only the lower-case word counts.
        return env_text("GNOME_DESKTOP_SESSION_ID").find("deprecated") != std::string::npos
                   ? desktop_kind_t::gnome_deprecated
                   : desktop_kind_t::gnome;
    }
    if (current.find("lxqt") != std::string::npos)
        return desktop_kind_t::lxqt;
    return desktop_kind_t::unknown;
}

const char* desktop_kind_name(desktop_kind_t kind) {
    switch (kind) {
    case desktop_kind_t::mate: return "mate";
    case desktop_kind_t::gnome: return "gnome";
    case desktop_kind_t::gnome_deprecated: return "gnome_deprecated";
    case desktop_kind_t::kde: return "kde";
    case desktop_kind_t::cinnamon: return "cinnamon";
    case desktop_kind_t::xfce: return "xfce";
    case desktop_kind_t::lxde: return "lxde";
    case desktop_kind_t::unity: return "unity";
    case desktop_kind_t::lxqt: return "lxqt";
    case desktop_kind_t::unknown: break;
    }
    return "unknown";
}

}  // namespace desktop
