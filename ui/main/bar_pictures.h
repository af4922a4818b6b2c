// ui/main/bar_pictures.h: the small pictures of the main bar (relay and
// session state, the star, the tool buttons), drawn once with cairo and
// kept as PNG bytes so the toolkit's image widgets take them like the
// embedded ones. GTK main thread only.
#pragma once

#include <cstdint>

#include "ui/gtk_types.h"

namespace ui {
struct embedded_image_t;
}

namespace ui::main {

enum class bar_picture_t : uint32_t {
    connecting,  // orange monitor with an hourglass
    ready,       // green check mark
    offline,     // red cross
    playback,    // monitor with a play sign
    wrench,
    star_outline,
    star_filled,
    connect,
    vpn,
    file_transfer,
    file_manager,
    chat,
    actions,
    keyboard,
    display,
    permissions,
    whiteboard,
    record_start,
    record_stop,
    history,
    address_book,
    main_menu,
    badge,  // the chat button's red dot
    privacy,
    activity,
    clipboard,
    lock,
    direct,
    relayed,
    arrow_down,
    add_contact,
    sort_ascending,
    sort_descending,
    view_grid,
    view_list,
    view_columns,
    first_page,
    previous_page,
    next_page,
    last_page,
    count,
};

// 20 x 20 pictures; the same object for every call.
const embedded_image_t& bar_picture(bar_picture_t picture);
// A new reference the caller owns.
GdkPixbuf* bar_pixbuf(bar_picture_t picture);

}  // namespace ui::main
