// desktop/session_provider_scope.h: choosing and installing the process's
// desktop-session provider.
#pragma once

#include <memory>

#include "base/system/session_provider.h"

typedef struct _GDBusConnection GDBusConnection;

namespace desktop {

// Installs a provider process-wide for its own lifetime and deletes it at
// the end (base::session_provider_get then answers with the base provider
// again). A null provider, or one that is not available, is replaced by a
// fallback_provider_t (`own_session` as that class takes it).
class session_provider_scope_t {
public:
    explicit session_provider_scope_t(std::unique_ptr<base::session_provider_t> provider,
                                      bool own_session = true);
    session_provider_scope_t(const session_provider_scope_t&) = delete;
    session_provider_scope_t& operator=(const session_provider_scope_t&) = delete;
    virtual ~session_provider_scope_t();

    base::session_provider_t* provider() const { return provider_.get(); }

private:
    std::unique_ptr<base::session_provider_t> provider_;
};

// The logind provider when logind lists sessions on `bus`, else the
// ConsoleKit provider when ConsoleKit answers, else null. `bus` (borrowed)
// may be null.
std::unique_ptr<base::session_provider_t> choose_session_provider(GDBusConnection* bus,
                                                                  bool rescan_on_query);

// main's choice: the provider chosen on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// when set), installed for the scope's lifetime. `rescan_on_query` for
// processes that run no GLib main loop (the services, --unblock-input);
// `service_role` makes the fallback know no session (the root service
// starts no child as root for a desktop it cannot see).
std::unique_ptr<session_provider_scope_t> install_session_provider(bool rescan_on_query,
                                                                   bool service_role);

}  // namespace desktop
