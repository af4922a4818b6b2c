// The engine's settings, its own record and the conditions under which it
// starts and stops.
#include <cstring>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/system/folders.h"
#include "base/system/sysinfo.h"
#include "discovery/engine.h"
#include "fiber/fiber.h"
#include "vexnet/host_identity.h"
#include "vexnet/ip_address.h"
#include "vexnet/udp_socket.h"

namespace discovery {

namespace {

constexpr const char* key_enabled = "qx.discovery.enabled";
constexpr const char* key_hidden = "qx.discovery.hidden";
constexpr const char* key_default_behavior = "qx.discovery.default_behavior";
constexpr const char* key_client_id = "qx.vexnet.id";
constexpr const char* key_alias = "qx.vexnet.alias";
constexpr const char* key_network_id = "qx.vexnet.network_id";

// A present, non-empty number; false leaves `value` alone.
bool optional_u32(const base::config_store_t& store, const char* key, uint32_t& value) {
    base::string_t text;
    if (!store.get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr) ||
        text.empty())
        return false;
    return base::string_to_u32(text, value);
}

}  // namespace

class discovery_t::watcher_t final : public base::config_watcher_t {
public:
    explicit watcher_t(discovery_t& engine) : engine_(engine) {}
    void on_key_changed(const base::string_t& key, int32_t) override {
        engine_.on_key_changed(key);
    }

private:
    discovery_t& engine_;
};

discovery_t::discovery_t(fiber::fiber_t* owner, const base::clock_source_t* clock)
    : log_("discovery"),
      traffic_("app.discovery"),
      settings_log_("discovery settings"),
      owner_(owner),
      group_(vexnet::address_t::from_ip(
          vexnet::ip_address_t::from_ipv4(vexnet::ipv4_t::from_octets(239, 255, 102, 18)),
          default_port)),
      fragmenter_(max_fragment_payload, clock),
      full_warning_(clock),
      key_warning_(clock) {
    traffic_.set_enabled(false);
}

discovery_t::~discovery_t() {
    if (state_ != state_stopped) {
        const fiber::fiber_ref_t f = fiber_.load();
        if (f && fiber::state(f.get()) != fiber::state_ended)
            stop();
    }
    fiber_.reset();
    socket_.reset();
    unwatch();
}

discovery_t::discovery_t(fiber::fiber_t* owner, base::config_store_t* store,
                         const base::clock_source_t* clock)
    : discovery_t(owner, clock) {
    store_ = store;
    if (!store_)
        return;
    watcher_ = std::make_unique<watcher_t>(*this);
    for (const char* key :
         {key_enabled, key_hidden, key_client_id, key_alias, key_network_id, key_default_behavior})
        (void)store_->watch_keys(key, watcher_.get());
    settings_log_.debug("discovery engine built");
    read_multicast_address();
    read_settings();
    client_id_ = read_client_id();
    own_.network_id = read_text(key_network_id);
    set_network_id(own_.network_id);
    set_hidden(read_flag(key_hidden));
    update_own_peer();
    if (read_flag(key_enabled)) {
        settings_log_.info("discovery is enabled");
        start_request_ = 1;
        try_start();
    } else {
        settings_log_.debug("discovery is disabled");
    }
}

void discovery_t::unwatch() {
    if (store_ && watcher_)
        store_->unwatch_keys(watcher_.get());
    watcher_.reset();
}

base::string_t discovery_t::read_text(const char* key) const {
    base::string_t text;
    if (!store_->get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr))
        settings_log_.explode("%s is held by no configuration layer", key);
    return text;
}

bool discovery_t::read_flag(const char* key) const {
    const base::string_t text = read_text(key);
    bool value = false;
    if (!base::string_to_bool(text, value)) {
        settings_log_.error("%s is not a flag: \"%s\"", key, text.c_str());
        throw base::strconv_exception_t(text, "bool");
    }
    return value;
}

uint32_t discovery_t::read_client_id() {
    const base::string_t text = read_text(key_client_id);
    uint32_t value = 0;
    if (!base::string_to_u32(text, value)) {
        settings_log_.error("%s is not a number: \"%s\"", key_client_id, text.c_str());
        throw base::strconv_exception_t(text, "uint32_t");
    }
    client_id_ = value;
    return value;
}

