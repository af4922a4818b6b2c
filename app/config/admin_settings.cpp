#include "app/config/admin_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "app/launcher.h"
#include "base/log/log.h"

namespace app {
namespace {

const base::logger_t& admin_settings_logger() {
    static const base::logger_t log("admin_settings");
    return log;
}

}  // namespace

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
    : launcher_(launcher), options_(options) {}

admin_settings_access_t::~admin_settings_access_t() = default;

bool admin_settings_access_t::unlock(uint32_t page) {
    if (options_.uid == 0)
        return launcher_.start_admin_settings(page);
    if (!options_.request_from_service) {
        admin_settings_logger().warning("administrator settings: no service to ask");
        return false;
    }
    const bool sent = options_.request_from_service(page);
    admin_settings_logger().info("administrator settings (page %u) %s the service", page,
                                 sent ? "asked of" : "could not be asked of");
    return sent;
}

bool admin_settings_access_t::read_only() const { return options_.global && options_.uid != 0; }

void admin_settings_access_t::restart() {
    if (options_.restart_settings)
        (void)launcher_.start_settings(1);
    else
        launcher_.launch_frontend_process(frontend_mode_plain, base::string_t());
    if (options_.end_frontend)
        options_.end_frontend(options_.end_context);
}

}  // namespace app
