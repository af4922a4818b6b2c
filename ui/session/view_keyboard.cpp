#include "ui/session/view_keyboard.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <vector>

#include "input/keyboard.h"
#include "input/layout_ids.h"
#include "x11/display.h"

// Xlib last: its macros clash with the project's names.
#include <X11/XKBlib.h>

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

namespace {

// The XKB symbols name of the display ("pc+us+de:2+inet(evdev)"); empty
// when it has none.
base::string_t symbols_name(Display* display) {
    base::string_t text;
    XkbDescPtr description = XkbAllocKeyboard();
    if (!description)
        return text;
    if (XkbGetNames(display, XkbSymbolsNameMask, description) == Success && description->names &&
        description->names->symbols != None) {
        if (char* name = XGetAtomName(display, description->names->symbols)) {
            text = name;
            XFree(name);
        }
    }
    XkbFreeKeyboard(description, 0, True);
    return text;
}

}  // namespace

bool view_keyboard_t::layout_changed(uint32_t& id) {
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk))
        return false;
    const base::string_t symbols = symbols_name(gdk_x11_display_get_xdisplay(gdk));
    if (symbols.empty())
        return false;
    const std::vector<input::keyboard_layout_t> layouts = input::parse_symbols_name(symbols);
    if (layouts.empty())
        return false;
    // A group past the named layouts wraps round, as XKB's default does.
    const size_t group = group_ % layouts.size();
    const uint32_t now = input::layout_id_of(layouts[group]);
    if (int64_t(now) == reported_layout_)
        return false;
    reported_layout_ = now;
    id = now;
    return true;
}

}  // namespace ui::session