void discovery_t::read_multicast_address() {
    group_ = vexnet::address_t::from_ip(
        vexnet::ip_address_t::from_ipv4(vexnet::ipv4_t::from_octets(239, 255, 102, 18)),
        default_port);
    base::string_t text;
    if (store_->get_from(base::config_store_t::all_layers, "qx.discovery.multicast_ip", text,
                         nullptr, nullptr)) {
        vexnet::address_t parsed = vexnet::address_t::from_text(text);
        if (parsed.is_valid())
            group_.set_ip(parsed.to_ip());
    }
    // A user who sets the port expects the span to begin there.
    uint32_t port = 0;
    if (optional_u32(*store_, "qx.discovery.multicast_port", port) && port != 0 && port <= 65535) {
        group_.clear_ports();
        (void)group_.add_port(uint16_t(port));
    }
    settings_log_.debug("discovery group %s", group_.to_string().c_str());
}

void discovery_t::read_settings() {
    (void)optional_u32(*store_, "qx.discovery.repeat_interval", repeat_interval_);
    (void)optional_u32(*store_, "qx.discovery.repeat_limit", repeat_limit_);
    (void)optional_u32(*store_, "qx.discovery.buffer_interval", buffer_interval_);
    uint32_t range = 0;
    if (optional_u32(*store_, "qx.discovery.port_range", range) && range <= 65535)
        port_range_ = uint16_t(range);
    uint32_t verbose = 0;
    if (optional_u32(*store_, "qx.discovery.verbose", verbose))
        traffic_.set_enabled(verbose != 0);
    first_port_ = group_.first_port();
    last_port_ = uint16_t(first_port_ + port_range_ - 1);
    settings_log_.info("repeat every %u ms, %u times; changes gathered over %u ms; %u port(s)",
                       repeat_interval_, repeat_limit_, buffer_interval_, port_range_);
}

void discovery_t::try_start() {
    if (!store_)
        return;
    read_client_id();
    bool ready = false;
    if (client_id_ != 0) {
        network_id_ = read_text(key_network_id);
        ready = !network_id_.empty() && connectivity_ == 1 && !key_text_.empty();
    }
    if (ready && start_request_ == 1 && state_ == state_stopped) {
        start();
        return;
    }
    settings_log_.debug("not starting: request %u, connectivity %u, ready %u, state %u",
                        start_request_, connectivity_, ready ? 1u : 0u, state_);
}

void discovery_t::update_own_peer() {
    abook::abook_entry_t entry;
    entry.item.client_id = store_ ? read_client_id() : client_id_;
    entry.item.name = identity_.name;
    if (store_)
        alias_ = read_text(key_alias);
    entry.item.alias = alias_;
    entry.data = identity_.picture;
    entry.word2 = abook::discovery_os_linux;
    entry.text1 = vexnet::host_name();
    entry.text2 = base::product_prefix();
    settings_log_.debug("own record: %s", abook::discovery_peer_to_string(entry).c_str());
    if (abook::discovery_peer_equal(entry, own_.entry))
        return;
    own_.entry = entry;
    if (state_ == state_running)
        announce(false);
}

void discovery_t::set_hidden(bool hidden) {
    own_.set_hidden(hidden);
    if (state_ == state_running)
        announce(false);
}

void discovery_t::request_start() {
    start_request_ = 1;
    try_start();
}

void discovery_t::request_stop() {
    start_request_ = 0;
    stop();
}

void discovery_t::set_connectivity(bool connected) {
    const uint8_t value = connected ? 1 : 0;
    settings_log_.debug("connectivity %u", value);
    if (value == connectivity_)
        return;
    connectivity_ = value;
    if (state_ == state_stopped && value == 1 && store_ && read_flag(key_enabled)) {
        settings_log_.info("connectivity is back: trying to start");
        try_start();
    } else if (state_ != state_stopped && value == 0) {
        settings_log_.info("connectivity lost: discovery stops");
        stop();
    }
}

void discovery_t::set_identity(const identity_t& identity) {
    const bool same_picture = identity.picture.size() == identity_.picture.size() &&
                              (identity.picture.size() == 0 ||
                               std::memcmp(identity.picture.data(), identity_.picture.data(),
                                           identity.picture.size()) == 0);
    if (identity.name.equals(identity_.name) && same_picture)
        return;
    identity_ = identity;
    update_own_peer();
    try_start();
}

void discovery_t::on_key_changed(const base::string_t& key) {
    if (key.equals(key_enabled) || key.equals(key_default_behavior)) {
        if (read_flag(key_enabled)) {
            start_request_ = 1;
            try_start();
        } else {
            start_request_ = 0;
            stop();
        }
    } else if (key.equals(key_hidden)) {
        set_hidden(read_flag(key_hidden));
    } else if (key.equals(key_client_id)) {
        if (read_client_id() == 0)
            return;
        update_own_peer();
        try_start();
    } else if (key.equals(key_alias)) {
        update_own_peer();
    } else if (key.equals(key_network_id)) {
        own_.network_id = read_text(key_network_id);
        set_network_id(own_.network_id);
        update_own_peer();
        try_start();
    }
}

}  // namespace discovery
