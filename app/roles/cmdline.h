// app/roles/cmdline.h: the program's command line: which role a process plays
// and the arguments of that role, and the table of settings pages.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"

namespace app {

// The mode a process runs in. Numbers are stable: unblock-input is 40 as
// the launcher and stored command lines know it.
enum class mode_t : uint32_t {
    frontend = 0,  // default without a mode option
    file_transfer = 1,
    accept = 2,
    play = 3,
    playback_browser = 4,
    settings = 5,
    admin_settings = 6,
    tray = 7,
    message_system = 8,
    service = 9,
    local_service = 10,
    backend = 11,
    set_password = 12,
    get_alias = 13,
    get_id = 14,
    get_status = 15,
    delete_config_cache = 16,
    version = 17,
    finish_update = 18,
    unblock_input = 40,
};

// The option text of a mode ("--frontend"...).
const char* mode_option(mode_t mode);

struct command_line_t {
    mode_t mode = mode_t::frontend;
    bool mode_given = false;          // a mode option was present
    base::string_t argument;          // address or path of frontend, file-transfer, play
    uint32_t page = 0;                // settings page id (settings, admin-settings); 0 none given
    std::vector<int32_t> device_ids;  // unblock-input
    bool elevated = false;            // "--elevated" (backend)
    bool silent = false;              // "--silent" (finish-update)
    int32_t welcome_session = -1;     // "--welcome-session %i"; -1 when absent
    // Lines for the log and standard output: unknown options, unknown or
    // deprecated page names. The parser itself writes nothing.
    std::vector<base::string_t> notices;
};

// Parses the arguments after the program name. Never throws for any text:
// unknown options become notices; the first mode option wins.
command_line_t parse_command_line(const std::vector<base::string_t>& args);
command_line_t parse_command_line(int argc, const char* const* argv);

// A decimal integer with an optional sign that fits 32 bits.
[[nodiscard]] bool parse_device_id(const char* text, int32_t& out);

// The settings page of a name. "" gives 1; an unknown name gives 1 and a
// notice; a deprecated alias gives its page and a notice. `notice` may be
// null.
uint32_t settings_page_id_from_name(const base::string_t& name, base::string_t* notice);
// The name of a page id; "default" for an id without a name.
base::string_t settings_page_name(uint32_t id);

// One page of the table, for the launcher and the tests.
struct settings_page_t {
    const char* name;
    uint32_t id;
};
// The whole table, `count` rows.
const settings_page_t* settings_pages(uint32_t& count);

}  // namespace app
