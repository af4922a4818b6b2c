// bench/ui_gtk.h: GTK on an Xvfb of the benchmarks' own, once per process,
// for the GUI benchmarks.
#pragma once

#include <stdlib.h>

#include <gtk/gtk.h>

#include "tests/support/xvfb_server.h"

namespace bench {

// Xvfb and GTK once per process; false (the benchmark skips) without them.
inline bool gtk_ready() {
    static const bool ready = [] {
        static test::xvfb_server_t server;
        if (!server.running())
            return false;
        setenv("GTK_THEME", "Adwaita", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        return bool(gtk_init_check(nullptr, nullptr));
    }();
    return ready;
}

}  // namespace bench
