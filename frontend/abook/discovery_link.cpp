#include "frontend/abook/discovery_link.h"

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/threads/executor.h"
#include "ipc/discovery_ipc.h"

namespace abook {

discovery_observer_t::~discovery_observer_t() = default;

discovery_link_t::discovery_link_t(base::executor_t& gui, send_t send,
                                   const base::config_store_t* store)
    : log_("discovery link"),
      gui_(gui),
      gui_thread_(std::this_thread::get_id()),
      send_(std::move(send)),
      store_(store) {}

discovery_link_t::~discovery_link_t() { gui_.cancel(this); }

bool discovery_link_t::feature_on() const {
    if (!store_)
        return true;
    base::string_t text;
    bool on = true;
    if (store_->get_from(base::config_store_t::all_layers, "qx.features.discovery", text, nullptr,
                         nullptr) &&
        !base::string_to_bool(text, on))
        return true;
    return on;
}

void discovery_link_t::request_list() {
    if (!feature_on())
        return;
    log_.debug("asking the service for the discovered clients");
    if (send_)
        send_(ipc::discovery_ipc_list_request_t());
}

bool discovery_link_t::switch_discovery(bool on) {
    if (!feature_on())
        return false;
    if (on) {
        bool enabled = true;
        if (store_) {
            base::string_t text;
            if (!store_->get_from(base::config_store_t::all_layers, "qx.discovery.enabled", text,
                                  nullptr, nullptr))
                log_.explode("no value for qx.discovery.enabled");
            if (!base::string_to_bool(text, enabled)) {
                base::strconv_exception_t error(text, "bool");
                log_.error("qx.discovery.enabled: %s", error.what());
                throw error;
            }
        }
        enabled_ = enabled;
        if (enabled) {
            log_.debug("switching discovery on");
            if (send_)
                send_(ipc::discovery_ipc_start_t());
            return true;
        }
    }
    log_.debug("switching discovery off");
    if (send_)
        send_(ipc::discovery_ipc_stop_t());
    return false;
}

void discovery_link_t::on_peer(const abook_entry_t& peer) {
    if (!on_gui_thread()) {
        (void)gui_.post([this, peer] { on_peer(peer); }, this);
        return;
    }
    log_.debug("discovered client %u", peer.item.client_id);
    if (!peers_.add_peer(peer))
        report_full();
    else if (peers_.count() < discovery::discovered_peer_list_t::max_rows)
        full_reported_ = false;
    if (observer_)
        observer_->on_discovery_peer(peer);
}

void discovery_link_t::on_peer_list(const std::vector<abook_entry_t>& peers) {
    if (!on_gui_thread()) {
        (void)gui_.post([this, peers] { on_peer_list(peers); }, this);
        return;
    }
    log_.debug("%zu discovered client(s)", peers.size());
    if (!peers_.add_peers(peers))
        report_full();
    else if (peers_.count() < discovery::discovered_peer_list_t::max_rows)
        full_reported_ = false;
    if (observer_)
        observer_->on_discovery_peer_list(peers);
}

// A network full of announcing clients would otherwise write a line for
// each one: one line until the list has room again.
void discovery_link_t::report_full() {
    if (full_reported_)
        return;
    full_reported_ = true;
    log_.warning("discovered clients not listed: the list holds %zu",
                 discovery::discovered_peer_list_t::max_rows);
}

void discovery_link_t::on_state(uint32_t state) {
    if (!on_gui_thread()) {
        (void)gui_.post([this, state] { on_state(state); }, this);
        return;
    }
    state_ = state;
    log_.debug("discovery is %s", ipc::discovery_state_name(state));
    if (state == ipc::discovery_running) {
        peers_.clear();
        full_reported_ = false;
        request_list();
    } else if (state == ipc::discovery_stopped) {
        peers_.clear();
        full_reported_ = false;
    }
    if (observer_)
        observer_->on_discovery_state(state);
}

void discovery_link_t::set_observer(discovery_observer_t* observer) {
    if (!on_gui_thread()) {
        (void)gui_.post([this, observer] { set_observer(observer); }, this);
        return;
    }
    observer_ = observer;
    if (observer_ && state_ != state_unknown)
        observer_->on_discovery_state(state_);
}

}  // namespace abook
