// vexnet/conn_method.h: the ways of reaching a relay address (straight
// over TCP, through an HTTP CONNECT proxy, through a SOCKS5 proxy): each
// attempt builds the stack TCP, proxy tunnel, TLS, framed stream, then
// has the relay hello run over it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/deadline.h"
#include "vexnet/ip_address.h"
#include "vexnet/proxy_info.h"

namespace vexnet {

class conn_method_t;
class tls_context_t;

// One relay address to try.
struct relay_target_t {
    base::string_t name;
    base::string_t host;
    ip_address_t v4{ip_v4};  // unspecified when absent
    ip_address_t v6{ip_v6};
    std::vector<uint16_t> ports;  // no 0, no duplicates, in insertion order

    void add_port(uint16_t port);
    bool has_port(uint16_t port) const;
    bool usable() const { return !host.empty() && !ports.empty(); }
    bool has_address() const { return !v4.is_unspecified() || !v6.is_unspecified(); }
    // The host, else the IPv4 text, else the IPv6 text, else "".
    base::string_t text() const;
    // resolve_host into v4 / v6: result_invalid_state without host,
    // vexnet_no_dns_entry when nothing was found (the addresses stay).
    [[nodiscard]] result_t resolve();
};

// What the relay connector offers the attempts.
class conn_method_ctx_t {
public:
    virtual ~conn_method_ctx_t();
    // Stages: 1 resolving, 2 TCP connect (direct), 3 TCP connect to the
    // proxy, 4 proxy connected, 5 before TLS, 6 before the hello, 7 done.
    virtual void report_progress(uint32_t stage, const base::string_t& text) = 0;
    virtual bool proxy_mandatory() const = 0;
    virtual bool short_timeouts() const = 0;
    virtual proxy_info_t proxy_for_connect() = 0;
    virtual proxy_info_t proxy_for_socks() = 0;
    virtual proxy_credentials_t proxy_credentials() = 0;
    virtual void report_proxy(const proxy_info_t& proxy, const char* scheme_name) = 0;
    virtual void report_tls_cipher(const base::string_t& description) = 0;
    virtual const tls_context_t& tls_context() = 0;
    virtual bool connector_flag() const = 0;
    // The relay hello over the new framed stream with `flags` (version
    // negotiation, then the relay's answer or refusal, kept in `method`).
    virtual result_t relay_hello(conn_method_t& method, buffered_stream_t& stream, uint16_t flags,
                                 const deadline_t& deadline) = 0;
};

// Runs on the connector's fiber and blocks only that fiber.
class conn_method_t {
public:
    static constexpr uint16_t flag_short_timeouts = 0x80;
    static constexpr uint16_t flag_via_proxy = 0x04;
    static constexpr uint16_t flag_connector = 0x01;

    // The port text of a method entry: decimal, or '#' and hex digits, with
    // an optional trailing '!' (force: try targets that do not list the
    // port). Anything else, or a value above 65535, throws
    // base::strconv_exception_t.
    explicit conn_method_t(const base::string_t& port_text);
    virtual ~conn_method_t();

    static void parse_port(const base::string_t& text, uint16_t& port, bool& force);

    virtual base::string_t name() const = 0;
    // One attempt: on success the framed stream is in `link` (a previous
    // one released). Every object made on the way is released on failure.
    [[nodiscard]] virtual result_t run(conn_method_ctx_t& ctx, relay_target_t& target,
                                       buffered_stream_ref_t& link, const deadline_t& deadline) = 0;
    virtual bool via_proxy() const = 0;

    uint16_t port() const { return port_; }
    bool force() const { return force_; }
    uint16_t protocol_version() const { return protocol_version_; }
    void set_protocol_version(uint16_t version) { protocol_version_ = version; }
    uint16_t hello_flags(const conn_method_ctx_t& ctx) const;

protected:
    // False (with an error line) when the target does not list the port
    // and force is off.
    bool port_allowed(const relay_target_t& target) const;
    // TLS over `lower` (a relay context also checks `target_host` against
    // the certificate), the framed stream, the hello; the link on success.
    result_t secure_tail(conn_method_ctx_t& ctx, const base::string_t& target_host,
                         const byte_stream_ref_t& lower, buffered_stream_ref_t& link,
                         const deadline_t& deadline);
    // The proxy methods: TCP to the proxy, then the tunnel of `Stream`.
    template <typename Stream>
    result_t through_proxy(conn_method_ctx_t& ctx, const proxy_info_t& proxy,
                           relay_target_t& target, buffered_stream_ref_t& link,
                           const deadline_t& deadline);

    base::logger_t logger_;

private:
    uint16_t port_ = 0;
    bool force_ = false;
    uint16_t protocol_version_ = 0;
};

class direct_method_t : public conn_method_t {
public:
    using conn_method_t::conn_method_t;
    base::string_t name() const override;
    [[nodiscard]] result_t run(conn_method_ctx_t& ctx, relay_target_t& target,
                               buffered_stream_ref_t& link, const deadline_t& deadline) override;
    bool via_proxy() const override { return false; }
};

class connect_proxy_method_t : public conn_method_t {
public:
    using conn_method_t::conn_method_t;
    base::string_t name() const override;
    [[nodiscard]] result_t run(conn_method_ctx_t& ctx, relay_target_t& target,
                               buffered_stream_ref_t& link, const deadline_t& deadline) override;
    bool via_proxy() const override { return true; }
};

class socks_proxy_method_t : public conn_method_t {
public:
    using conn_method_t::conn_method_t;
    base::string_t name() const override;
    [[nodiscard]] result_t run(conn_method_ctx_t& ctx, relay_target_t& target,
                               buffered_stream_ref_t& link, const deadline_t& deadline) override;
    bool via_proxy() const override { return true; }
};

}  // namespace vexnet
