// frontend/session/frontend_tunnels.cpp: the session's TCP tunnels.
#include "frontend/session/frontend_tunnels.h"

#include <functional>
#include <utility>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_link.h"
#include "frontend/session/tunnel_seam.h"
#include "session/tunnel/tcp_tunnel_elements.h"
#include "session/tunnel/tcp_tunnel_rules.h"
#include "session/tunnel/tcp_tunnel_script.h"
#include "session/tunnel/tcp_tunnel_set.h"

namespace session {
namespace {

// Whether tunnels are allowed at all; a malformed value counts as off.
bool tunnels_allowed(base::config_store_t& store) {
    base::config_entry_t allowed(store, 0, "qx.features.tcp_tun");
    try {
        return allowed.get_bool_all();
    } catch (const base::strconv_exception_t&) {
        return false;
    }
}

// Reloads a peer's rules when one of their keys changes.
class tunnel_rules_watch_t final : public base::config_watcher_t {
public:
    explicit tunnel_rules_watch_t(std::function<void()> reload) : reload_(std::move(reload)) {}
    void on_key_changed(const base::string_t&, int32_t) override { reload_(); }

private:
    std::function<void()> reload_;
};

}  // namespace

tcp_tunnel_set_t load_tcp_tunnels(const base::config_store_t& store, uint32_t client_id,
                                  const base::string_t& alias) {
    tcp_tunnel_set_t set;
    set.forward = std::make_shared<const tcp_tunnel_rules_t>(
        store, tunnel::tcp_tunnel_rules_t::forward, client_id, alias);
    set.backward = std::make_shared<const tcp_tunnel_rules_t>(
        store, tunnel::tcp_tunnel_rules_t::backward, client_id, alias);
    set.script = std::make_shared<const tcp_tunnel_script_t>(&store, client_id, alias);
    return set;
}

frontend_tunnels_t::frontend_tunnels_t(i_frontend_app_t& app, i_session_link_t& link)
    : app_(app), link_(link) {}

frontend_tunnels_t::~frontend_tunnels_t() { stop_watch(); }

void frontend_tunnels_t::start(uint32_t client, const base::string_t& typed) {
    base::config_store_t& store = app_.config();
    if (!tunnels_allowed(store))
        return;
    // Rules kept under an alias belong to an address typed with one.
    const base::string_t alias = typed.find(base::string_t("@")) >= 0 ? typed : base::string_t();
    const tcp_tunnel_set_t rules = load_tcp_tunnels(store, client, alias);
    if (rules.forward->has_invalid() || rules.backward->has_invalid()) {
        // Half a set would open other ports than the user chose: the user
        // mends the rules in the dialog, and the watch below takes them.
        frontend_logger().warning("a TCP tunnel rule of the peer is unusable: no tunnel starts");
        if (std::shared_ptr<i_session_window_t> w = link_.window())
            w->show_tcp_tunnel_dialog(rules);
    } else {
        send(*rules.forward, *rules.backward);
    }

    // Changed rules of this peer reach the service while the session runs.
    auto watch = std::make_unique<tunnel_rules_watch_t>([this, client, alias] {
        base::config_store_t& s = app_.config();
        if (!tunnels_allowed(s))
            return;
        const tcp_tunnel_set_t now = load_tcp_tunnels(s, client, alias);
        if (now.forward->has_invalid() || now.backward->has_invalid()) {
            frontend_logger().warning(
                "a changed TCP tunnel rule of the peer is unusable: not sent");
            return;
        }
        send(*now.forward, *now.backward);
    });
    std::lock_guard<std::mutex> hold(tunnel_watch_lock_);
    if (link_.given_up())
        return;
    if (tunnel_watch_)
        store.unwatch_keys(tunnel_watch_.get());
    for (const auto& list : {rules.forward, rules.backward})
        for (const base::string_t& key : {list->alias_key(), list->cid_key()})
            if (key.length() != 0)
                (void)store.watch_keys(key, watch.get());
    tunnel_watch_ = std::move(watch);
}

void frontend_tunnels_t::stop_watch() {
    std::unique_ptr<base::config_watcher_t> watch;
    {
        std::lock_guard<std::mutex> hold(tunnel_watch_lock_);
        watch = std::move(tunnel_watch_);
    }
    // Waits for a reload in progress on another thread.
    if (watch)
        app_.config().unwatch_keys(watch.get());
}

void frontend_tunnels_t::apply(const tcp_tunnel_set_t& rules) {
    if (!rules.forward || !rules.backward)
        return;
    if (rules.forward->has_invalid() || rules.backward->has_invalid()) {
        frontend_logger().warning(
            "the tunnel dialog ended with an unusable rule: no tunnel starts");
        return;
    }
    send(*rules.forward, *rules.backward);
}

void frontend_tunnels_t::send(const tunnel::tcp_tunnel_rules_t& forward,
                              const tunnel::tcp_tunnel_rules_t& backward) {
    const base::logger_t& log = frontend_logger();
    log.info("sending the TCP tunnels");
    base::telemetry_params_t params;
    if (forward.count() != 0) {
        forward.dump(log, "fwd");
        params.add("fwd_count", uint32_t(forward.count()));
    }
    if (backward.count() != 0) {
        backward.dump(log, "bwd");
        params.add("bwd_count", uint32_t(backward.count()));
    }
    if (!params.empty() && !tunnels_logged_.exchange(true))
        link_.log_usage("tcp_tunnel", params.text());
    const tunnel::tcp_tunnel_set_t set(forward, backward);
    const tunnel::tcp_tunnel_script_t script(&app_.config(), forward.client_id(), forward.alias());
    const prot::packet_ref_t packet = tunnel::make_tunnel_rules_packet(set, script);
    link_.send_to_service(*packet, i_session_link_t::service_class);
}

}  // namespace session
