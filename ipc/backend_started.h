// ipc/backend_started.h: the cross-process event "backend_started" by
// which a backend started elevated tells the service it runs.
#pragma once

#include <cstdint>
#include <memory>

#include "base/ipc/object_name.h"
#include "base/text/string.h"

namespace base {
class named_event_t;
}

namespace ipc {

// The event of the desktop user `uid` in the installation `prefix`: per
// user, or machine-wide for uid 0. The user id is part of the object's
// name, so two users' backends never share one event.
base::object_name_t backend_started_name(const base::string_t& prefix, uint32_t uid);

// The waiting side (the session that starts the backend). One owner.
class backend_started_event_t {
public:
    static constexpr uint32_t signalled = 0;
    static constexpr uint32_t timed_out = 1;
    static constexpr uint32_t failed = 2;

    backend_started_event_t();
    backend_started_event_t(const backend_started_event_t&) = delete;
    backend_started_event_t& operator=(const backend_started_event_t&) = delete;
    // Closes and removes the event's objects.
    ~backend_started_event_t();

    // Creates the event unsignalled: signals left by an earlier backend
    // are dropped. A root creator hands the objects to `uid`, mode 0600,
    // so that user's backend (and root) may signal and nobody else. False
    // when the objects cannot be made or trusted.
    [[nodiscard]] bool create(const base::string_t& prefix, uint32_t uid);
    // Waits up to `timeout_ms` (0: no limit) and consumes the signal:
    // signalled, timed_out, or failed (also at once when not created).
    uint32_t wait(uint32_t timeout_ms);

private:
    std::unique_ptr<base::named_event_t> event_;
    base::object_name_t name_;
};

// The backend's side, once it runs after an elevated start. Only an
// event that a waiter created is signalled (no objects are left behind
// for a start nobody waits for): false when there is none or it cannot be
// opened.
[[nodiscard]] bool signal_backend_started(const base::string_t& prefix, uint32_t uid);

}  // namespace ipc
