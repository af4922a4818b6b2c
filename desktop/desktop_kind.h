// desktop/desktop_kind.h: which desktop environment the calling process's
// session runs, from its environment.
#pragma once

namespace desktop {

// Fixed numbers: they appear in log lines.
enum class desktop_kind_t {
    mate = 0,
    gnome = 1,
    gnome_deprecated = 2,
    kde = 3,
    cinnamon = 4,
    xfce = 5,
    lxde = 6,
    unity = 7,
    lxqt = 8,
    unknown = 9,
};

// Reads XDG_CURRENT_DESKTOP (lower-cased) and GNOME_DESKTOP_SESSION_ID on
// every call. A value naming several desktops gives the first of mate,
// cinnamon, kde, xfce, lxde, unity, gnome, lxqt that it contains, so
// "Unity:GNOME" and "GNOME:Unity" both give unity.
desktop_kind_t detect_desktop();

// The kind's name as log lines show it ("mate", "gnome_deprecated", ...).
const char* desktop_kind_name(desktop_kind_t kind);

}  // namespace desktop
