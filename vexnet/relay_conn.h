// vexnet/relay_conn.h: the service's one main connection to a relay. Its
// fiber "main_relay_conn" drives the relay connector until a link exists,
// takes over the link, publishes who the client is and how the link
// stands in the configuration, reports the machine and its network,
// dispatches the relay's packets until the link ends and starts again.
// The service's components send their relay requests through it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "vexnet/client_stats.h"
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
class relay_pkt_17_t;
class relay_pkt_2e_t;
class relay_pkt_3d_t;
struct config_ref_t;

// Told of the connectivity the network monitor sees (0 none, 1 changing,
// 2 local, 3 global), on the monitor's thread.
class connectivity_listener_t {
public:
    virtual ~connectivity_listener_t();
    virtual void on_connectivity(int32_t value) = 0;
};

// An object of another component that may turn a message of the relay
// fiber into a relay answer (a packet type the connection does not know).
// Owned by the connection once appended; used on the relay fiber.
class packet_filter_t {
public:
    virtual ~packet_filter_t();
    // The answer the message carries, or null when the filter does not
    // take it.
    virtual prot::packet_ref_t translate(conn_sender_t* channel,
                                         const fiber::msg_ref_t& message) = 0;
    // Every new link's channel, and the live one when the filter is added.
    virtual void on_new_link(conn_sender_t* channel) = 0;
};

// What update_check reports of the newest version: the platform kind asked
// for, the version numbers and the relay's 64-bit value.
struct update_version_t {
    uint32_t platform = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    uint64_t value = 0;
};

class relay_conn_t : public relay_link_t, public connectivity_listener_t {
public:
    // The configuration scope the connection publishes into.
    static constexpr int32_t state_layer = 6;
    enum relay_state_t : uint32_t { offline = 0, connecting = 1, online = 2, failed = 3 };
    // How long a blocking relay request waits for its answer.
    static constexpr uint32_t default_request_timeout_ms = 57500;
    // The Wake-on-LAN requests wait less.
    static constexpr uint32_t wol_timeout_ms = 10000;
    // At most this many client IDs go into one Wake-on-LAN request.
    static constexpr size_t max_wol_clients = 25;
    // A woa probe push starts at most this many probes: a relay must not
    // turn its clients into scanners.
    static constexpr size_t max_woa_probes = 64;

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
    // query_named_value into a byte buffer (the service hub's form).
    [[nodiscard]] result_t request_value(const base::string_t& name, base::shared_buffer_t& out);
    // The relay's value number 1 (its clock, a 64-bit value).
    [[nodiscard]] result_t query_value_1(uint64_t& value);
    // A telemetry event, queued without an answer.
    void send_telemetry_event(uint32_t event_class, const base::string_t& text);
    // Requests without waiting whose answers the service forwards: the
    // request id.
    uint32_t request_25_async(const base::shared_buffer_t& attachment);
    uint32_t request_27_async(uint64_t value);
    uint32_t request_2f_async(const base::string_t& text_1, const base::string_t& text_2,
                              uint16_t short_value, uint32_t number_value, uint64_t flags,
                              const base::shared_buffer_t& attachment);
    // Registers this client in the namespace `name` with the
    // qx.vexnet.register.* settings of `store`, or removes the
    // registration when `name` is empty; waits for the relay, whose text
    // goes to `text`.
    [[nodiscard]] result_t register_namespace(const base::string_t& name,
                                              const base::config_store_t& store,
                                              base::string_t& text);
    // The chunked transfer: the info of `name`; an open transfer (with
    // `wait`, no time-out); a chunk without waiting (the request id; the
    // answer comes as request_success_msg_t); the end of a transfer.
    [[nodiscard]] result_t transfer_query(const base::string_t& name, base::shared_buffer_t& info,
                                          uint32_t& total_size, uint32_t& chunk_size);
    [[nodiscard]] result_t transfer_open(const base::string_t& name, uint32_t& transfer_id,
                                         bool wait);
    uint32_t transfer_fetch(uint32_t transfer_id, uint32_t chunk_index);
    [[nodiscard]] result_t transfer_close(uint32_t transfer_id);
    // Wake-on-LAN through the relay, 10000 ms each: MAC addresses (kind
    // 1); client IDs (kind 3: moved out of `client_ids`, zeros dropped, at
    // most 25); a value (kind 4) or a byte (kind 8).
    [[nodiscard]] result_t wol_request(const std::vector<std::array<uint8_t, 6>>& macs);
    [[nodiscard]] result_t wol_request(std::vector<uint32_t>& client_ids);
    [[nodiscard]] result_t wol_request_value(uint32_t value);
    [[nodiscard]] result_t wol_request_byte(uint8_t value);
    // A packet of the service protocol to the client `target`.
    [[nodiscard]] result_t send_client_notification(uint32_t target, uint32_t packet_type,
                                                    const base::shared_buffer_t& data);
    // Whether a newer version exists for `platform`: on success the
    // relay's text and version.
    [[nodiscard]] result_t update_check(const base::string_t& query, uint32_t platform,
                                        base::string_t& text, update_version_t& version);
    // The remote client configuration: on success the answer itself.
    [[nodiscard]] result_t fetch_remote_config(base::ref_ptr_t<relay_pkt_3d_t>& answer,
                                               const std::vector<config_ref_t>& known,
                                               const base::shared_buffer_t& attachment,
                                               const base::string_t& custom_client_id);
    // Sends a blocking request and accepts only answers of class A: the
    // request's failure, result_protocol_error for another answer (out
    // untouched), else the answer's own result with the answer in `out`.
    template <typename A>
    [[nodiscard]] result_t request_typed(const prot::packet_ref_t& packet, base::ref_ptr_t<A>& out,
                                         const base::shared_buffer_t& attachment,
                                         uint32_t timeout_ms);
    // Tests shorten the wait of blocking requests.
    void set_request_timeout(uint32_t ms) { request_timeout_ms_ = ms; }

