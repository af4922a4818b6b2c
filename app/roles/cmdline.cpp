#include "app/roles/cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace app {
namespace {

const settings_page_t pages[] = {
    {"none", 0},       {"ui", 1},
    {"security", 2},   {"security:set-password", 3},
    {"privacy", 4},    {"video", 5},
    {"audio", 6},      {"connection", 7},
    {"capture", 8},    {"file_transfer", 9},
    {"recording", 10}, {"about", 12},
    {"printer", 13},   {"vpn", 14},
    {"wol", 15},       {"privacy_telemetry", 16},
    {"access", 17},    {"permissions", 18},
    {"identity", 19},  {"general", 20},
    {"account", 21},   {"display", 22},
};

// Old page names still accepted on command lines: none so far.
struct page_alias_t {
    const char* old_name;
    const char* new_name;
};
const page_alias_t* const page_aliases = nullptr;
constexpr uint32_t page_alias_count = 0;

struct mode_row_t {
    const char* option;
    mode_t mode;
};

// Options that select a mode and take nothing after them (those with
// arguments or page suffixes are handled in the parser).
const mode_row_t plain_modes[] = {
    {"--accept", mode_t::accept},
    {"--playback-browser", mode_t::playback_browser},
    {"--tray", mode_t::tray},
    {"--message-system-app", mode_t::message_system},
    {"--service", mode_t::service},
    {"--local-service", mode_t::local_service},
    {"--backend", mode_t::backend},
    {"--set-password", mode_t::set_password},
    {"--get-alias", mode_t::get_alias},
    {"--get-id", mode_t::get_id},
    {"--get-status", mode_t::get_status},
    {"--delete-config-cache", mode_t::delete_config_cache},
    {"--version", mode_t::version},
    {"--finish-update", mode_t::finish_update},
};

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The page text after "--settings:" / "--admin-settings:": one part as it
// is, two parts joined by ":", more parts the first one.
base::string_t page_text(const char* rest) {
    std::vector<base::string_t> parts;
    const char* start = rest;
    for (const char* p = rest;; ++p) {
        if (*p == ':' || *p == '\0') {
            parts.push_back(base::string_t::from_bytes(start, uint32_t(p - start)));
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
    if (parts.size() == 2)  // exactly two parts are joined; see above
        return parts[0] + ":" + parts[1];
    return parts[0];
}

}  // namespace

const char* mode_option(mode_t mode) {
    switch (mode) {
    case mode_t::frontend: return "--frontend";
    case mode_t::file_transfer: return "--file-transfer";
    case mode_t::play: return "--play";
    case mode_t::settings: return "--settings";
    case mode_t::admin_settings: return "--admin-settings";
    case mode_t::unblock_input: return "--unblock-input";
    default: break;
    }
    for (const mode_row_t& row : plain_modes)
        if (row.mode == mode)
            return row.option;
    return "";
}

bool parse_device_id(const char* text, int32_t& out) {
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p == '\0')
        return false;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9')
            return false;
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = int32_t(value);
    return true;
}

const settings_page_t* settings_pages(uint32_t& count) {
    count = uint32_t(sizeof(pages) / sizeof(pages[0]));
    return pages;
}

uint32_t settings_page_id_from_name(const base::string_t& name, base::string_t* notice) {
    if (name.empty())
        return 1;
    for (const settings_page_t& row : pages)
        if (name == row.name)
            return row.id;
    for (uint32_t i = 0; i < page_alias_count; ++i) {
        if (name == page_aliases[i].old_name) {
            if (notice)
                *notice = base::string_t::format(
                    "The parameter \"%s\" is deprecated and has been replaced with the key \"%s\". "
                    "Please use the new one instead.",
                    name.c_str(), page_aliases[i].new_name);
            return settings_page_id_from_name(page_aliases[i].new_name, nullptr);
        }
    }
    if (notice)
        *notice = base::string_t::format(
            "The parameter [%s] could not be found! For more information, please refer to the "
            "Quenlix documentation.",
            name.c_str());
    return 1;
}

base::string_t settings_page_name(uint32_t id) {
    for (const settings_page_t& row : pages)
        if (row.id == id)
            return row.name;
    return "default";
}

command_line_t parse_command_line(const std::vector<base::string_t>& args) {
    command_line_t cl;
    auto set_mode = [&cl](mode_t mode) {
        if (cl.mode_given)
            return false;
        cl.mode = mode;
        cl.mode_given = true;
        return true;
    };
    auto page_option = [&](const char* arg, const char* option, mode_t mode) {
        const size_t n = strlen(option);
        if (strncmp(arg, option, n) != 0 || (arg[n] != '\0' && arg[n] != ':'))
            return false;
        if (set_mode(mode)) {
            cl.page = 1;
            if (arg[n] == ':') {
                base::string_t notice;
                cl.page = settings_page_id_from_name(page_text(arg + n + 1), &notice);
                if (!notice.empty())
                    cl.notices.push_back(notice);
            }
        }
        return true;
    };

    const size_t count = args.size();
    for (size_t i = 0; i < count; ++i) {
        const char* arg = args[i].c_str();
        if (strcmp(arg, "--frontend") == 0 || strcmp(arg, "--file-transfer") == 0 ||
            strcmp(arg, "--play") == 0) {
            const mode_t mode = arg[2] == 'f'
                                    ? (arg[3] == 'r' ? mode_t::frontend : mode_t::file_transfer)
                                    : mode_t::play;
            const bool has_value = i + 1 < count && !starts_with(args[i + 1].c_str(), "--");
            if (set_mode(mode) && has_value)
                cl.argument = args[i + 1];
            if (has_value)
                ++i;
            continue;
        }
        if (strcmp(arg, "--unblock-input") == 0) {
            const bool first = set_mode(mode_t::unblock_input);
            int32_t id = 0;
            while (i + 1 < count && parse_device_id(args[i + 1].c_str(), id)) {
                if (first)
                    cl.device_ids.push_back(id);
                ++i;
            }
            continue;
        }
        if (page_option(arg, "--settings", mode_t::settings) ||
            page_option(arg, "--admin-settings", mode_t::admin_settings))
            continue;
        if (strcmp(arg, "--elevated") == 0) {
            cl.elevated = true;
            continue;
        }
        if (strcmp(arg, "--silent") == 0) {
            cl.silent = true;
            continue;
        }
        if (strcmp(arg, "--welcome-session") == 0) {
            int32_t session = 0;
            if (i + 1 < count && parse_device_id(args[i + 1].c_str(), session)) {
                cl.welcome_session = session;
                ++i;
            } else {
                cl.notices.push_back("The option --welcome-session needs a session number.");
            }
            continue;
        }
        bool known = false;
        for (const mode_row_t& row : plain_modes) {
            if (strcmp(arg, row.option) == 0) {
                set_mode(row.mode);
                known = true;
                break;
            }
        }
        if (!known)
            cl.notices.push_back(
                base::string_t::format("Unknown command-line argument ignored: %s", arg));
    }
    return cl;
}

command_line_t parse_command_line(int argc, const char* const* argv) {
    std::vector<base::string_t> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return parse_command_line(args);
}

}  // namespace app
