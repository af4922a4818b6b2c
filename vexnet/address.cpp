// vexnet/address.cpp: the peer address's parser, text and wire forms.
#include "vexnet/address.h"

#include <cstring>
#include <string>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim_blanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool all_digits(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Decimal digits or '#' and hex digits ("#" alone is 0), at most 65535.
bool parse_port_text(const std::string& s, uint16_t& out) {
    if (s.empty())
        return false;
    uint32_t value = 0;
    if (s[0] == '#') {
        for (size_t i = 1; i < s.size(); ++i) {
            const char c = s[i];
            int h = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (h < 0)
                return false;
            value = value * 16 + uint32_t(h);
            if (value > 65535)
                return false;
        }
    } else {
        for (char c : s) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + uint32_t(c - '0');
            if (value > 65535)
                return false;
        }
    }
    out = uint16_t(value);
    return true;
}

// Printable ASCII an alias must not hold: of it only letters, digits,
// '-', '.', '_' and '@' remain.
bool forbidden_in_alias(unsigned char c) {
    return (c >= 0x20 && c <= 0x2c) || c == 0x2f || (c >= 0x3a && c <= 0x3f) ||
           (c >= 0x5b && c <= 0x5e) || c == 0x60 || (c >= 0x7b && c <= 0x7e);
}

// Exactly one '@' with text on both sides, and no forbidden byte.
bool is_alias_text(const std::string& t) {
    const size_t at = t.find('@');
    if (at == std::string::npos || t.find('@', at + 1) != std::string::npos || at == 0 ||
        at + 1 == t.size())
        return false;
    for (char c : t)
        if (forbidden_in_alias((unsigned char)c))
            return false;
    return true;
}

std::string str(const base::string_t& s) { return std::string(s.c_str(), s.length()); }

base::string_t text_of(const std::string& s) {
    return base::string_t::from_bytes(s.data(), uint32_t(s.size()));
}

}  // namespace

address_t::address_t() = default;
address_t::address_t(const address_t& other) = default;
address_t& address_t::operator=(const address_t& other) = default;
address_t::~address_t() = default;

address_t address_t::from_kind_text(uint32_t kind, const base::string_t& text) {
    address_t a;
    a.kind_ = kind;
    a.text_ = text;
    return a;
}

address_t address_t::from_alias(const base::string_t& text) {
    return from_kind_text(address_alias, text);
}

address_t address_t::from_client_id(uint32_t id) {
    address_t a;
    a.kind_ = address_client_id;
    a.client_id_ = id;
    return a;
}

address_t address_t::from_ip(const ip_address_t& ip) {
    address_t a;
    a.kind_ = address_ip;
    a.ip_ = ip;
    return a;
}

address_t address_t::from_ip(const ip_address_t& ip, uint16_t port) {
    address_t a = from_ip(ip);
    a.add_port(port);
    return a;
}

address_t address_t::from_host(const base::string_t& host) {
    return from_kind_text(address_host, host);
}

address_t address_t::from_host(const base::string_t& host, uint16_t port) {
    address_t a = from_host(host);
    a.add_port(port);
    return a;
}

address_t address_t::from_text(const base::string_t& text) {
    address_t a;
    if (!parse(text, a))
        a.reset();
    return a;
}

bool address_t::from_ipv4_text(const base::string_t& text) {
    ipv4_t v;
    if (!ipv4_t::parse(text, v))
        return false;
    kind_ = address_ip;
    ip_ = ip_address_t::from_ipv4(v);
    return true;
}

bool address_t::from_ipv6_text(const base::string_t& text) {
    ipv6_t v;
    if (!ipv6_t::parse(text, v))
        return false;
    kind_ = address_ip;
    ip_ = ip_address_t::from_ipv6(v);
    return true;
}

const char* address_t::kind_name(uint32_t kind) {
    switch (kind) {
    case address_alias: return "alias";
    case address_client_id: return "client ID";
    case address_ip: return "IP address";
    case address_host: return "hostname";
    default: return "invalid";
    }
}

