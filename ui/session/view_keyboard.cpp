#include "ui/session/view_keyboard.h"

#include <gdk/gdk.h>

#include "x11/display.h"

namespace ui::session {

bool view_keyboard_t::is_printable_key(uint8_t modifiers, uint8_t keycode) {
    GdkKeymap* map = gdk_keymap_get_for_display(gdk_display_get_default());
    if (!map)
        return false;
    guint keyval = 0;
    GdkModifierType consumed{};
    if (!gdk_keymap_translate_keyboard_state(map, keycode, GdkModifierType(modifiers), group_,
                                             &keyval, nullptr, nullptr, &consumed))
        return false;
    constexpr guint commands = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK;
    if (modifiers & ~guint(consumed) & commands)
        return false;
    return keysym_to_utf32(keyval) != 0;
}

uint32_t view_keyboard_t::keysym_to_utf32(uint32_t keysym) {
    return base::x11_display_t::keysym_to_utf32(keysym);
}

}  // namespace ui::session
