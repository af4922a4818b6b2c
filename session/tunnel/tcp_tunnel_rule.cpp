#include "session/tunnel/tcp_tunnel_rule.h"

#include <string_view>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "vexnet/address.h"

namespace tunnel {

namespace {

std::string_view view_of(const base::string_t& text) { return {text.c_str(), text.length()}; }

base::string_t text_of(std::string_view view) {
    return base::string_t::from_bytes(view.data(), uint32_t(view.size()));
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool parse_port_view(std::string_view text, uint32_t& value) {
    if (text.empty())
        return false;
    const bool hex = text.front() == '#';
    if (hex)
        text.remove_prefix(1);
    uint32_t out = 0;
    for (const char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        else
            return false;
        // Any number of digits: stop counting once it is out of range.
        out = out * (hex ? 16 : 10) + digit;
        if (out > 65535)
            out = 65536;
    }
    if (out > 65535)
        return false;
    value = out;
    return true;
}

// A stored target: a host name alone, or a host name, ':' and a port
// (0 allowed). False when the text is neither.
bool parse_stored_target(std::string_view text, base::string_t& host, uint16_t& port) {
    const size_t colon = text.find(':');
    std::string_view name = text;
    uint32_t value = 0;
    if (colon != std::string_view::npos) {
        name = trimmed(text.substr(0, colon));
        if (!parse_port_view(text.substr(colon + 1), value))
            return false;
    }
    const base::string_t name_text = text_of(name);
    if (!vexnet::address_t::is_host_name(name_text))
        return false;
    host = name_text;
    port = uint16_t(value);
    return true;
}

// The number and flag of one port text.
void check_port(const base::string_t& text, uint16_t& port, bool& valid) {
    uint32_t value = 0;
    if (!parse_port_text(text, value)) {
        valid = false;
        return;
    }
    port = uint16_t(value);
    valid = value != 0;
}

}  // namespace

vexnet::ip_address_t tcp_tunnel_target_t::ip() const {
    vexnet::ip_address_t out = vexnet::ip_address_t::from_ipv4(vexnet::ipv4_t::any);
    (void)vexnet::ip_address_t::try_parse(host, out);
    return out;
}

void tcp_tunnel_target_t::write(base::prot::data_writer_t& writer) const {
    writer.write_string(host);
    writer.write_u16(port);
}

void tcp_tunnel_target_t::read(base::prot::data_reader_t& reader) {
    reader.read_sized_string(host);
    reader.read_u16(port);
}

bool operator==(const tcp_tunnel_target_t& a, const tcp_tunnel_target_t& b) {
    return a.port == b.port && view_of(a.host) == view_of(b.host);
}

bool operator!=(const tcp_tunnel_target_t& a, const tcp_tunnel_target_t& b) { return !(a == b); }

bool parse_port_text(const base::string_t& text, uint32_t& value) {
    return parse_port_view(view_of(text), value);
}

bool is_tunnel_host(const base::string_t& host) {
    for (const char c : view_of(host)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

tcp_tunnel_rule_t::tcp_tunnel_rule_t(tcp_tunnel_scope_t scope)
    : scope_(scope), target_host_("localhost") {}

tcp_tunnel_rule_t tcp_tunnel_rule_t::from_stored_text(tcp_tunnel_scope_t scope,
                                                      const base::string_t& text) {
    tcp_tunnel_rule_t rule(scope);
    rule.target_host_valid_ = false;
    const std::string_view all = view_of(text);
    const size_t at = all.find('@');
    rule.set_listen_port_text(text_of(all.substr(0, at)));
    if (at == std::string_view::npos)
        return rule;
    std::string_view target = all.substr(at + 1);
    target = target.substr(0, target.find('@'));
    base::string_t host;
    uint16_t port = 0;
    if (parse_stored_target(target, host, port)) {
        rule.target_host_ = host;
        rule.target_port_ = port;
        rule.target_port_text_ = base::string_t::format("%u", unsigned(port));
        rule.target_port_valid_ = true;
        rule.target_host_valid_ = true;
    }
    return rule;
}

void tcp_tunnel_rule_t::set_listen_port_text(const base::string_t& text) {
    listen_port_text_ = text;
    check_port(text, listen_port_, listen_port_valid_);
}

void tcp_tunnel_rule_t::set_target_port_text(const base::string_t& text) {
    target_port_text_ = text;
    check_port(text, target_port_, target_port_valid_);
}

void tcp_tunnel_rule_t::set_target_host(const base::string_t& host) {
    if (host.length() == 0) {
        target_host_ = "localhost";
        target_host_valid_ = true;
        return;
    }
    target_host_ = host;
    target_host_valid_ = is_tunnel_host(host);
}

bool tcp_tunnel_rule_t::is_blank() const {
    return listen_port_text_.length() == 0 && target_port_text_.length() == 0;
}

bool tcp_tunnel_rule_t::is_usable() const {
    return listen_port_valid_ && target_port_valid_ && target_host_valid_ && !conflict_;
}

base::string_t tcp_tunnel_rule_t::stored_text() const {
    return base::string_t::format("%s@%s:%s", listen_port_text_.c_str(), target_host_.c_str(),
                                  target_port_text_.c_str());
}

base::string_t tcp_tunnel_rule_t::debug_text() const {
    const char* scope_word = scope_ == scope_global  ? "global"
                             : scope_ == scope_cid   ? "cid"
                             : scope_ == scope_alias ? "alias"
                                                     : "unknown";
    return base::string_t::format("%c%c%c%c %s -> %s:%s %s", conflict_ ? 'c' : '-',
                                  listen_port_valid_ ? 'f' : '-', target_host_valid_ ? 'h' : '-',
                                  target_port_valid_ ? 't' : '-', listen_port_text_.c_str(),
                                  target_host_.c_str(), target_port_text_.c_str(), scope_word);
}

}  // namespace tunnel
