// tests/ui/e2e/gui_role.h: how the runs between services start a GUI role
// of quenlix (front end, tray) as a side's user.
#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/gui_lsan.h"
#include "tests/support/temp_dir.h"

namespace test::e2e {

// The side's options `o` for a GUI role: DISPLAY replaced by `display`
// (kept when empty), GDK on X11, no accessibility bus, the GUI leak
// suppressions, standard output and error in `logs` as <name>.out and
// <name>.err.
inline ::test::child_options_t gui_role_options(::test::child_options_t o,
                                                const std::string& display,
                                                const ::test::temp_dir_t& logs,
                                                const std::string& name) {
    if (!display.empty())
        for (std::string& entry : o.env)
            if (entry.rfind("DISPLAY=", 0) == 0)
                entry = "DISPLAY=" + display;
    o.env.push_back("GDK_BACKEND=x11");
    o.env.push_back("NO_AT_BRIDGE=1");
    o.env.push_back(::test::gui_lsan_options(logs.file("lsan.supp")));
    o.output_file = logs.file(name + ".out");
    o.error_file = logs.file(name + ".err");
    return o;
}

}  // namespace test::e2e
