// Arbitrary arguments (NUL-separated) through the command-line parser: it
// must never fail, keep at most the ids that parse, and choose a known mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/roles/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<base::string_t> args;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const char* nul = static_cast<const char*>(memchr(p, 0, size_t(end - p)));
        const char* stop = nul ? nul : end;
        args.push_back(base::string_t::from_bytes(p, uint32_t(stop - p)));
        p = stop + 1;
    }
    app::command_line_t cl = app::parse_command_line(args);
    if (!cl.device_ids.empty() && cl.mode != app::mode_t::unblock_input)
        abort();
    if (cl.device_ids.size() > args.size())
        abort();
    if ((cl.mode == app::mode_t::settings || cl.mode == app::mode_t::admin_settings) &&
        app::settings_page_name(cl.page).empty())
        abort();
    if (cl.mode_given && strlen(app::mode_option(cl.mode)) == 0)
        abort();
    return 0;
}
