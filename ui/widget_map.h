// ui/widget_map.h: a test hook of every GUI role. With QX_UI_WIDGET_MAP set
// to a file, the role rewrites that file after each layout change of its
// window: one line per named, mapped widget, "name x y w h sensitive
// text", with x and y on the screen (the window's origin added). Tests
// aim XTest with it. GUI thread only.
#pragma once

#include "ui/gtk_types.h"

namespace ui {

// Nothing without the variable. The hook lives as long as `window`.
void widget_map_install(GtkWidget* window);
// The file's content for `window` now (what the hook writes).
void widget_map_write(GtkWidget* window, const char* path);

}  // namespace ui
