#include "ipc/backend_started.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ipc/named_event.h"
#include "base/log/log.h"

namespace ipc {
namespace {

const base::logger_t& backend_started_logger() {
    static const base::logger_t log("backend_started");
    return log;
}

}  // namespace

base::object_name_t backend_started_name(const base::string_t& prefix, uint32_t uid) {
    if (uid == 0)
        return base::object_name_t(base::object_kind_t::global, prefix, "backend_started", 0);
    // Kind and session do not enter the system name: the uid must.
    return base::object_name_t(base::object_kind_t::session, prefix,
                               base::string_t::format("backend_started_%u", uid), uid);
}

backend_started_event_t::backend_started_event_t() = default;

backend_started_event_t::~backend_started_event_t() {
    if (!event_)
        return;
    event_->close();
    base::named_event_t::remove(name_);
}

bool backend_started_event_t::create(const base::string_t& prefix, uint32_t uid) {
    if (event_) {
        event_->close();
        base::named_event_t::remove(name_);
        event_.reset();
    }
    name_ = backend_started_name(prefix, uid);
    auto event = std::make_unique<base::named_event_t>();
    // Only root can give objects away; a portable service starts backends
    // of its own user.
    const bool give = geteuid() == 0 && uid != 0;
    event->set_access(0600, give ? int32_t(uid) : -1);
    if (!event->open(name_) || !event->prepare_wait()) {
        backend_started_logger().error("event %s cannot be created", name_.system_name().c_str());
        return false;
    }
    // A byte left by a backend of an earlier start (while another waiter
    // held the FIFO open) must not end this wait.
    while (event->wait_for(1) == base::wait_ready) {}
    event_ = std::move(event);
    return true;
}

uint32_t backend_started_event_t::wait(uint32_t timeout_ms) {
    if (!event_)
        return failed;
    switch (event_->wait_for(timeout_ms)) {
    case base::wait_ready: return signalled;
    case base::wait_timeout: return timed_out;
    default: return failed;
    }
}

bool signal_backend_started(const base::string_t& prefix, uint32_t uid) {
    const base::object_name_t name = backend_started_name(prefix, uid);
    struct stat st;
    if (lstat(base::named_event_t::channel_path(name, 0).c_str(), &st) != 0 ||
        !S_ISFIFO(st.st_mode)) {
        backend_started_logger().info("nobody waits for %s", name.system_name().c_str());
        return false;
    }
    base::named_event_t event;
    // An elevated backend runs as root and trusts the objects its user owns.
    if (uid != 0)
        event.set_allowed_owner(int32_t(uid));
    if (!event.open(name)) {
        backend_started_logger().error("event %s cannot be opened", name.system_name().c_str());
        return false;
    }
    event.signal();
    backend_started_logger().info("%s signalled", name.system_name().c_str());
    return true;
}

}  // namespace ipc
