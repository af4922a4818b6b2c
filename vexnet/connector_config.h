// vexnet/connector_config.h: what the relay connector takes from its
// settings and from the relay: the connection methods, the relay targets,
// the proxy settings and password, and its two reconnect back-offs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/time/backoff.h"
#include "vexnet/conn_method.h"
#include "vexnet/relay_wire.h"

namespace base {
class config_store_t;
class logger_t;
}  // namespace base

namespace vexnet {

class address_t;

// The two back-offs: `first` times the wait after a round in which every
// attempt failed, `second` the wait after a relay refusal or a link that
// ended soon after it was set up. Starts with the long set.
class connector_backoffs_t {
public:
    connector_backoffs_t();

    // Switches both back-offs to the short (true) or long set and resets
    // them to their first delay, logged at info. An unchanged value does
    // nothing and returns false.
    bool set_short(bool on);
    bool is_short() const { return short_; }
    void reset();

    base::backoff_t first;
    base::backoff_t second;

private:
    void apply();
    bool short_ = false;
};

// One method per ';'-separated entry "kind:port", in order. Unknown kinds
// and port texts that do not convert are logged and skipped.
std::vector<std::unique_ptr<conn_method_t>> parse_conn_methods(const base::string_t& text,
                                                               const base::logger_t& logger);

// A host-name or IP address with its ports as a target named `name`;
// false for any other kind, no ports, or a host that is neither a host
// name nor an IP literal (it would reach a CONNECT line or Host header).
bool target_from_address(const address_t& address, const base::string_t& name, relay_target_t& out);

// Appends the targets of a ';'-separated list of address texts; entries
// that do not parse are logged (by position, not text) and skipped.
void parse_relay_targets(const base::string_t& text, std::vector<relay_target_t>& out,
                         const base::logger_t& logger);

// One target per host of the groups (named after its group); hosts that
// are unsafe or have no ports are logged and skipped.
std::vector<relay_target_t> targets_from_groups(const std::vector<relay_group_t>& groups,
                                                const base::logger_t& logger);

// The stored proxy password: lower-case hex of the UTF-8 bytes and a
// trailing zero byte, which is dropped. Temporaries are wiped; text that
// is no hex gives an empty password.
base::shared_buffer_t decode_proxy_password(const base::string_t& hex);

// Tests only: `hook` sees each temporary of decode_proxy_password right
// after it was wiped, before its memory is released; null removes it.
// Not synchronised: set it while no password is decoded.
using wipe_hook_t = void (*)(const uint8_t* bytes, uint32_t size);
void set_password_wipe_hook(wipe_hook_t hook);

// The settings the connector reads at once, with the store's values; a
// value that does not convert is logged and the built-in meaning kept.
struct connector_settings_t {
    enum proxy_mode_t : uint32_t { proxy_none = 0, proxy_automatic = 1, proxy_manual = 2 };

    // A key the store lacks ends the process, like every strict read.
    void read(const base::config_store_t& store);

    base::string_t boot_addrs;
    base::string_t last_relay;
    base::string_t conn_methods;
    uint32_t proxy_mode = proxy_automatic;
    uint32_t proxy_type = 0;  // 0 "https", 1 "socks"
    bool proxy_mandatory = false;
    uint32_t min_search_interval = 60000;
    base::string_t proxy_addr;
    uint16_t proxy_port = 0;  // above 65535 counts as unset
    bool proxy_auth = false;
    base::string_t proxy_user;
    base::string_t proxy_pass;  // hex, see decode_proxy_password
    base::string_t proxy_pass_plain;

    // The manual proxy of the configured type; unset in other modes.
    proxy_info_t manual_proxy() const;
    // Empty for a SOCKS proxy or without auth; else the user and the plain
    // password, else the decoded stored one.
    proxy_credentials_t credentials() const;
    ~connector_settings_t();  // wipes the password texts
};

}  // namespace vexnet
