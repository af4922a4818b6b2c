// service/handoff/device_identity.h: the identity the network's servers issue to
// this installation, kept in the cache item "device-id", and the decisions
// around it: validate when the identity fields are unchanged, request a
// new one when they changed or nothing is stored, re-validate at the
// interval the server names (at least a minute), retry failures with
// back-off. The relay
// exchange and the cache item are seams, so the decisions run in any
// fiber; the service's component wires them to its relay connection and
// cache service.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "quiver/msg_publisher.h"

namespace base {
class config_store_t;
struct version_t;
}  // namespace base

namespace fiber {
class backoff_timer_t;
}
namespace vexnet {
class relay_conn_t;
}

namespace service {

// The content of the cache item "device-id": u8 marker, the id as a
// sized string, the token as a sized byte block; big-endian.
struct stored_identity_t {
    uint8_t marker = 0;
    base::string_t id;
    base::shared_buffer_t token;

    base::shared_buffer_t serialise() const;
    // False for an empty item or one that runs out of bytes (lengths are
    // checked before anything is copied); the record is then cleared.
    [[nodiscard]] bool parse(const base::shared_buffer_t& item);
    // At most the first 6 characters and "...": the id proves nothing
    // alone, but logs never carry it whole.
    base::string_t id_for_log() const;
};

// Keys in byte order; "installation-id", "system-id" and "os" are hashed.
using identity_fields_t = std::map<std::string, std::string>;
using identity_hash_fn_t = uint32_t (*)(const void* data, size_t length, uint32_t seed);

// Fills `out` and returns XXH32 (seed 19) over key and value bytes of the
// hashed entries in key order; 0 is returned as 1. "commit" and "version"
// are added after hashing. `hash` replaces XXH32 (tests).
uint32_t collect_identity_fields(identity_fields_t& out, const base::string_t& installation_id,
                                 const base::version_t& version, identity_hash_fn_t hash = nullptr);

// One exchange with the server: kind 0 asks for a new identity with the
// fields, kind 1 validates the marker and token.
struct identity_request_t {
    static constexpr uint8_t kind_new = 0;
    static constexpr uint8_t kind_validate = 1;
    uint8_t kind = kind_new;
    identity_fields_t fields;
    uint8_t marker = 0;
    base::shared_buffer_t token;
};

struct identity_reply_t {
    result_t result;  // of the exchange: time-out, closed, protocol error...
    uint8_t kind = 0;
    uint8_t marker = 0;
    base::string_t id;
    base::shared_buffer_t token;
    bool valid = false;
    uint32_t interval_ms = 0;
};

// The relay request and its reply (waits in the calling fiber).
class identity_exchange_t {
public:
    virtual ~identity_exchange_t();
    virtual identity_reply_t exchange(const identity_request_t& request) = 0;
};

// The cache item "device-id". A null cache is an unavailable cache
// service.
class identity_cache_t {
public:
    virtual ~identity_cache_t();
    [[nodiscard]] virtual bool read(base::shared_buffer_t& out) = 0;
    [[nodiscard]] virtual bool write(const base::shared_buffer_t& item) = 0;
};

// Posted to the component's own fiber.
class validate_msg_t : public fiber::msg_impl_t<validate_msg_t> {
public:
    static constexpr const char* class_name = "validate_msg_t";
};
class request_new_msg_t : public fiber::msg_impl_t<request_new_msg_t, fiber::base_msg_t<bool>> {
public:
    static constexpr const char* class_name = "request_new_msg_t";
    using msg_impl_t::msg_impl_t;  // value: reset
};

// Lives in one fiber: construct, call bind() there, then hand it every
// message of the fiber (handle returns false for messages not its own).
class device_identity_t {
public:
    static constexpr const char* hash_key = "qx.vexnet.did.hash";
    static constexpr int32_t hash_layer = 6;

