// bench/ui_gtk.h: GTK on an Xvfb of the benchmarks' own, once per process,
// for the GUI benchmarks.
#pragma once

#include <stdlib.h>

#include <gtk/gtk.h>

#include "tests/support/xvfb_server.h"

namespace bench {

// Xvfb and GTK once per process; false (the benchmark skips) without them.
// The first call's screen size holds for the process.
inline bool gtk_ready(int width = 1280, int height = 1024) {
    static const bool ready = [&] {
        static test::xvfb_server_t server(width, height);
        if (!server.running())
            return false;
        setenv("GTK_THEME", "Adwaita", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        return bool(gtk_init_check(nullptr, nullptr));
    }();
    return ready;
}

}  // namespace bench
