// vexnet/dns_resolver.h: host names to at most one IPv4 and one IPv6
// address for a fiber: the system resolver on a thread of its own, then,
// when it finds nothing and the fall-back is on, own queries over UDP to
// public DNS servers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/errors/result.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "vexnet/ip_address.h"

namespace base::prot {
class byte_buffer_t;
}

namespace base {
class config_store_t;
}

namespace vexnet {

// The system resolver's answer, posted from the "dns" thread. Fields: 0
// the result_t, 1 the IPv4 address, 2 the IPv6 address.
class resolve_msg_t : public fiber::msg_impl_t<resolve_msg_t> {
public:
    static constexpr const char* class_name = "resolve_msg_t";
    resolve_msg_t(result_t outcome, const ip_address_t& ipv4, const ip_address_t& ipv6)
        : result(outcome), v4(ipv4), v6(ipv6) {}
    ~resolve_msg_t() override;
    void* field(uint32_t index) override;

    result_t result;
    ip_address_t v4;
    ip_address_t v6;
};

// One public server of the fall-back, both families.
struct dns_server_t {
    ip_address_t v4;
    ip_address_t v6;
    uint16_t port = 53;
};

// On a fiber. On return `v4` / `v6` hold what was found (unspecified when
// nothing was): result_success when one is set, vexnet_no_dns_entry when
// none is, result_quit when the fiber was told to quit meanwhile (the
// lookup thread is waited for). Other messages are delivered again
// afterwards, in order.
[[nodiscard]] result_t resolve_host(const base::string_t& host, ip_address_t& v4, ip_address_t& v6);

// The body of the "dns" thread: getaddrinfo, then one resolve_msg_t to
// `fiber` (the last address of each family wins).
void getaddrinfo_task(const fiber::fiber_ref_t& fiber, const base::string_t& host);

// One query (A, or AAAA with `want_ipv6`) to `server` and the parse of its
// answer; `buffer` holds the query afterwards. Answers from another
// address or port than the server's are ignored. result_success (the
// output set), vexnet_no_dns_entry, result_invalid_address (the server
// says the name does not exist), result_protocol_error,
// result_invalid_argument (a label over 63 bytes or a name over 253),
// result_timeout (3000 ms), result_aborted (nothing could be sent),
// result_quit.
[[nodiscard]] result_t dns_query(const base::string_t& host, ip_address_t& v4, ip_address_t& v6,
                                 const dns_server_t& server, bool want_ipv6,
                                 base::prot::byte_buffer_t& buffer);

// The wire form of one query (header with `id`, recursion desired, one
// question); result_invalid_argument for a label over 63 bytes or a name
// over 253. Empty labels are dropped.
[[nodiscard]] result_t build_dns_query(const base::string_t& host, uint16_t id, bool want_ipv6,
                                       base::prot::byte_buffer_t& out);
// Checks an answer against its query (id, QR bit, RCODE, the question
// echoed) and takes the last A (or AAAA) record into `address`. Never
// throws; results as dns_query.
[[nodiscard]] result_t parse_dns_answer(const uint8_t* answer, uint32_t length,
                                        const uint8_t* query, uint32_t query_length, bool want_ipv6,
                                        ip_address_t& address);

// Process-wide switches. The fall-back to public servers is on by
// default; the built-in table (1.1.1.1, 8.8.8.8, 9.9.9.9 and their IPv6
// twins) is used unless servers are given (tests give loopback ones).
void set_dns_fallback_enabled(bool on);
// Sets the fall-back switch from the setting "qx.vexnet.dns_fallback"
// (true by default). A missing key ends the process as every strict read
// does; text that is not a flag is logged and leaves the switch unchanged.
void apply_dns_settings(const base::config_store_t& store);
void set_dns_servers(const std::vector<dns_server_t>& servers);
// Replaces the system resolver (tests); null restores getaddrinfo.
using system_resolver_t =
    std::function<result_t(const base::string_t& host, ip_address_t& v4, ip_address_t& v6)>;
void set_system_resolver(system_resolver_t resolver);

}  // namespace vexnet
