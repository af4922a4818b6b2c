#include "app/admin_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "app/launcher.h"
#include "base/log/log.h"

namespace app {
namespace {

const base::logger_t& logger() {
    static const base::logger_t log("admin_settings");
    return log;
}

// gksu splits its command text like a shell does (without running one):
// a path with blanks or quotes is quoted.
std::string command_word(const std::string& path) {
    bool plain = !path.empty();
    for (char c : path)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
              c == '-' || c == '+'))
            plain = false;
    if (plain)
        return path;
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

admin_authorizer_t::admin_authorizer_t() = default;
admin_authorizer_t::~admin_authorizer_t() = default;
bool admin_authorizer_t::agent_available() { return false; }
bool admin_authorizer_t::authorise() { return false; }
bool admin_authorizer_t::request_from_service(uint32_t) { return false; }

base::string_t find_on_path(const base::string_t& name, const base::string_t& search_path) {
    const std::string n = name.c_str();
    if (n.empty() || n.find('/') != std::string::npos)
        return base::string_t();
    const std::string path = search_path.c_str();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string folder = path.substr(start, end - start);
        // An empty entry would mean the working folder: never searched.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + n;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return base::string_t(candidate.c_str());
        }
        start = end + 1;
    }
    return base::string_t();
}

admin_settings_access_t::admin_settings_access_t(process_launcher_t& launcher,
                                                 const admin_settings_options_t& options)
    : launcher_(launcher),
      options_(options),
      authorizer_(options.authorizer ? options.authorizer : &own_authorizer_) {}

admin_settings_access_t::~admin_settings_access_t() = default;

bool admin_settings_access_t::unlock(uint32_t page) {
    if (options_.uid == 0)
        return launcher_.start_admin_settings(page);
    if (authorizer_->agent_available()) {
        if (!authorizer_->authorise()) {
            logger().info("administrator settings: authorisation refused");
            return false;
        }
        return authorizer_->request_from_service(page);
    }
    const base::string_t gksu = find_on_path("gksu", options_.search_path);
    if (gksu.empty()) {
        logger().warning("administrator settings: no authentication agent and no gksu");
        return false;
    }
    static spawner_t default_spawner;
    spawner_t& spawner = options_.spawner ? *options_.spawner : default_spawner;
    launch_command_t command;
    command.argv = {gksu.c_str(), command_word(options_.program.c_str()) + " --admin-settings"};
    const int32_t pid = spawner.spawn(command, nullptr, nullptr);
    if (pid <= 0)
        return false;
    logger().info("administrator settings asked through gksu (%d)", pid);
    return true;
}

bool admin_settings_access_t::read_only() const { return options_.global && options_.uid != 0; }

void admin_settings_access_t::restart() {
    launcher_.launch_frontend_process(frontend_mode_plain, base::string_t());
    if (options_.end_frontend)
        options_.end_frontend(options_.end_context);
}

}  // namespace app
