// app/config/admin_settings.h: how a front end reaches the administrator settings
// (the global settings window), and whether its own settings are locked.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/settings/settings_host.h"

namespace app {

class process_launcher_t;

// The front end's interface to the settings pages (ui/settings).
using settings_host_t = settings::settings_host_t;
// The welcome panel knows the same interface by this name.
using settings_lock_t = settings_host_t;

// The full path of an executable `name` on `search_path` (":"-separated;
// empty entries skipped); "" when none.
base::string_t find_on_path(const base::string_t& name, const base::string_t& search_path);

// What the settings host works with. Borrowed objects outlive the host.
struct admin_settings_options_t {
    bool global = false;  // the namespace is the installed one
    uint32_t uid = 0;     // the process's user (getuid())
    // Sends IPC 0x2a {page} to the service; true when it went out. The
    // service asks polkit about this process and starts the window itself:
    // this process never decides authorisation. Empty: nothing is sent.
    base::callback_t<bool(uint32_t)> request_from_service;
    // The settings process has no front end to restart: restart starts
    // the settings window again at the general page instead.
    bool restart_settings = false;
    // Ends this front end (posts its quit); may be null.
    void (*end_frontend)(void*) = nullptr;
    void* end_context = nullptr;
};

// The settings host of the user's settings window and the front end. One
// thread (the GUI thread).
class admin_settings_access_t : public settings_host_t {
public:
    admin_settings_access_t(process_launcher_t& launcher, const admin_settings_options_t& options);
    ~admin_settings_access_t() override;

    // Root: the launcher starts the window at once. Otherwise the service
    // is asked (0x2a), which starts the window once polkit authorises this
    // process; true when the request went out (the window appearing is the
    // answer).
    bool unlock(uint32_t page) override;
    bool read_only() const override;
    void restart() override;

private:
    process_launcher_t& launcher_;
    admin_settings_options_t options_;
};

}  // namespace app
