// ui/file_icons.h: the desktop icon theme's pictures of files: by content
// type, for a folder, a generic file, and a named entry (its type guessed
// from the name alone). Hidden entries (a name starting with a dot) are
// drawn dimmed. GUI thread only.
#pragma once

#include <string>

#include "base/text/string.h"
#include "ui/gtk_types.h"

namespace ui {

// Each returns a new reference the caller releases, or null when the theme
// has no picture for it.
GdkPixbuf* content_type_icon(const char* content_type, bool dimmed, int size);
// "inode/directory" and "text/plain".
GdkPixbuf* folder_icon(bool dimmed, int size);
GdkPixbuf* generic_file_icon(bool dimmed, int size);
// `name` may hold a path: only its part after the last '/' or '\' counts.
GdkPixbuf* file_entry_icon(const base::string_t& name, bool folder, int size);

// The content type file_entry_icon looks up: "inode/directory" for a
// folder, else the guess from the base name, where an unknown type is
// "text/plain" and the trash's is "user-trash".
std::string entry_icon_type(const base::string_t& name, bool folder);
// The part after the last '/' or '\'.
std::string entry_base_name(const base::string_t& name);

}  // namespace ui
