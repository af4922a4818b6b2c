// app/admin_settings.h: how a front end reaches the administrator settings
// (the global settings window), and whether its own settings are locked.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "ui/settings/settings_host.h"

namespace app {

class process_launcher_t;
class spawner_t;

// The front end's interface to the settings pages (ui/settings).
using settings_host_t = settings::settings_host_t;
// The welcome panel knows the same interface by this name.
using settings_lock_t = settings_host_t;

// The polkit side of an unlock. The desktop layer supplies the real one;
// this one finds no authentication agent.
class admin_authorizer_t {
public:
    admin_authorizer_t();
    admin_authorizer_t(const admin_authorizer_t&) = delete;
    admin_authorizer_t& operator=(const admin_authorizer_t&) = delete;
    virtual ~admin_authorizer_t();

    // An authentication agent runs in the desktop session.
    virtual bool agent_available();
    // Authorises the current user for org.freedesktop.policykit.exec
    // (blocks while the agent asks).
    virtual bool authorise();
    // Asks the service to start the global settings window at `page`
    // (IPC 0x2a); true when the request went out.
    virtual bool request_from_service(uint32_t page);
};

// The full path of an executable `name` on `search_path` (":"-separated;
// empty entries skipped); "" when none.
base::string_t find_on_path(const base::string_t& name, const base::string_t& search_path);

// What the front end's settings host works with. Borrowed objects outlive
// the host.
struct admin_settings_options_t {
    bool global = false;                       // the namespace is the installed one
    base::string_t program;                    // full path of this executable
    base::string_t search_path;                // where "gksu" is looked for ($PATH)
    uint32_t uid = 0;                          // the process's user (getuid())
    admin_authorizer_t* authorizer = nullptr;  // null: no agent
    spawner_t* spawner = nullptr;              // null: fork and exec
    // Ends this front end (posts its quit); may be null.
    void (*end_frontend)(void*) = nullptr;
    void* end_context = nullptr;
};

// The front end's settings host. One thread (the role's control thread).
class admin_settings_access_t : public settings_host_t {
public:
    admin_settings_access_t(process_launcher_t& launcher, const admin_settings_options_t& options);
    ~admin_settings_access_t() override;

    // Root: the launcher starts the window at once. Else a polkit agent
    // authorises and the service is asked. Else "gksu" runs the program
    // with " --admin-settings" (the page is not passed that way). False
    // when none of these started anything.
    bool unlock(uint32_t page) override;
    bool read_only() const override;
    void restart() override;

private:
    process_launcher_t& launcher_;
    admin_settings_options_t options_;
    admin_authorizer_t own_authorizer_;
    admin_authorizer_t* authorizer_;
};

}  // namespace app
