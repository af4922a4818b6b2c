// ui/session/view_keyboard.h: the viewer's own keyboard as the dead-key
// composer asks it, read from GDK's key map of the display the page is on,
// and the layout it types with, as the session announces it to the peer.
#pragma once

#include <cstdint>

#include "input/dead_keys.h"

namespace ui::session {

// GTK main thread, like the key events it serves.
class view_keyboard_t final : public input::i_key_characters {
public:
    // The keyboard group of the key being handed on; the key map is read in
    // that group.
    void set_group(uint8_t group) { group_ = group; }
    // A key gives a character when the layout maps it, in this modifier
    // state, to a keysym with a code point and no Control, Alt or Super is
    // left over after the layout took what it uses.
    bool is_printable_key(uint8_t modifiers, uint8_t keycode) override;
    uint32_t keysym_to_utf32(uint32_t keysym) override;
    // The layout of the last key's group (input::layout_id_of of the
    // display's XKB layouts) into `id` when it differs from the one last
    // reported, the first known one included; false when unchanged or the
    // display names no layouts. The application answers the controller's
    // local_layout_changed with it.
    bool layout_changed(uint32_t& id);

private:
    uint8_t group_ = 0;
    int64_t reported_layout_ = -1;
};

}  // namespace ui::session
