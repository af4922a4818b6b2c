// quiver/vexnet/vexnet_interfaces.h: what the network RPC service, its
// connections and the network apartments call on each other, as plain
// interfaces.
#pragma once

#include <cstdint>

#include "base/crypto/guid.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/except.h"
#include "quiver/ids.h"
#include "quiver/records.h"

namespace quiver {

// A local client of a connection (a network apartment): what arrives for
// it and how the connection ends.
class i_vexnet_connection_listener_t {
public:
    // A framework message (kind byte first) addressed to this listener,
    // from the connection to `client_id`: all it may speak for.
    virtual void vexnet_connection_receive(uint64_t client_id,
                                           const base::shared_buffer_t& message) = 0;
    virtual void vexnet_connection_rpc_address_logout(const rpc_address_logout_t& record) = 0;
    virtual void vexnet_connection_closed(uint64_t client_id, error_code_t code) = 0;
    // Whether the listener's apartment still exists.
    virtual bool is_alive() const { return true; }

protected:
    ~i_vexnet_connection_listener_t() = default;
};

// A local client of the service (a network apartment): this client's
// online state on vexnet.
class i_vexnet_service_listener_t {
public:
    virtual void vexnet_connected(uint64_t own_client_id) = 0;
    virtual void vexnet_disconnected() = 0;
    // Whether the listener's apartment still exists.
    virtual bool is_alive() const { return true; }

protected:
    ~i_vexnet_service_listener_t() = default;
};

// The service as its connections reach it.
class i_vexnet_service_callback_t {
public:
    virtual void close_requested(uint64_t client_id) = 0;
    virtual void close_withdrawn(uint64_t client_id) = 0;

protected:
    ~i_vexnet_service_callback_t() = default;
};

class i_vexnet_storage_lookup_t {
public:
    // The export of an object published for remote peers; all zero when
    // none is published under that ID.
    virtual rpc_stub_address_t lookup_storage_object(const base::guid_t& object_id) = 0;

protected:
    ~i_vexnet_storage_lookup_t() = default;
};

// How a connection reaches its peer: route kind 0 none, 1 the relay, 2 a
// direct link.
struct vexnet_connection_info_t {
    int32_t route_kind = 0;
    uint8_t route_flag = 0;
    base::string_t peer;
    base::string_t route;
};

}  // namespace quiver
