// desktop/logind_provider.cpp: the logind session provider.
#include "desktop/logind_provider.h"

#include <algorithm>

#include "base/log/log.h"
#include "base/time/clock.h"
#include "desktop/internal/gdbus.h"

namespace desktop {
namespace {

base::logger_t& logind_provider_logger() {
    static base::logger_t logger("logind");
    return logger;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

logind_provider_t::logind_provider_t(GDBusConnection* bus, bool rescan_on_query,
                                     const base::clock_source_t* clock)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      rescan_on_query_(rescan_on_query),
      pace_(rescan_interval_ms, clock),
      manager_(bus) {
    base::mutex_guard_t guard(state_mutex_);
    rescan();
    if (!rescan_on_query_) {
        manager_.connect_session_new(
            [this](const std::string& id, const std::string& path) { on_session_new(id, path); });
        manager_.connect_session_removed([this](const std::string& id, const std::string& path) {
            on_session_removed(id, path);
        });
    }
}

logind_provider_t::~logind_provider_t() {
    {
        base::mutex_guard_t guard(state_mutex_);
        active_.reset();
        sessions_.clear();
    }
    if (bus_)
        g_object_unref(bus_);
}

logind_provider_t::client_ptr_t logind_provider_t::make_client(const std::string& path) {
    client_ptr_t client(new login1_session_client_t(bus_, path));
    if (!rescan_on_query_)
        client->set_active_changed_handler([this](const std::string& changed, bool active) {
            on_active_changed(changed, active);
        });
    return client;
}

bool logind_provider_t::passes(login1_session_client_t& client, bool fresh_active) {
    std::string tty;
    if (!client.tty(tty))
        tty.clear();
    bool active = false, local = false;
    std::string seat, service;
    if (!client.is_active(active, fresh_active) || !active)
        return false;
    if (!client.is_local(local) || !local)
        return false;
    if (!client.seat(seat) || seat.empty())
        return false;
    if (!client.service(service) || service == "su" || service == "sudo")
        return false;
    return tty.empty() || starts_with(tty, "tty") || starts_with(tty, "/dev/tty");
}

bool logind_provider_t::activate(const client_ptr_t& client) {
    const std::string previous = active_ ? active_->path() : std::string();
    const std::string next = client ? client->path() : std::string();
    if (previous == next)
        return false;
    session_facts_t facts;
    if (client) {
        facts.path = client->path();
        facts.id = client->id();
        uint32_t uid = 0;
        std::string user_path;
        if (client->user(uid, user_path))
            facts.user = uid;
        client->display(facts.display);
        client->seat(facts.seat);
        client->id(facts.xdg_id);
        client->is_x11(facts.x11);
        client->is_wayland(facts.wayland);
        std::string session_class;
        if (client->session_class(session_class))
            facts.greeter = session_class.find("greeter") != std::string::npos;
    }
    active_ = client;
    {
        std::lock_guard<std::mutex> guard(facts_mutex_);
        facts_ = std::move(facts);
    }
    logind_provider_logger().info("active desktop session: %s",
                                  next.empty() ? "none" : next.c_str());
    return true;
}

void logind_provider_t::rescan() {
    base::mutex_guard_t guard(state_mutex_);
    rescans_.fetch_add(1);
    pace_.scanned();
    std::vector<std::string> paths;
    paths.reserve(5);
    const bool listed = manager_.list_sessions(paths);
    available_.store(listed);
    if (listed) {
        std::vector<client_ptr_t> fresh;
        client_ptr_t chosen;
        for (const std::string& path : paths) {
            auto old = std::find_if(sessions_.begin(), sessions_.end(),
                                    [&](const client_ptr_t& c) { return c->path() == path; });
            client_ptr_t client = old != sessions_.end() ? *old : make_client(path);
            fresh.push_back(client);
            // The last passing session in logind's order wins.
            if (passes(*client))
                chosen = client;
        }
        sessions_ = std::move(fresh);
        // A session that is gone cannot stay active; with none passing,
        // one that is still listed stays (a switch to an empty console).
        const bool active_listed =
            active_ && std::any_of(sessions_.begin(), sessions_.end(), [&](const client_ptr_t& c) {
                return c->path() == active_->path();
            });
        if (!chosen && active_listed)
            chosen = active_;
        if (activate(chosen))
            notify_listeners();
    }
    pace_.scanned();
}

void logind_provider_t::rescan_if_due() const {
    if (!rescan_on_query_)
        return;
    auto* self = const_cast<logind_provider_t*>(this);
    pace_.scan_if_due(self->state_mutex_, [self] { self->rescan(); });
}

session_facts_t logind_provider_t::facts(bool fresh) const {
    if (fresh)
        rescan_if_due();
    std::lock_guard<std::mutex> guard(facts_mutex_);
    return facts_;
}

uint32_t logind_provider_t::current_session() const { return facts(true).id; }
int64_t logind_provider_t::active_user() const { return facts(true).user; }
bool logind_provider_t::is_x11_session() const { return facts(true).x11; }
bool logind_provider_t::is_x11_session_quick() const { return facts(false).x11; }
bool logind_provider_t::is_wayland_session() const { return facts(false).wayland; }
bool logind_provider_t::is_greeter_session() const { return facts(false).greeter; }
std::string logind_provider_t::display_name() const { return facts(true).display; }
std::string logind_provider_t::seat_id() const { return facts(false).seat; }
std::string logind_provider_t::xdg_session_id() const { return facts(false).xdg_id; }

bool logind_provider_t::is_available() const {
    rescan_if_due();
    return available_.load();
}

bool logind_provider_t::can_reboot() const { return manager_.can_reboot(); }
bool logind_provider_t::reboot() { return manager_.reboot(); }

bool logind_provider_t::lock_session() {
    client_ptr_t client;
    {
        base::mutex_guard_t guard(state_mutex_);
        client = active_;
    }
    return client && client->lock();
}

void logind_provider_t::on_session_new(const std::string&, const std::string& path) {
    base::mutex_guard_t guard(state_mutex_);
    auto listed = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const client_ptr_t& c) { return c->path() == path; });
    client_ptr_t client;
    if (listed != sessions_.end()) {
        logind_provider_logger().warning("session %s announced again; it is listed", path.c_str());
        client = *listed;
    } else {
        client = make_client(path);
        sessions_.push_back(client);
    }
    if (passes(*client) && activate(client))
        notify_listeners();
}

void logind_provider_t::on_session_removed(const std::string&, const std::string& path) {
    base::mutex_guard_t guard(state_mutex_);
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [&](const client_ptr_t& c) { return c->path() == path; }),
                    sessions_.end());
    client_ptr_t chosen = active_ && active_->path() != path ? active_ : client_ptr_t();
    for (const client_ptr_t& client : sessions_)
        if (passes(*client))
            chosen = client;
    // Every change is told, also the change to no session: the backend
    // must end the sessions of a desktop that is gone.
    if (activate(chosen))
        notify_listeners();
}

void logind_provider_t::on_active_changed(const std::string&, bool) {
    base::mutex_guard_t guard(state_mutex_);
    for (const client_ptr_t& client : sessions_) {
        if (active_ && client->path() == active_->path())
            continue;
        // Each session's own PropertiesChanged keeps its Active current:
        // one D-Bus call per session here would cost every signal more
        // than the signal itself.
        if (passes(*client, false)) {
            if (activate(client))
                notify_listeners();
            return;
        }
    }
}

}  // namespace desktop
