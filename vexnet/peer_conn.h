// vexnet/peer_conn.h: connections that run straight to another client and
// carry its virtual ports: the common base with the port handshake (open
// 0x08, answer 0x09, close 0x0d), the direct connection to an endpoint,
// and the managed connection that takes over from a relay tunnel.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "vexnet/address.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/client_conn.h"
#include "vexnet/deadline.h"
#include "vexnet/direct_setup.h"
#include "vexnet/endpoint.h"
#include "vexnet/tls_context.h"

namespace vexnet {

class relay_pkt_08_t;

// The opening exchange of a peer link, on the channel's fiber before it
// reads in connected mode. The offering side sends its version range and
// learns the peer's flags and the chosen version; the answering side
// picks a version inside both ranges and answers with its flags and
// texts.
// The flag that marks a link meant for a managed connection.
constexpr uint16_t hello_flag_managed = 2;
// The one version of the exchange this system offers and accepts.
constexpr uint16_t hello_version = 1;
[[nodiscard]] result_t offer_hello(buffered_stream_t& stream, uint16_t min, uint16_t max,
                                   const deadline_t& deadline, uint16_t& peer_flags,
                                   uint16_t& chosen);
[[nodiscard]] result_t answer_hello(buffered_stream_t& stream, uint16_t flags, uint16_t min,
                                    uint16_t max, const base::string_t& client_source,
                                    const base::string_t& text, const deadline_t& deadline,
                                    uint16_t& chosen);

class peer_conn_t : public client_conn_t {
public:
    // How long an open waits for the peer's answer.
    static constexpr uint32_t open_timeout_ms = 57500;
    // Open requests kept unanswered at most; more are refused at once.
    static constexpr size_t max_pending_opens = 64;

    explicit peer_conn_t(connection_mgr_t* manager);
    ~peer_conn_t() override;

    // Sends the record with the peer's port as stream id.
    void send_blob(uint16_t own_port, uint16_t peer_port,
                   const base::shared_buffer_t& bytes) override;
    // On the socket's fiber: opens `own_port` at the peer; the answer's
    // result, result_protocol_error for another answer, or the request's
    // failure. `peer_port` is set on success.
    [[nodiscard]] result_t open_port(uint16_t own_port, uint16_t& peer_port);
    // Answers the pending open `request_id`: result_invalid_state (and a
    // warning) when there is none.
    [[nodiscard]] result_t accept_port(uint32_t request_id, uint16_t own_port, uint16_t& peer_port);
    void reject_port(uint32_t request_id, result_t result);
    // 0x0d carrying `port` (the peer's port).
    void send_port_close(uint16_t port);
    // The SHA-1 of the peer's certificate; empty before the link.
    virtual base::shared_buffer_t fingerprint() const = 0;
    size_t pending_open_count() const { return pending_opens_.size(); }
    // Tests shorten the open wait.
    void set_open_timeout(uint32_t ms) { open_timeout_ms_ = ms; }

protected:
    bool dispatch(const fiber::msg_ref_t& message) override;
    // Serves `stream` on the current fiber until it ends: the close reason.
    result_t serve_link(const buffered_stream_ref_t& stream);

private:
    struct pending_open_t {
        uint32_t request_id;
        base::ref_ptr_t<relay_pkt_08_t> packet;
    };
    bool take_pending(uint32_t request_id, base::ref_ptr_t<relay_pkt_08_t>& packet);

    base::logger_t port_logger_;
    std::vector<pending_open_t> pending_opens_;
    uint32_t open_timeout_ms_ = open_timeout_ms;
};

class direct_client_conn_t : public peer_conn_t {
public:
    static constexpr uint32_t step_timeout_ms = 15000;

    direct_client_conn_t(connection_mgr_t* manager, const tls_context_ref_t& tls_context,
                         const address_t& peer_address, const base::string_t& client_source);
    ~direct_client_conn_t() override;

    // A link the manager accepted from the endpoint; before start.
    void attach_stream(const buffered_stream_ref_t& stream,
                       const base::shared_buffer_t& fingerprint);
    // Spawns "direct_client_conn" unless running.
    void start() override;
    base::shared_buffer_t fingerprint() const override;
    const address_t& peer_address() const { return peer_address_; }

private:
    void run();
    result_t connect();

    base::logger_t logger_;
    tls_context_ref_t tls_context_;
    address_t peer_address_;
    mutable base::spinlock_t stream_lock_;
    buffered_stream_ref_t stream_;
    base::shared_buffer_t peer_fingerprint_;
    base::string_t client_source_;
};

class managed_client_conn_t : public peer_conn_t {
public:
    managed_client_conn_t(connection_mgr_t* manager, const address_t& peer_address, uint8_t flag,
                          const tls_context_ref_t& tls_context,
                          const base::shared_buffer_t& fingerprint,
                          const base::string_t& client_source);
    ~managed_client_conn_t() override;

    // Spawns "managed_client_conn" unless running.
    void start() override;
    // The peer's port and candidates for the outgoing attempts.
    void connect_to(uint16_t peer_port, const std::vector<ip_endpoint_t>& candidates);
    // An incoming link for this peer (already released by its fiber).
    void take_stream(const buffered_stream_ref_t& stream, const base::shared_buffer_t& fingerprint);
    base::shared_buffer_t fingerprint() const override;
    const address_t& peer_address() const { return peer_address_; }
    // The set-up, null once the run ended.
    direct_setup_ref_t connector() const;

private:
    void run();
    result_t establish();
    void drop_connector();

    base::logger_t logger_;
    mutable base::spinlock_t connector_lock_;
    direct_setup_ref_t connector_;
    address_t peer_address_;
    buffered_stream_ref_t stream_;
    base::shared_buffer_t peer_fingerprint_;
};

}  // namespace vexnet
