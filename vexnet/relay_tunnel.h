// vexnet/relay_tunnel.h: the relay road of virtual sockets: opening a
// virtual port at a peer through a relay (0x08 answered by 0x09),
// accepting one the relay announced (0x0a answered by 0x0b), and the
// connection to a further relay server that serves a peer.
#pragma once

#include <cstdint>
#include <vector>

#include "base/config/config_store.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "vexnet/conn_attr.h"
#include "vexnet/endpoint.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_connector.h"
#include "vexnet/relay_link.h"

namespace vexnet {

class client_conn_t;
class relay_pkt_0a_t;
struct relay_group_t;
struct relay_location_t;

// What the other side of a relay set-up agreed to.
struct relay_setup_t {
    uint16_t peer_port = 0;
    conn_attr_t attr;
    uint64_t token = 0;
    conn_opts_t opts;
    std::vector<ip_endpoint_t> candidates;
    // The bytes the other side attached (its answer's or its request's).
    base::shared_buffer_t payload;
};

// Sends 0x08 over `connection` (a relay link) and waits for 0x09: the
// answer's result (the request's failure, result_protocol_error for a
// wrong answer, result_invalid_state for a connection that is no relay
// link); on success `out` holds the peer's side.
[[nodiscard]] result_t connect_over_relay(client_conn_t& connection, uint32_t peer_client_id,
                                          uint16_t own_port,
                                          const std::vector<ip_endpoint_t>& candidates,
                                          conn_attr_t requested,
                                          const base::shared_buffer_t& payload, relay_setup_t& out);
// Answers the offer stored under `token` with 0x0b {attempt, own port,
// candidates} and `payload` attached; the offer is removed. An unknown
// token: warning line and result_invalid_state.
[[nodiscard]] result_t accept_over_relay(client_conn_t& connection, uint32_t token,
                                         uint16_t own_port, const base::shared_buffer_t& payload,
                                         relay_setup_t& out);
// The candidates of the offer stored under `token`; false when unknown.
[[nodiscard]] bool request_candidates(client_conn_t& connection, uint32_t token,
                                      std::vector<ip_endpoint_t>& candidates);
// The local port of the connection's TCP socket, where direct attempts
// punch from; 0 without one, and for a relay link through a proxy.
uint16_t direct_attempt_port(client_conn_t& connection);
// The relay server of a 0x07 relay group: its name and one candidate per
// host and port whose text is an IP literal (kind = host flags).
void fill_relay_location(relay_location_t& location, const relay_group_t& group);

// A connection to a further relay server, through a connector of its own
// aimed at that server only. It serves the relay road as the main relay
// connection does and writes no configuration keys.
class relay_tunnel_conn_t : public relay_link_t {
public:
    relay_tunnel_conn_t(connection_mgr_t* manager, base::config_store_t& store,
                        const tls_context_ref_t& tls_context, const base::string_t& server_text,
                        const base::string_t& custom_client_id,
                        const base::string_t& client_source);
    ~relay_tunnel_conn_t() override;

    void start() override;
    void send_blob(uint16_t own_port, uint16_t peer_port,
                   const base::shared_buffer_t& bytes) override;
    relay_connector_t& connector() { return connector_; }
    const base::string_t& target_text() const { return server_text_; }

private:
    // The configuration as the connector sees it: the one server as its
    // only target, and no writes.
    class tunnel_store_t : public base::config_store_t {
    public:
        tunnel_store_t(base::config_store_t& store, const base::string_t& server_text);
        bool get_from(uint32_t layer, const base::string_t& key, base::string_t& value,
                      uint8_t* locked, void* extra) const override;
        bool set_text(int32_t layer, const base::string_t& key,
                      const base::string_t& text) override;

    private:
        base::config_store_t& store_;
        base::string_t server_text_;
    };

    void run();

    base::logger_t logger_;
    base::string_t server_text_;
    tunnel_store_t store_;
    proxy_finder_t own_finder_;  // without a manager
    relay_connector_t connector_;
};

}  // namespace vexnet
