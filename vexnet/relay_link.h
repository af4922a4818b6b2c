// vexnet/relay_link.h: the base of the connections to a relay: what the
// relay told about this client and the link, and the relay packets every
// relay link takes before the connection base sees them.
#pragma once

#include <cstdint>

#include "base/string.h"
#include "vexnet/address.h"
#include "vexnet/client_conn.h"
#include "vexnet/tls_context.h"

namespace vexnet {

class relay_link_t : public client_conn_t {
public:
    relay_link_t(connection_mgr_t* manager, const tls_context_ref_t& tls_context);
    ~relay_link_t() override;

    tls_context_ref_t tls_context() const;
    const base::string_t& relay_name() const { return relay_name_; }
    const address_t& public_address() const { return public_address_; }
    uint16_t protocol_version() const { return protocol_version_; }

protected:
    // Answers to tunnel requests (0x09) complete their request; direct
    // set-up answers (0x0a) and virtual-connection notices (0x0e) are
    // logged and dropped until a connection manager takes them.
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
};

}  // namespace vexnet
