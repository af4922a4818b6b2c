// vexnet/relay_link.h: the base of the connections to a relay: what the
// relay told about this client and the link, the relay packets every
// relay link takes before the connection base sees them, and the tunnel
// offers (0x0a) it keeps until a virtual socket answers them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "vexnet/address.h"
#include "vexnet/client_conn.h"
#include "vexnet/conn_attr.h"
#include "vexnet/endpoint.h"
#include "vexnet/tls_context.h"

namespace vexnet {

class relay_link_t : public client_conn_t {
public:
    // Offers kept unanswered at most; more are refused at once.
    static constexpr size_t max_offers = 64;

    // A tunnel request the relay announced (0x0a), kept under its attempt.
    struct offer_t {
        uint32_t attempt_id = 0;
        uint32_t client_id = 0;  // the requester
        uint16_t peer_port = 0;  // the requester's virtual port
        conn_attr_t attr;
        uint64_t token = 0;
        conn_opts_t opts;
        std::vector<ip_endpoint_t> candidates;
        base::shared_buffer_t payload;
    };

    relay_link_t(connection_mgr_t* manager, const tls_context_ref_t& tls_context);
    ~relay_link_t() override;

    tls_context_ref_t tls_context() const;
    const base::string_t& relay_name() const { return relay_name_; }
    // The text that names the relay server in look-ups (its group name).
    const base::string_t& server_text() const { return relay_name_; }
    const address_t& public_address() const { return public_address_; }
    uint16_t protocol_version() const { return protocol_version_; }

    // The offer stored under `attempt_id`, null when none; take removes it.
    const offer_t* find_offer(uint32_t attempt_id) const;
    bool take_offer(uint32_t attempt_id, offer_t& out);
    size_t offer_count() const { return offers_.size(); }
    // Drops the offer and answers it with 0x0b carrying `result`.
    void refuse_offer(uint32_t attempt_id, result_t result);

protected:
    // Answers to tunnel requests (0x09) complete their request; tunnel
    // offers (0x0a) go to the manager's default acceptor, port ends (0x0e)
    // to the port's owner.
    bool dispatch(const fiber::msg_ref_t& message) override;

    void set_relay_name(const base::string_t& name) { relay_name_ = name; }
    void set_public_address(const address_t& address);
    void set_protocol_version(uint16_t version) { protocol_version_ = version; }

private:
    base::logger_t link_logger_;
    mutable base::spinlock_t tls_lock_;
    tls_context_ref_t tls_context_;
    address_t public_address_;
    base::string_t relay_name_;
    uint16_t protocol_version_ = 0;
    std::vector<offer_t> offers_;
};

}  // namespace vexnet