    // The machine's statistics, kept and sent whenever online and changed
    // (compared by their SHA-1 with qx.vexnet.client_stats_hash).
    void send_client_stats(const client_stats_t& stats);
    // The network fingerprint, sent when its hash differs from
    // qx.vexnet.network_hash.
    void send_network_fingerprint();
    // Tests read the /proc tables of the fingerprint from elsewhere.
    void set_fingerprint_root(const base::string_t& root) { fingerprint_root_ = root; }

    // Receivers of the relay's pushes (null: pushes dropped). Any fiber.
    void set_wol_fiber(fiber::fiber_t* f) { wol_fiber_.assign(f); }
    void set_motd_fiber(fiber::fiber_t* f) { motd_fiber_.assign(f); }
    void set_notification_fiber(fiber::fiber_t* f) { notification_fiber_.assign(f); }
    void set_notification_receiver(fiber::fiber_t* f) { set_notification_fiber(f); }
    void set_motd_receiver(fiber::fiber_t* f) { set_motd_fiber(f); }
    fiber::fiber_ref_t motd_receiver() const { return motd_fiber_.load(); }

    // Server notifications of `kind` (any inner packet) to `f`; the _2
    // forms take kind 2 notifications built around packets of type code
    // `sub_kind` only. Each entry delivers, duplicates too.
    void subscribe_notifications(fiber::fiber_t* f, uint32_t kind);
    void subscribe_notifications_2(fiber::fiber_t* f, uint8_t sub_kind);
    // Removes every entry of `f` with `kind` and sub-kind 0 (or kind 2 and
    // `sub_kind`).
    void unsubscribe_notifications(fiber::fiber_t* f, uint32_t kind);
    void unsubscribe_notifications_2(fiber::fiber_t* f, uint8_t sub_kind);
    // Posts server_notification_msg_t to every matching subscriber.
    void deliver_notification(const base::ref_ptr_t<relay_pkt_2e_t>& notification);
    // Appends `filter` (taken over) and tells the relay fiber, which
    // hands it the live link. On the service's scheduler thread.
    void add_packet_filter(std::unique_ptr<packet_filter_t> filter);
    // The first filter's answer to `message`; null when none takes it.
    prot::packet_ref_t offer_to_data_handlers(const fiber::msg_ref_t& message);

    // Without the NetworkManager monitor (tests; machines without a bus
    // need not: the monitor only retries there).
    void set_network_monitor(bool on) { network_monitor_on_ = on; }

    // From the network monitor's thread: a rise to global connectivity
    // makes the fiber connect again at once.
    void on_connectivity(int32_t value) override;

    // Asked about every message that reaches the fiber while it connects.
    result_t connect_filter(const fiber::msg_ref_t& message);
    // The connector's state callback, on the fiber.
    void on_connector_state(const connector_state_t& state);
    void set_relay_type(uint32_t type);

    // One message of the online loop, as the fiber handles it on the live
    // link `channel`: false when it ends the link (`end` says why, `quit`
    // whether the fiber ends too). The fiber's own loop calls it; tests
    // and the fuzzer drive it directly.
    bool dispatch_online(const fiber::msg_ref_t& m, conn_sender_t& channel, result_t& end,
                         bool& quit);

    // The fiber body of one woa probe (0x17 kind 1), on a child fiber.
    void woa_probe(uint32_t ipv4, const std::array<uint8_t, 16>& device);
    // Tests shorten the probes and aim them at another UDP port.
    void set_woa_probe_timing(uint32_t give_up_ms, uint32_t resend_ms, uint16_t port) {
        woa_probe_timing_ = {give_up_ms, resend_ms, port};
    }

protected:
    void on_connected(conn_sender_t* channel) override;
    void on_disconnected(result_t result, bool final) override;

private:
    void run();
    // Takes over the relay's welcome: identity, type, version, network.
    void apply_welcome(const relay_pkt_02_t& welcome);
    // The link's messages until it ends: the reason; `quit` set when the
    // fiber is told to end.
    result_t serve(conn_sender_t& channel, bool& quit);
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
    // An answer with request id 0 becomes a kind-2 notification.
    void complete_or_notify(const prot::packet_ref_t& packet);
    void on_woa_push(const relay_pkt_17_t& push);
    base::string_t read_text(const char* key) const;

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

    struct subscriber_t {
        fiber::fiber_ref_t fiber;
        uint32_t kind;
        uint8_t sub_kind;
    };
    std::recursive_mutex notification_lock_;
    std::vector<subscriber_t> notification_subscribers_;
    base::locked_ref_ptr_t<fiber::fiber_t> wol_fiber_;
    base::locked_ref_ptr_t<fiber::fiber_t> motd_fiber_;
    base::locked_ref_ptr_t<fiber::fiber_t> notification_fiber_;
    std::vector<std::unique_ptr<packet_filter_t>> data_handlers_;
    client_stats_t client_stats_;
    base::string_t pending_network_hash_;
    base::string_t fingerprint_root_;
    bool network_monitor_on_ = true;
    struct probe_timing_t {
        uint32_t give_up_ms = 10000;
        uint32_t resend_ms = 2250;
        uint16_t port = 667;
    } woa_probe_timing_;
};

// Sends the answer to a relay's own request `request_id` on the main relay
// connection: packet type `type_code`, revision 0, the u32 request id, then
// `body`. Queued until the link is up; result_closed on a closed
// connection.
[[nodiscard]] result_t relay_conn_send_answer(relay_conn_t& conn, uint32_t request_id,
                                              uint8_t type_code, const base::shared_buffer_t& body);

}  // namespace vexnet