void address_t::parse_suffix(const base::string_t& part) {
    const std::string s = str(part);
    size_t slashes = 0;
    for (char c : s)
        slashes += c == '/';
    if (slashes == 1) {
        suffix_ = part;
    } else if (slashes == 2) {  // "/a/b": both parts must be there
        const size_t second = s.find('/', 1);
        if (second > 1 && second + 1 < s.size())  // "/?*/?*"
            suffix_ = part;
    }
}

bool address_t::parse(const base::string_t& input, address_t& out) {
    std::string t = str(input);
    for (char& c : t)
        if (c == '\\')
            c = '/';
    size_t lead = 0;
    while (lead < t.size() && (t[lead] == '/' || is_blank(t[lead])))
        ++lead;
    t.erase(0, lead);
    std::string packed;
    for (char c : t)
        if (!is_blank(c))
            packed += c;
    t = packed;
    if (t.size() >= 3 && t.compare(t.size() - 3, 3, "/np") == 0)
        t.erase(t.size() - 3);
    const size_t slash = t.find('/');
    if (slash != std::string::npos) {
        out.parse_suffix(text_of(t.substr(slash)));
        t.erase(slash);
    }
    if (t.empty())
        return false;

    if (all_digits(t)) {
        uint32_t id = 0;
        for (char c : t)
            id = id * 10 + uint32_t(c - '0');  // the low 32 bits
        out.kind_ = address_client_id;
        out.client_id_ = id;
        return true;
    }

    if (t.find('@') != std::string::npos) {
        if (!is_alias_text(t))
            return false;
        base::string_t lower = text_of(t);
        lower.to_lower();
        // Lower-casing goes through the wide form, which turns bytes that
        // are no UTF-8 into '?' and drops NULs: an alias that would no
        // longer read as one is refused rather than stored.
        if (!is_alias_text(str(lower)))
            return false;
        out.kind_ = address_alias;
        out.text_ = lower;
        return true;
    }

    const base::string_t text = text_of(t);
    if (text.match_wildcard("*.*.*.*:*")) {
        if (out.from_ipv4_text(text_of(t.substr(0, t.find(':')))))
            return out.parse_ports(text);
    } else if (text.match_wildcard("*.*.*.*")) {
        if (out.from_ipv4_text(text))
            return true;
    } else if (text.match_wildcard("[*]:*")) {
        const size_t close = t.find(']');
        if (out.from_ipv6_text(text_of(t.substr(1, close - 1))))
            return out.parse_ports(text_of(t.substr(close + 1)));
    } else if (out.from_ipv6_text(text)) {
        return true;
    }
    return out.parse_host(text, false);
}

bool address_t::parse_host(const base::string_t& text, bool single_port) {
    const std::string t = str(text);
    const size_t colon = t.find(':');
    if (colon != std::string::npos) {
        if (single_port) {
            uint16_t port = 0;
            if (!parse_port_text(t.substr(colon + 1), port))
                return false;
            if (port_count_ < max_ports)
                add_port(port);
        } else if (!parse_ports(text)) {
            return false;
        }
    }
    const base::string_t host = text_of(trim_blanks(t.substr(0, colon)));
    if (!is_host_name(host))
        return false;
    kind_ = address_host;
    text_ = host;
    return true;
}

bool address_t::parse_ports(const base::string_t& text) {
    std::string rest = str(text);
    uint16_t found[64];
    uint32_t count = 0;
    for (;;) {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos)
            break;
        uint16_t port = 0;
        if (!parse_port_text(rest.substr(colon + 1), port))
            return false;
        if (count == sizeof found / sizeof found[0])
            return false;  // more than any address can hold
        found[count++] = port;
        rest = trim_blanks(rest.substr(0, colon));
        if (rest.empty())
            break;
    }
    for (uint32_t i = count; i-- > 0;)
        if (!add_port(found[i]))
            return false;
    return true;
}

