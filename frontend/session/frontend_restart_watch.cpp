// frontend/session/frontend_restart_watch.cpp: the wait for a restarting
// peer.
#include "frontend/session/frontend_restart_watch.h"

#include "base/log/log.h"
#include "frontend/session/auth_exchange.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_settings.h"

namespace session {
namespace {

// Bit 0 of an online report: the client is online.
constexpr uint32_t online_flag = 1;

}  // namespace

frontend_restart_watch_t::frontend_restart_watch_t(i_frontend_app_t& app,
                                                   session_settings_t& settings,
                                                   auth_exchange_t& auth,
                                                   std::function<void()> reconnect)
    : app_(app), settings_(settings), auth_(auth), reconnect_(std::move(reconnect)) {}

frontend_restart_watch_t::~frontend_restart_watch_t() { stop(); }

void frontend_restart_watch_t::begin() {
    restart_watch_ = true;
    i_online_watch_t* watch = app_.online_watch();
    if (!watch) {
        frontend_logger().warning(
            "no online watch: the restarted peer is not reconnected by itself");
        return;
    }
    watch->watch(settings_.client_id(), *this);
    online_watched_ = true;
}

void frontend_restart_watch_t::end() {
    restart_watch_ = false;
    stop();
}

void frontend_restart_watch_t::stop() {
    if (!online_watched_.exchange(false))
        return;
    if (i_online_watch_t* watch = app_.online_watch())
        watch->unwatch(*this);
}

void frontend_restart_watch_t::on_peer_online(uint32_t flags, uint32_t client_id) {
    {
        std::lock_guard<std::mutex> hold(save_lock_);
        if (auth_.restart_mode() == 0 || client_id != settings_.client_id() ||
            !(flags & online_flag))
            return;
        auth_.set_restart_mode(0);
        frontend_logger().info("peer %u is back online", client_id);
    }
    reconnect_();
}

}  // namespace session
