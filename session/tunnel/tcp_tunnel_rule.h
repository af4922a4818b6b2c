// session/tunnel/tcp_tunnel_rule.h: one TCP tunnel rule: a listen port on
// one side of a session and the host and port the other side connects to
// for each accepted connection. The texts stay exactly as entered, each
// with a validity flag, so an editor can show and keep an invalid entry
// while the tunnels use only usable rules.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "vexnet/ip_address.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace tunnel {

// Under which configuration key a rule is stored.
enum tcp_tunnel_scope_t : uint32_t {
    scope_global = 0,  // nowhere: neither client ID nor alias known
    scope_cid = 1,     // the list key of the remote client ID
    scope_alias = 2,   // the list key of the remote alias
};

// Where a tunnelled connection goes.
struct tcp_tunnel_target_t {
    tcp_tunnel_target_t() = default;
    tcp_tunnel_target_t(base::string_t target_host, uint16_t target_port)
        : host(std::move(target_host)), port(target_port) {}

    // The host as an IP literal; the all-zero IPv4 address when it is none.
    vexnet::ip_address_t ip() const;
    // The host (u32 length and bytes), then the port as u16.
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    base::string_t host;
    uint16_t port = 0;
};

// Host texts equal byte for byte (case-sensitive) and equal ports.
bool operator==(const tcp_tunnel_target_t& a, const tcp_tunnel_target_t& b);
bool operator!=(const tcp_tunnel_target_t& a, const tcp_tunnel_target_t& b);

// A port text: decimal digits, or "#" and hexadecimal digits ("#" alone
// is 0); at most 65535. False for anything else.
bool parse_port_text(const base::string_t& text, uint32_t& value);
// A host an editor may keep: ASCII letters, digits, '-', '.' and '_'.
bool is_tunnel_host(const base::string_t& host);

class tcp_tunnel_rule_t {
public:
    // Both port texts empty, host "localhost" (valid), ports 0.
    explicit tcp_tunnel_rule_t(tcp_tunnel_scope_t scope = scope_global);

    // "<listen>@<host>[:<port>]": the listen text as entered; the target
    // through the host-and-port check, else "localhost" with both target
    // flags clear. Pieces after the second '@' are ignored.
    static tcp_tunnel_rule_t from_stored_text(tcp_tunnel_scope_t scope, const base::string_t& text);

    // The setters never refuse a text: only its flag says it is invalid.
    // An invalid port text leaves the number as it was.
    void set_listen_port_text(const base::string_t& text);
    void set_target_port_text(const base::string_t& text);
    // Empty: "localhost".
    void set_target_host(const base::string_t& host);

    // Both port texts empty (the host does not count).
    bool is_blank() const;
    // All three fields valid and no conflict.
    bool is_usable() const;
    tcp_tunnel_target_t target() const { return {target_host_, target_port_}; }
    // "<listen>@<host>:<port>" over the texts as entered.
    base::string_t stored_text() const;
    // "cfht <listen> -> <host>:<port> <scope>", '-' for a clear flag.
    base::string_t debug_text() const;

    tcp_tunnel_scope_t scope() const { return scope_; }
    const base::string_t& listen_port_text() const { return listen_port_text_; }
    const base::string_t& target_port_text() const { return target_port_text_; }
    const base::string_t& target_host() const { return target_host_; }
    uint16_t listen_port() const { return listen_port_; }
    uint16_t target_port() const { return target_port_; }
    bool listen_port_valid() const { return listen_port_valid_; }
    bool target_port_valid() const { return target_port_valid_; }
    bool target_host_valid() const { return target_host_valid_; }
    // Set by the list check: another usable rule listens on the same port
    // for another target.
    bool conflict() const { return conflict_; }
    void set_conflict(bool conflict) { conflict_ = conflict; }

private:
    tcp_tunnel_scope_t scope_;
    base::string_t listen_port_text_;
    base::string_t target_port_text_;
    uint16_t listen_port_ = 0;
    base::string_t target_host_;
    uint16_t target_port_ = 0;
    bool listen_port_valid_ = false;
    bool target_port_valid_ = false;
    bool target_host_valid_ = true;
    bool conflict_ = false;
};

}  // namespace tunnel
