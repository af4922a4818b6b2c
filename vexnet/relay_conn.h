// vexnet/relay_conn.h: the service's one main connection to a relay. Its
// fiber "main_relay_conn" drives the relay connector until a link exists,
// takes over the link, publishes who the client is and how the link
// stands in the configuration, serves the link until it ends and starts
// again.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "base/string.h"
#include "fiber/msg.h"
#include "vexnet/connector_state.h"
#include "vexnet/relay_connector.h"
#include "vexnet/relay_link.h"

namespace base {
class config_store_t;
}

namespace vexnet {

class address_t;
class buffered_stream_t;
class peer_info_t;
class proxy_finder_t;
class relay_pkt_02_t;

// Told of the connectivity the network monitor sees (0 none, 1 changing,
// 2 local, 3 global), on the monitor's thread.
class connectivity_listener_t {
public:
    virtual ~connectivity_listener_t();
    virtual void on_connectivity(int32_t value) = 0;
};

class relay_conn_t : public relay_link_t, public connectivity_listener_t {
public:
    // The configuration scope the connection publishes into.
    static constexpr int32_t state_layer = 6;
    enum relay_state_t : uint32_t { offline = 0, connecting = 1, online = 2, failed = 3 };
    // How long a blocking relay request waits for its answer.
    static constexpr uint32_t default_request_timeout_ms = 57500;

    // `store` and `finder` are borrowed and must outlive the connection;
    // the texts go to the connector's hello.
    relay_conn_t(connection_mgr_t* manager, base::config_store_t& store,
                 const tls_context_ref_t& tls_context, proxy_finder_t& finder,
                 const base::string_t& hello_text, const base::string_t& peer_text);
    ~relay_conn_t() override;

    // Spawns "main_relay_conn" on the current fiber's scheduler unless a
    // fiber is held.
    void start() override;
    // Relay links carry no port bytes of their own.
    void send_blob(uint16_t own_port, uint16_t peer_port,
                   const base::shared_buffer_t& bytes) override;

    // Abandons the current link or attempt and connects again.
    void request_reconnect();
    [[nodiscard]] bool set_short_timeouts(bool on) { return connector_.set_short_timeouts(on); }

    // The calling fiber gets connect_state_changed_msg_t now and at every
    // state change (once per registration).
    void watch_connect_state();
    void unwatch_connect_state();
    connector_state_t connector_state() const { return connector_.state(); }
    relay_connector_t& connector() { return connector_; }

    uint32_t relay_state() const { return relay_state_; }
    uint32_t relay_type() const { return relay_type_; }
    bool relay_type_is_1() const { return relay_type_ == 1; }
    uint32_t client_id() const { return client_id_; }
    const base::string_t& alias() const { return alias_; }
    uint64_t current_version() const { return current_version_; }

    // Asks the relay about the peer at `address` (an alias or a client
    // ID): on success `peer` becomes the relay's record of it; on failure
    // it is left alone. Other address kinds fail with
    // result_invalid_address and send nothing. `for_connect` says the
    // caller means to connect to the peer.
    [[nodiscard]] result_t lookup_peer(const address_t& address, peer_info_t& peer,
                                       const base::shared_buffer_t& attachment, bool for_connect);
    // The same look-up without waiting (never for a connect): the request
    // id, whose answer arrives as request_success_msg_t or
    // request_error_msg_t; 0 and nothing sent for other address kinds.
    uint32_t lookup_peer_async(const address_t& address, const base::shared_buffer_t& attachment);
    // Asks the relay for `alias`: the answer's result, and on success the
    // alias the relay assigned in `assigned` (already published as
    // qx.vexnet.alias by then).
    [[nodiscard]] result_t register_alias(const base::string_t& alias, base::string_t& assigned);
    // The same without waiting: the request id.
    uint32_t register_alias_async(const base::string_t& alias);
    // Whether each client of `client_ids` is online at the relay: on
    // success `states` is replaced by one byte per ID, in order.
    [[nodiscard]] result_t query_online_states(const std::vector<uint32_t>& client_ids,
                                               std::vector<uint8_t>& states);
    // The relay's text value called `name` (such as "discovery.key") into
    // `text`; a value of another kind leaves `text` alone.
    [[nodiscard]] result_t query_named_value(const base::string_t& name, base::string_t& text);
    // Whether qx.features.woa is on (off when unset or unreadable).
    bool woa_enabled() const;
    // The woa requests: the relay's result, or result_not_supported with
    // nothing sent while qx.features.woa is off.
    [[nodiscard]] result_t woa_wake_peer(uint32_t client_id);
    [[nodiscard]] result_t woa_devices_request();
    [[nodiscard]] result_t woa_report_device(const std::array<uint8_t, 16>& device,
                                             const std::vector<std::array<uint8_t, 6>>& macs);
    // The relay's stored value under `key`: read into `text` (on success
    // only), or replaced by `text`.
    [[nodiscard]] result_t request_23_get(uint64_t key, const base::shared_buffer_t& attachment,
                                          base::string_t& text);
    [[nodiscard]] result_t request_23_set(uint64_t key, const base::string_t& text,
                                          const base::shared_buffer_t& attachment);
    // Tests shorten the wait of blocking requests.
    void set_request_timeout(uint32_t ms) { request_timeout_ms_ = ms; }

    // From the network monitor's thread: a rise to global connectivity
    // makes the fiber connect again at once.
    void on_connectivity(int32_t value) override;

    // Asked about every message that reaches the fiber while it connects.
    result_t connect_filter(const fiber::msg_ref_t& message);
    // The connector's state callback, on the fiber.
    void on_connector_state(const connector_state_t& state);
    void set_relay_type(uint32_t type);

protected:
    void on_connected(conn_sender_t* channel) override;
    void on_disconnected(result_t result, bool final) override;

private:
    void run();
    // Takes over the relay's welcome: identity, type, version, network.
    void apply_welcome(const relay_pkt_02_t& welcome);
    // The link's messages until it ends: the reason; `quit` set when the
    // fiber is told to end.
    result_t serve(conn_sender_t& channel, buffered_stream_t& stream, bool& quit);
    // A blocking request that accepts only answers of type `answer_code`:
    // the request's failure, result_protocol_error for another answer
    // (dropped), else the answer's result with the answer in `answer`.
    result_t request_answer(const prot::packet_ref_t& packet, uint8_t answer_code,
                            const base::shared_buffer_t& attachment, uint32_t timeout_ms,
                            prot::packet_ref_t& answer);
    void set_relay_state(uint32_t state);
    // The relay gave this client a new alias: published and told.
    void take_alias(const base::string_t& alias);
    void write(const char* key, const base::string_t& text);
    void notify_user_data(uint32_t id, const base::string_t& name);

    base::logger_t logger_;
    base::config_store_t& store_;
    relay_connector_t connector_;
    std::vector<fiber::fiber_t*> state_watchers_;
    uint32_t relay_state_ = offline;
    uint32_t relay_type_ = 0;
    result_t fatal_result_;
    uint32_t client_id_ = 0;
    base::string_t alias_;
    uint64_t current_version_ = 0;
    std::mutex connectivity_lock_;
    int32_t connectivity_ = 0;
    uint32_t request_timeout_ms_ = default_request_timeout_ms;
};

}  // namespace vexnet