    // All borrowed for the object's life; `cache` may be null.
    device_identity_t(base::config_store_t& config, identity_exchange_t& exchange,
                      identity_cache_t* cache, const base::string_t& installation_id,
                      const base::version_t& version);
    ~device_identity_t();

    // Binds the timers to the current fiber and computes the hash.
    void bind(identity_hash_fn_t hash = nullptr);
    void stop();

    // The relay connection came up (each reconnection as well).
    void on_connect();
    [[nodiscard]] bool handle(fiber::msg_t& message);

    uint32_t identity_hash() const { return identity_hash_; }
    const fiber::backoff_timer_t& validate_retry_timer() const { return *validate_retry_; }
    const fiber::backoff_timer_t& request_retry_timer() const { return *request_retry_; }
    const fiber::backoff_timer_t& revalidate_timer() const { return *revalidate_; }

private:
    void on_validate();
    void on_request_new(bool reset);
    uint32_t stored_hash() const;
    void write_hash(uint32_t value);
    bool read_stored(stored_identity_t& out);
    void post_self(fiber::msg_t* message);

    base::logger_t log_;
    base::config_store_t& config_;
    identity_exchange_t& exchange_;
    identity_cache_t* cache_;
    base::string_t installation_id_;
    const base::version_t& version_;
    identity_hash_fn_t hash_fn_ = nullptr;
    std::unique_ptr<fiber::backoff_timer_t> validate_retry_;
    std::unique_ptr<fiber::backoff_timer_t> request_retry_;
    std::unique_ptr<fiber::backoff_timer_t> revalidate_;
    uint32_t identity_hash_ = 0;
};

// The exchange over the main relay connection: 0x4e (kind, the custom
// client flag and ID, the fields or the marker and token), waiting up to
// 57500 ms for its 0x4f (which identity_answer_filter_t must decode on the
// connection). An answer of another class is result_protocol_error.
class relay_identity_exchange_t : public identity_exchange_t {
public:
    static constexpr uint32_t wait_ms = 57500;
    // `relay` is held for the object's life; `custom_client_id` empty for
    // a plain installation.
    relay_identity_exchange_t(vexnet::relay_conn_t& relay, base::string_t custom_client_id);
    ~relay_identity_exchange_t() override;
    identity_reply_t exchange(const identity_request_t& request) override;

private:
    base::ref_ptr_t<vexnet::relay_conn_t> relay_;
    base::string_t custom_client_id_;
};

// The item "device-id" of the global cache service, looked up at each use;
// without the service, reads and writes fail.
class cache_item_t : public identity_cache_t {
public:
    static constexpr const char* name = "device-id";
    [[nodiscard]] bool read(base::shared_buffer_t& out) override;
    [[nodiscard]] bool write(const base::shared_buffer_t& item) override;
};

// The service's component "device_id". It is started with the other
// components, before the network side exists: the main fiber hands it the
// main relay connection and the installation's ID once both are there
// (attach), and from then on its fiber validates or requests the identity
// at every connect of that connection.
class device_identity_publisher_t : public quiver::msg_publisher_t {
public:
    // `store` borrowed for the component's life (null: nothing is
    // attached); `custom_client_id` empty for a plain installation.
    device_identity_publisher_t(base::config_store_t* store, base::string_t custom_client_id,
                                const base::version_t& version);
    ~device_identity_publisher_t() override;

    // After start, from the owner's fiber: the component's fiber takes it
    // over (a second attach is ignored).
    void attach(vexnet::relay_conn_t* relay, const base::string_t& installation_id);
    // The decisions, once attached (tests); on the component's fiber.
    const device_identity_t* identity() const;

protected:
    void on_stop() override;
    void on_message(const fiber::msg_ref_t& message) override;

private:
    struct wired_t;
    void wire(vexnet::relay_conn_t* relay, const base::string_t& installation_id);

    base::config_store_t* store_;
    base::string_t custom_client_id_;
    const base::version_t& version_;
    std::unique_ptr<wired_t> wired_;
};

}  // namespace service
