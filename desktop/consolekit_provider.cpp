// desktop/consolekit_provider.cpp: the ConsoleKit session provider.
#include "desktop/consolekit_provider.h"

#include <algorithm>

#include "base/log/log.h"
#include "base/time/clock.h"
#include "desktop/internal/gdbus.h"

namespace desktop {
namespace {

base::logger_t& consolekit_provider_logger() {
    static base::logger_t logger("consolekit");
    return logger;
}

template <typename list_t>
auto find_path(list_t& list, const std::string& path) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& entry) { return entry->path() == path; });
}

}  // namespace

consolekit_provider_t::consolekit_provider_t(GDBusConnection* bus, bool rescan_on_query,
                                             const base::clock_source_t* clock)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      rescan_on_query_(rescan_on_query),
      pace_(rescan_interval_ms, clock),
      manager_(bus) {
    base::mutex_guard_t guard(state_mutex_);
    std::string current;
    available_.store(manager_.get_current_session(current));
    if (available_.load())
        rescan();
}

consolekit_provider_t::~consolekit_provider_t() {
    {
        base::mutex_guard_t guard(state_mutex_);
        active_.reset();
        sessions_.clear();
        seats_.clear();
    }
    if (bus_)
        g_object_unref(bus_);
}

void consolekit_provider_t::watch_seat(consolekit_seat_t& seat) {
    seat.on_session_added([this](const std::string& path) { on_session_added(path); });
    seat.on_session_removed([this](const std::string& path) { on_session_removed(path); });
}

void consolekit_provider_t::watch_session(consolekit_session_t& session) {
    session.on_active_changed([this](bool active) { on_session_active_changed(active); });
}

void consolekit_provider_t::rescan() {
    base::mutex_guard_t guard(state_mutex_);
    pace_.scanned();
    std::vector<std::string> seat_paths;
    seat_paths.reserve(5);
    if (!manager_.get_seats(seat_paths)) {
        available_.store(false);
        return;
    }
    std::vector<seat_ptr_t> seats;
    std::vector<session_ptr_t> sessions;
    for (const std::string& seat_path : seat_paths) {
        auto old = find_path(seats_, seat_path);
        const bool fresh = old == seats_.end();
        seat_ptr_t seat = fresh ? seat_ptr_t(new consolekit_seat_t(bus_, seat_path)) : *old;
        std::string id;
        if (!seat->get_id(id))
            continue;
        if (fresh && !rescan_on_query_)
            watch_seat(*seat);
        seats.push_back(seat);
        std::vector<std::string> session_paths;
        session_paths.reserve(5);
        if (!seat->get_sessions(session_paths)) {
            // The lists stay as they were; queries keep working on them.
            available_.store(false);
            return;
        }
        for (const std::string& session_path : session_paths) {
            if (find_path(sessions, session_path) != sessions.end())
                continue;
            auto listed = find_path(sessions_, session_path);
            const bool made = listed == sessions_.end();
            session_ptr_t session =
                made ? session_ptr_t(new consolekit_session_t(bus_, session_path)) : *listed;
            bool local = false;
            if (!session->is_local(local) || !local)
                continue;
            if (made) {
                consolekit_provider_logger().info("session %s", session_path.c_str());
                if (!rescan_on_query_)
                    watch_session(*session);
            }
            sessions.push_back(session);
        }
    }
    sessions_ = std::move(sessions);
    seats_ = std::move(seats);
    refresh_active();
    pace_.scanned();
}

void consolekit_provider_t::refresh_active() {
    base::mutex_guard_t guard(state_mutex_);
    session_ptr_t found;
    std::string display;
    for (const session_ptr_t& session : sessions_) {
        bool active = false, local = false;
        if (session->is_active(active) && active && session->is_local(local) && local &&
            session->get_x11_display(display) && !display.empty()) {
            found = session;
            break;
        }
    }
    const std::string before = active_ ? active_->path() : std::string();
    const std::string after = found ? found->path() : std::string();
    if (before == after)
        return;
    session_facts_t facts;
    if (found) {
        facts.path = after;
        facts.id = found->id();
        facts.display = display;
        facts.x11 = true;
        uint32_t uid = 0;
        if (found->get_unix_user(uid))
            facts.user = uid;
    }
    active_ = found;
    {
        std::lock_guard<std::mutex> facts_guard(facts_mutex_);
        facts_ = std::move(facts);
    }
    consolekit_provider_logger().info("active desktop session: %s",
                                      after.empty() ? "none" : after.c_str());
    notify_listeners();
}

void consolekit_provider_t::rescan_if_due() const {
    if (!rescan_on_query_)
        return;
    auto* self = const_cast<consolekit_provider_t*>(this);
    pace_.scan_if_due(self->state_mutex_, [self] { self->rescan(); });
}

session_facts_t consolekit_provider_t::facts(bool fresh) const {
    if (fresh)
        rescan_if_due();
    std::lock_guard<std::mutex> guard(facts_mutex_);
    return facts_;
}

uint32_t consolekit_provider_t::current_session() const { return facts(true).id; }
int64_t consolekit_provider_t::active_user() const { return facts(true).user; }
bool consolekit_provider_t::is_x11_session() const { return facts(true).x11; }
bool consolekit_provider_t::is_x11_session_quick() const { return facts(false).x11; }
std::string consolekit_provider_t::display_name() const { return facts(true).display; }
bool consolekit_provider_t::is_available() const { return available_.load(); }
bool consolekit_provider_t::can_reboot() const { return manager_.can_reboot(); }
bool consolekit_provider_t::reboot() { return manager_.reboot(); }

bool consolekit_provider_t::lock_session() {
    rescan_if_due();
    session_ptr_t session;
    {
        base::mutex_guard_t guard(state_mutex_);
        session = active_;
    }
    return session && session->lock();
}

size_t consolekit_provider_t::listed_sessions() const {
    auto* self = const_cast<consolekit_provider_t*>(this);
    base::mutex_guard_t guard(self->state_mutex_);
    return sessions_.size();
}

void consolekit_provider_t::on_session_active_changed(bool active) {
    if (active)
        refresh_active();
}

void consolekit_provider_t::on_session_added(const std::string& path) {
    base::mutex_guard_t guard(state_mutex_);
    if (find_path(sessions_, path) != sessions_.end())
        return;
    session_ptr_t session(new consolekit_session_t(bus_, path));
    bool local = false;
    if (!session->is_local(local) || !local)
        return;
    consolekit_provider_logger().info("session %s", path.c_str());
    if (!rescan_on_query_)
        watch_session(*session);
    sessions_.push_back(session);
    bool active = false;
    if (session->is_active(active) && active)
        refresh_active();
}

void consolekit_provider_t::on_session_removed(const std::string& path) {
    base::mutex_guard_t guard(state_mutex_);
    auto listed = find_path(sessions_, path);
    if (listed == sessions_.end()) {
        // A session that was never listed: its addition was missed, so
        // the notice is taken as news of it.
        on_session_added(path);
        return;
    }
    sessions_.erase(listed);
    if (active_ && active_->path() == path)
        refresh_active();
}

}  // namespace desktop
