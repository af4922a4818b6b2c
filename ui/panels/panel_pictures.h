// ui/panels/panel_pictures.h: the pictures of the feature panels (the
// tunnel dialog's icon, the rules grid's arrows), drawn once with cairo and
// kept as PNG bytes so the toolkit's image widgets take them like the
// embedded ones. GUI thread only.
#pragma once

#include <cstdint>

namespace ui {
struct embedded_image_t;
}

namespace ui::panels {

enum class panel_picture_t : uint32_t {
    tunnel_icon,        // 96 x 96: a monitor showing a two-headed arrow
    vpn_icon,           // 96 x 96: a keyhole above a network connector
    wake_icon,          // 96 x 96: a monitor showing an hourglass
    arrow_right,        // 16 x 16: grey dotted arrow pointing right
    arrow_right_error,  // the same in red
    arrow_left,         // mirrored, for backward rules
    arrow_left_error,
    play_rewind,     // 16 x 16: a bar and a left-pointing triangle
    play_pause,      // two bars
    play_normal,     // one right-pointing triangle
    play_double,     // two
    play_triple,     // three
    info_os,         // 16 x 16: a window
    info_memory,     // a memory module
    info_monitor,    // a monitor
    info_network,    // three joined nodes
    status_alias,    // 16 x 16: a person
    status_privacy,  // a closed eye
    permission_on,   // a green tick
    permission_off,  // a grey cross
    // The welcome panel's illustrations: a screen with the feature's sign
    // on a pale card.
    welcome_recording,    // 431 x 300
    welcome_wake_on_lan,  // 431 x 300
    welcome_policies,     // 520 x 301
    welcome_two_factor,   // 431 x 300
    welcome_abook,        // 431 x 300
    welcome_alias,        // 200 x 200
    welcome_password,     // 200 x 200
    shield,               // 16 x 16, dark grey
    count,
};

// Drawn on first use, never freed (decodes of the toolkit point into it).
const embedded_image_t& panel_picture(panel_picture_t picture);

}  // namespace ui::panels
