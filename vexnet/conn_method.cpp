#include "vexnet/conn_method.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/errors/exception.h"
#include "vexnet/dns_resolver.h"
#include "vexnet/proxy_connect_stream.h"
#include "vexnet/socks_stream.h"
#include "vexnet/tcp_socket.h"
#include "vexnet/tls_stream.h"

namespace vexnet {

namespace {

// The address without port, as inet_ntop writes it.
base::string_t address_text(const ip_address_t& ip) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(ip.family == ip_v6 ? AF_INET6 : AF_INET, ip.bytes, text, sizeof text);
    return base::string_t(text);
}

}  // namespace

// ---- targets ----

void relay_target_t::add_port(uint16_t port) {
    if (port && !has_port(port))
        ports.push_back(port);
}

bool relay_target_t::has_port(uint16_t port) const {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

base::string_t relay_target_t::text() const {
    if (!host.empty())
        return host;
    if (!v4.is_unspecified())
        return address_text(v4);
    if (!v6.is_unspecified())
        return address_text(v6);
    return base::string_t();
}

result_t relay_target_t::resolve() {
    if (host.empty())
        return result_invalid_state;
    ip_address_t a, b;
    result_t r = resolve_host(host, a, b);
    if (!r.succeeded())
        return r;
    if (a.is_unspecified() && b.is_unspecified())
        return vexnet_no_dns_entry;
    v4 = a;
    v6 = b;
    return result_success;
}

// ---- methods ----

conn_method_ctx_t::~conn_method_ctx_t() = default;

conn_method_t::conn_method_t(const base::string_t& port_text) : logger_("conn_method") {
    parse_port(port_text, port_, force_);
}

conn_method_t::~conn_method_t() = default;

void conn_method_t::parse_port(const base::string_t& text, uint16_t& port, bool& force) {
    std::string s = text.c_str();
    force = !s.empty() && s.back() == '!';
    if (force)
        s.pop_back();
    auto refuse = [&] { throw base::strconv_exception_t(text, base::string_t("uint16_t")); };
    uint64_t value = 0;
    if (!s.empty() && s[0] == '#') {
        for (size_t i = 1; i < s.size(); ++i) {
            if (!std::isxdigit(uint8_t(s[i])))
                refuse();
            value = value * 16 + uint64_t(std::isdigit(uint8_t(s[i]))
                                              ? s[i] - '0'
                                              : std::tolower(uint8_t(s[i])) - 'a' + 10);
            if (value > 65535)
                refuse();
        }
    } else {
        if (s.empty())
            refuse();
        for (char c : s) {
            if (!std::isdigit(uint8_t(c)))
                refuse();
            value = value * 10 + uint64_t(c - '0');
            if (value > 65535)
                refuse();
        }
    }
    port = uint16_t(value);
}

uint16_t conn_method_t::hello_flags(const conn_method_ctx_t& ctx) const {
    return uint16_t((ctx.short_timeouts() ? flag_short_timeouts : 0) |
                    (via_proxy() ? flag_via_proxy : 0) |
                    (ctx.connector_flag() ? flag_connector : 0));
}

bool conn_method_t::port_allowed(const relay_target_t& target) const {
    if (force_ || target.has_port(port_))
        return true;
    logger_.error("%s: the target does not list port %u", name().c_str(), unsigned(port_));
    return false;
}

result_t conn_method_t::secure_tail(conn_method_ctx_t& ctx, const base::string_t& target_host,
                                    const byte_stream_ref_t& lower, buffered_stream_ref_t& link,
                                    const deadline_t& deadline) {
    ctx.report_progress(5, base::string_t());
    tls_stream_ref_t tls(new tls_stream_t());
    tls->set_context(ctx.tls_context());
    // Relay links verify the chain and the relay's name; peer links
    // (self-signed accepted) are checked by fingerprint instead.
    if (!ctx.tls_context().allow_self_signed())
        tls->set_expected_host(target_host);
    tls->attach(lower);
    result_t r = tls->handshake(false, deadline);
    if (!r.succeeded())
        return r;
    ctx.report_tls_cipher(tls->cipher_description());
    ctx.report_progress(6, base::string_t());
    buffered_stream_ref_t framed(new buffered_stream_t(buffered_stream_t::link_prefix_width));
    framed->attach(tls);
    protocol_version_ = 0;
    r = ctx.relay_hello(*this, *framed, hello_flags(ctx), deadline);
    if (!r.succeeded())
        return r;
    ctx.report_progress(7, base::string_t());
    link = framed;
    return result_success;
}

template <typename Stream>
result_t conn_method_t::through_proxy(conn_method_ctx_t& ctx, const proxy_info_t& proxy,
                                      relay_target_t& target, buffered_stream_ref_t& link,
                                      const deadline_t& deadline) {
    if (!proxy.is_set())
        return result_no_proxy_found;
    if (!port_allowed(target))
        return result_not_supported;
    logger_.info("%s through proxy %s:%u", name().c_str(), proxy.host.c_str(),
                 unsigned(proxy.port));
    ctx.report_progress(3,
                        base::string_t::format("%s:%u", proxy.host.c_str(), unsigned(proxy.port)));
    ctx.report_proxy(proxy, "");
    tcp_socket_ref_t socket(new tcp_socket_t());
    socket->set_no_delay(true);
    result_t r = socket->connect_host(proxy.host, proxy.port, deadline);
    if (!r.succeeded())
        return r;
    ctx.report_progress(4, base::string_t::format("%s:%u", target.host.c_str(), unsigned(port())));
    proxy_credentials_t credentials = ctx.proxy_credentials();
    base::ref_ptr_t<Stream> tunnel(new Stream());
    tunnel->attach(socket);
    r = tunnel->connect(target.host, port(), credentials.user, credentials.password, deadline);
    credentials.password.wipe();
    if (!r.succeeded())
        return r;
    ctx.report_proxy(proxy, tunnel->scheme_name());
    return secure_tail(ctx, target.text(), tunnel, link, deadline);
}

base::string_t direct_method_t::name() const {
    return base::string_t::format("direct_%u", unsigned(port()));
}

result_t direct_method_t::run(conn_method_ctx_t& ctx, relay_target_t& target,
                              buffered_stream_ref_t& link, const deadline_t& deadline) {
    if (ctx.proxy_mandatory())
        return result_disabled;
    if (!port_allowed(target))
        return result_not_supported;
    ctx.report_progress(1, target.host);
    const result_t resolved = target.resolve();
    // The fiber was told to quit while the name was resolved: the request
    // is consumed there, so it must end the attempt here.
    if (resolved == result_quit)
        return result_quit;
    if (!resolved.succeeded())
        logger_.error("%s: '%s' not resolved: %s", name().c_str(), target.host.c_str(),
                      resolved.to_name().c_str());
    if (!target.has_address())
        return resolved;
    if (!target.v4.is_unspecified())
        logger_.info("%s: IPv4 %s", name().c_str(), address_text(target.v4).c_str());
    if (!target.v6.is_unspecified())
        logger_.info("%s: IPv6 %s", name().c_str(), address_text(target.v6).c_str());
    const base::string_t shown =
        resolved.succeeded() ? target.host
                             : address_text(!target.v4.is_unspecified() ? target.v4 : target.v6);
    ctx.report_progress(2, base::string_t::format("%s:%u", shown.c_str(), unsigned(port())));
    tcp_socket_ref_t socket(new tcp_socket_t());
    socket->set_reuse(true);
    // Small packets (answers, tunnelled input) must not wait for the
    // acknowledgement of the one before.
    socket->set_no_delay(true);
    result_t r = socket->connect_address(target.v4, target.v6, port(), deadline);
    if (!r.succeeded())
        return r;
    return secure_tail(ctx, target.text(), socket, link, deadline);
}

base::string_t connect_proxy_method_t::name() const {
    return base::string_t::format("connect_proxy_%u", unsigned(port()));
}

result_t connect_proxy_method_t::run(conn_method_ctx_t& ctx, relay_target_t& target,
                                     buffered_stream_ref_t& link, const deadline_t& deadline) {
    return through_proxy<proxy_connect_stream_t>(ctx, ctx.proxy_for_connect(), target, link,
                                                 deadline);
}

base::string_t socks_proxy_method_t::name() const {
    return base::string_t::format("socks_proxy_%u", unsigned(port()));
}

result_t socks_proxy_method_t::run(conn_method_ctx_t& ctx, relay_target_t& target,
                                   buffered_stream_ref_t& link, const deadline_t& deadline) {
    return through_proxy<socks_stream_t>(ctx, ctx.proxy_for_socks(), target, link, deadline);
}

}  // namespace vexnet