bool address_t::is_host_name(const base::string_t& text) {
    const std::string t = str(text);
    if (t.empty() || t.size() > 253)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = t.find('.', start);
        const std::string label =
            t.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
            if (!ok)
                return false;
        }
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

base::string_t address_t::alias() const {
    return kind_ == address_alias ? text_ : base::string_t();
}

base::string_t address_t::host_text() const {
    if (kind_ == address_ip)
        return ip_.to_string();
    if (kind_ == address_host)
        return text_;
    return base::string_t();
}

ip_address_t address_t::to_ip() const {
    if (kind_ == address_ip)
        return ip_;
    ip_address_t out;
    if (kind_ == address_host && ip_address_t::try_parse(text_, out))
        return out;
    return ip_address_t();
}

bool address_t::add_port(uint16_t port) {
    if (has_port(port))
        return true;
    if (port_count_ >= max_ports)
        return false;
    ports_[port_count_++] = port;
    return true;
}

void address_t::clear_ports() {
    std::memset(ports_, 0, sizeof ports_);
    port_count_ = 0;
}

bool address_t::has_port(uint16_t port) const {
    for (uint32_t i = 0; i < port_count_; ++i)
        if (ports_[i] == port)
            return true;
    return false;
}

void address_t::reset() {
    kind_ = address_invalid;
    text_.clear();
    suffix_.clear();
    client_id_ = 0;
    ip_.clear();
    clear_ports();
}

base::string_t address_t::to_string() const {
    base::string_t out;
    switch (kind_) {
    case address_alias: out = text_; break;
    case address_client_id: out = base::string_t::format("%u", client_id_); break;
    case address_ip:
        out = ip_.is_ipv6() && port_count_ ? base::string_t::format("[%s]", ip_.to_string().c_str())
                                           : ip_.to_string();
        break;
    case address_host: out = text_; break;
    default: return base::string_t("invalid");
    }
    if (kind_ == address_ip || kind_ == address_host)
        for (uint32_t i = 0; i < port_count_; ++i)
            out += base::string_t::format(":%u", unsigned(ports_[i]));
    out += suffix_;
    return out;
}

void address_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u8(uint8_t(kind_));
    writer.write_string(text_);
    writer.write_u32(client_id_);
    writer.write_u8(port_count_);
    for (uint32_t i = 0; i < port_count_; ++i)
        writer.write_u16(ports_[i]);
    ip_.write(writer);
}

void address_t::read(base::prot::data_reader_t& reader) {
    uint8_t kind = 0;
    reader.read_u8(kind);
    kind_ = kind;
    reader.read_sized_string(text_);
    reader.read_u32(client_id_);
    uint8_t count = 0;
    reader.read_u8(count);
    if (count > max_ports) {
        reader.on_overflow();
        return;
    }
    clear_ports();
    for (uint32_t i = 0; i < count; ++i)
        reader.read_u16(ports_[i]);
    if (!reader.failed())
        port_count_ = count;
    ip_.read(reader);
}

bool address_t::operator==(const address_t& other) const {
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case address_alias: return text_ == other.text_;
    case address_client_id: return client_id_ == other.client_id_;
    case address_ip: return ip_.equals(other.ip_);
    case address_host:
        return port_count_ == other.port_count_ && text_ == other.text_ &&
               std::memcmp(ports_, other.ports_, port_count_ * sizeof ports_[0]) == 0;
    default: return false;
    }
}

bool address_t::covers(const address_t& other) const {
    if (kind_ != address_host || other.kind_ != address_host)
        return *this == other;
    if (!(text_ == other.text_))
        return false;
    for (uint32_t i = 0; i < other.port_count_; ++i)
        if (!has_port(other.ports_[i]))
            return false;
    return true;
}

bool address_t::same_host(const address_t& other) const {
    if (kind_ == address_ip && other.kind_ == address_ip)
        return ip_.equals(other.ip_);
    return host_text() == other.host_text();
}

}  // namespace vexnet
