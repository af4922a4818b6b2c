// tests/support/gui_lsan.h: the LeakSanitizer suppressions for a GUI
// process a test starts: GTK, GDK, GLib, Pango, fontconfig, cairo, Xlib
// and the GL stack keep caches for the life of the process and never free
// them at exit; none of it is ours.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace test {

// Writes them to `path`, readable by every user (the process may run as
// another), and returns the environment entry that names the file.
inline std::string gui_lsan_options(const std::string& path) {
    write_file(path,
               "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
               "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libpango-1.0.so\n"
               "leak:libpangoft2-1.0.so\nleak:libcairo.so\nleak:libX11.so\n"
               "leak:libEGL\nleak:libGLX\nleak:libepoxy\nleak:swrast\n");
    ::chmod(path.c_str(), 0644);
    return "LSAN_OPTIONS=suppressions=" + path;
}

}  // namespace test
