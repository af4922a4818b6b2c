// frontend/session/tunnel_seam.h: the tunnel rules the session page's
// tunnel dialog hands on (tcp_tunnel_set_t of session_window.h) are the
// tunnel subsystem's own lists and script settings; the page sees them
// only as opaque pointers.
#pragma once

#include "frontend/session/session_window.h"
#include "session/tunnel/tcp_tunnel_rules.h"
#include "session/tunnel/tcp_tunnel_script.h"

namespace session {

class tcp_tunnel_rules_t final : public tunnel::tcp_tunnel_rules_t {
public:
    using tunnel::tcp_tunnel_rules_t::tcp_tunnel_rules_t;
    // The lists a dialog edited, handed on as the page's type.
    explicit tcp_tunnel_rules_t(const tunnel::tcp_tunnel_rules_t& rules)
        : tunnel::tcp_tunnel_rules_t(rules) {}
};

class tcp_tunnel_script_t final : public tunnel::tcp_tunnel_script_t {
public:
    using tunnel::tcp_tunnel_script_t::tcp_tunnel_script_t;
    explicit tcp_tunnel_script_t(const tunnel::tcp_tunnel_script_t& script)
        : tunnel::tcp_tunnel_script_t(script) {}
};

// Both rule lists and the script settings of a peer (`alias` empty: by
// client ID alone) as the store holds them.
tcp_tunnel_set_t load_tcp_tunnels(const base::config_store_t& store, uint32_t client_id,
                                  const base::string_t& alias);

}  // namespace session
