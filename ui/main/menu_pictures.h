// ui/main/menu_pictures.h: the 32 x 32 pictures of the session menus'
// plain entries, one per entry and looked up by the entry's text key.
// Simple glyphs drawn once; their look is free, their roles are fixed.
// GTK main thread.
#pragma once

#include "ui/image.h"

namespace ui::main {

// Side of every entry picture, in pixels.
inline constexpr int menu_picture_side = 32;

// The entry's own picture; a key without one gets a neutral dot.
const embedded_image_t& menu_picture(const char* key);
// Whether `key` has a picture of its own.
bool has_menu_picture(const char* key);

}  // namespace ui::main
