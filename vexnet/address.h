// vexnet/address.h: the peer address: what the user types to reach a
// peer, what address-book entries and packets carry, and what the
// connection manager connects to. An alias, a numeric client ID, an IP
// address or a host name; the last two with up to 8 ports.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "vexnet/ip_address.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

enum address_kind_t : uint32_t {
    address_invalid = 0,
    address_alias = 1,
    address_client_id = 2,
    address_ip = 3,
    address_host = 4,
};

// A plain value. The suffix (a "/..." text behind the address) travels
// only in the text form.
class address_t {
public:
    static constexpr uint32_t max_ports = 8;

    // Kind 0, empty texts, client ID 0, the all-zero IPv4 address, no
    // ports, no suffix.
    address_t();
    address_t(const address_t& other);
    address_t& operator=(const address_t& other);
    ~address_t();

    static address_t from_kind_text(uint32_t kind, const base::string_t& text);
    // Stored unchanged: no check, no lower-casing.
    static address_t from_alias(const base::string_t& text);
    static address_t from_client_id(uint32_t id);
    static address_t from_ip(const ip_address_t& ip);
    static address_t from_ip(const ip_address_t& ip, uint16_t port);
    static address_t from_host(const base::string_t& host);
    static address_t from_host(const base::string_t& host, uint16_t port);
    // What a user typed (blanks, backslashes, a trailing "/np" and a suffix
    // are handled); the invalid address when it does not parse.
    static address_t from_text(const base::string_t& text);
    // Kind 3 from a dotted quad (resp. an IPv6 literal) and true; false and
    // nothing changed otherwise.
    bool from_ipv4_text(const base::string_t& text);
    bool from_ipv6_text(const base::string_t& text);

    // The parser behind from_text: fills `out`, which starts at the
    // default; false when the text is no address (then `out` is partly
    // filled and the caller resets it).
    static bool parse(const base::string_t& text, address_t& out);
    // A host name with its ports: in multi mode every ":port" (a bad one
    // fails); in single mode only the text after the first ':' as one
    // port, dropped when 8 are held.
    bool parse_host(const base::string_t& text, bool single_port);
    // 1 to 253 characters; labels of 1 to 63 letters, digits and '-', not
    // starting or ending with '-'.
    static bool is_host_name(const base::string_t& text);
    static const char* kind_name(uint32_t kind);

    bool is_valid() const { return kind_ != address_invalid; }
    uint32_t kind() const { return kind_; }
    void set_kind(uint32_t kind) { kind_ = kind; }
    // Empty unless kind 1.
    base::string_t alias() const;
    // 0 unless kind 2.
    uint32_t client_id() const { return kind_ == address_client_id ? client_id_ : 0; }
    // Kind 3 the IP text (no brackets, no ports), kind 4 the host, else "".
    base::string_t host_text() const;
    // Kind 3 the address; kind 4 the host parsed as an IP literal; else
    // (or when it does not parse) the all-zero IPv4 address.
    ip_address_t to_ip() const;
    bool is_endpoint() const { return kind_ == address_ip || kind_ == address_host; }
    const base::string_t& text() const { return text_; }
    const ip_address_t& ip() const { return ip_; }
    // These store the field only; the kind stays.
    void set_ip(const ip_address_t& ip) { ip_ = ip; }
    void set_text(const base::string_t& text) { text_ = text; }
    void set_client_id(uint32_t id) { client_id_ = id; }

    // True when held already or appended; false with 8 ports held.
    bool add_port(uint16_t port);
    void clear_ports();
    bool has_ports() const { return port_count_ > 0; }
    bool has_port(uint16_t port) const;
    uint32_t port_count_of() const { return port_count_; }
    // `index` below port_count_of().
    uint16_t port(uint32_t index) const { return ports_[index]; }
    uint16_t first_port() const { return port_count_ ? ports_[0] : 0; }
    base::string_t suffix_text() const { return suffix_; }

    // Kind 0, no texts, client ID 0, IP bytes zeroed (family kept), no ports.
    void reset();
    base::string_t to_string() const;

    // Big-endian: u8 kind, text, u32 client ID, u8 port count, the ports,
    // the IP address (family byte and its bytes). No suffix: the reader
    // keeps its own. A port count above 8 or an unknown family fails the
    // reader.
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    // Same kind and: kind 1 the same text (case-sensitive), kind 2 the same
    // ID, kind 3 equal IPs (ports not compared), kind 4 the same host and
    // the same ports in the same order. Invalid addresses never equal.
    bool operator==(const address_t& other) const;
    bool operator!=(const address_t& other) const { return !(*this == other); }
    // As ==, except kind 4: same host, and every port of `other` is here.
    bool covers(const address_t& other) const;
    // Two IPs by IP equality, otherwise the host texts as strings.
    bool same_host(const address_t& other) const;

private:
    // Multi mode: every ":port" of `text`, added left to right.
    bool parse_ports(const base::string_t& text);
    void parse_suffix(const base::string_t& part);

    uint32_t kind_ = address_invalid;
    base::string_t text_;
    uint32_t client_id_ = 0;
    ip_address_t ip_;
    uint16_t ports_[max_ports] = {};
    uint8_t port_count_ = 0;
    base::string_t suffix_;
};

}  // namespace vexnet
