#include "vexnet/dns_resolver.h"

#include "base/config/config_store.h"
#include "base/errors/exception.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/threads/reactor.h"
#include "base/threads/thread.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "vexnet/stream_socket.h"
#include "vexnet/udp_socket.h"

namespace vexnet {

namespace {

constexpr uint32_t answer_wait_ms = 3000;
constexpr uint32_t max_label = 63;
constexpr uint32_t max_name = 253;

base::logger_t& dns_logger() {
    static base::logger_t logger("dns");
    return logger;
}

struct settings_t {
    std::mutex lock;
    bool fallback = true;
    std::vector<dns_server_t> servers;
    system_resolver_t resolver;
};

settings_t& settings() {
    static settings_t s;
    return s;
}

std::atomic<uint32_t> server_counter{0};

ip_address_t v6_of(const char* text) {
    in6_addr a{};
    inet_pton(AF_INET6, text, &a);
    return ip_address_t::v6(a.s6_addr);
}

std::vector<dns_server_t> server_table() {
    settings_t& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.servers.empty())
        return s.servers;
    return {
        {ip_address_t::v4(1, 1, 1, 1), v6_of("2606:4700:4700::1111"), 53},
        {ip_address_t::v4(8, 8, 8, 8), v6_of("2001:4860:4860::8888"), 53},
        {ip_address_t::v4(9, 9, 9, 9), v6_of("2620:fe::fe"), 53},
    };
}

// A bounds-checked cursor over an answer.
struct cursor_t {
    const uint8_t* p;
    uint32_t left;
    bool ok = true;

    bool take(uint32_t n, const uint8_t** out = nullptr) {
        if (!ok || n > left)
            return ok = false;
        if (out)
            *out = p;
        p += n;
        left -= n;
        return true;
    }
    uint32_t u16() {
        const uint8_t* b;
        return take(2, &b) ? uint32_t(b[0] << 8 | b[1]) : 0;
    }
    // A name: labels up to a zero byte, or a compression pointer.
    void skip_name() {
        for (uint32_t guard = 0; ok && guard < 128; ++guard) {
            const uint8_t* b;
            if (!take(1, &b))
                return;
            if (*b == 0)
                return;
            if (*b & 0xc0) {
                take(1);
                return;
            }
            take(*b);
        }
        ok = false;
    }
};

}  // namespace

resolve_msg_t::~resolve_msg_t() = default;

void* resolve_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &result;
    case 1: return &v4;
    case 2: return &v6;
    default: return nullptr;
    }
}

void set_dns_fallback_enabled(bool on) {
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().fallback = on;
}

void apply_dns_settings(const base::config_store_t& store) {
    base::config_value_t setting(store, "qx.vexnet.dns_fallback");
    try {
        set_dns_fallback_enabled(setting.load_bool());
    } catch (const base::exception_t&) {
        // load_bool has logged the text it refused.
    }
}

void set_dns_servers(const std::vector<dns_server_t>& servers) {
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().servers = servers;
}

void set_system_resolver(system_resolver_t resolver) {
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().resolver = std::move(resolver);
}

// ---- the system resolver ----

void getaddrinfo_task(const fiber::fiber_ref_t& fiber, const base::string_t& host) {
    ip_address_t v4(ip_v4);
    ip_address_t v6(ip_v6);
    result_t result;
    system_resolver_t hook;
    {
        std::lock_guard<std::mutex> guard(settings().lock);
        hook = settings().resolver;
    }
    if (hook) {
        result = hook(host, v4, v6);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        int rc = getaddrinfo(host.c_str(), "443", &hints, &list);
        if (rc != 0) {
            dns_logger().error("system resolver: '%s' not found (code %d)", host.c_str(), rc);
            result = result_t::make_category(result_category_errno, uint32_t(rc));
        } else {
            for (addrinfo* a = list; a; a = a->ai_next) {
                if (a->ai_family == AF_INET)
                    std::memcpy(v4.bytes, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
                else if (a->ai_family == AF_INET6)
                    v6 = ip_address_t::v6(
                        reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr.s6_addr);
            }
            freeaddrinfo(list);
            result =
                v4.is_unspecified() && v6.is_unspecified() ? vexnet_no_dns_entry : result_success;
        }
    }
    fiber::post(fiber.get(), fiber::msg_ref_t(new resolve_msg_t(result, v4, v6)));
}

// ---- queries ----

result_t build_dns_query(const base::string_t& host, uint16_t id, bool want_ipv6,
                         base::prot::byte_buffer_t& out) {
    const uint8_t header[12] = {uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    out.append(header, sizeof header);
    const char* p = host.c_str();
    uint32_t name_length = 0;
    while (*p) {
        const char* dot = std::strchr(p, '.');
        uint32_t n = uint32_t(dot ? dot - p : std::strlen(p));
        if (n > max_label)
            return result_invalid_argument;
        if (n) {
            name_length += n + 1;
            const uint8_t length_byte = uint8_t(n);
            out.append(&length_byte, 1);
            out.append(p, n);
        }
        p += n + (dot ? 1 : 0);
    }
    if (name_length == 0 || name_length - 1 > max_name)
        return result_invalid_argument;
    const uint8_t tail[5] = {0, 0, uint8_t(want_ipv6 ? 28 : 1), 0, 1};
    out.append(tail, sizeof tail);
    return result_success;
}

result_t parse_dns_answer(const uint8_t* answer, uint32_t length, const uint8_t* query,
                          uint32_t query_length, bool want_ipv6, ip_address_t& address) {
    cursor_t c{answer, length};
    const uint32_t id = c.u16();
    const uint32_t flags = c.u16();
    const uint32_t qd = c.u16();
    const uint32_t an = c.u16();
    c.u16();
    c.u16();
    if (!c.ok || query_length < 12 || id != uint32_t(query[0] << 8 | query[1]) || !(flags & 0x8000))
        return result_protocol_error;
    if (flags & 0x000f)
        return result_invalid_address;
    // The question must come back as asked: an answer to another question
    // is not ours.
    const uint32_t question_length = query_length - 12;
    const uint8_t* question = nullptr;
    if (qd != 1 || !c.take(question_length, &question) ||
        std::memcmp(question, query + 12, question_length) != 0)
        return result_protocol_error;
    if (an == 0)
        return vexnet_no_dns_entry;
    const uint32_t size = want_ipv6 ? 16 : 4;
    for (uint32_t i = 0; i < an; ++i) {
        c.skip_name();
        c.take(8);  // type, class, TTL
        const uint32_t rdlength = c.u16();
        const uint8_t* data = nullptr;
        if (!c.ok || rdlength != size || !c.take(size, &data))
            return result_protocol_error;
        if (want_ipv6) {
            address = ip_address_t::v6(data);
        } else {
            address = ip_address_t(ip_v4);
            std::memcpy(address.bytes, data, 4);
        }
    }
    return result_success;
}

result_t dns_query(const base::string_t& host, ip_address_t& v4, ip_address_t& v6,
                   const dns_server_t& server, bool want_ipv6, base::prot::byte_buffer_t& buffer) {
    base::shared_buffer_t random = base::random_bytes(2);
    const uint16_t id = uint16_t(random.data()[0] << 8 | random.data()[1]);
    buffer.reset();
    result_t built = build_dns_query(host, id, want_ipv6, buffer);
    if (!built.succeeded())
        return built;

    if (!fiber::current())
        dns_logger().explode("a DNS query outside a fiber");
    udp_socket_t socket;
    address_t target;
    for (const ip_address_t* ip : {&server.v4, &server.v6}) {
        if (ip->is_unspecified())
            continue;
        target = make_ip_port_address(*ip, server.port);
        if (socket.send_to(target, buffer.read_pointer(), buffer.readable()))
            break;
        target = address_t();
    }
    if (target.kind() == address_invalid) {
        dns_logger().error("no DNS query could be sent for '%s'", host.c_str());
        return result_aborted;
    }
    ip_address_t target_ip;
    uint16_t target_port = 0;
    (void)split_ip_port_address(target, target_ip, target_port);
    fiber::timer_t timer;
    timer.start(answer_wait_ms);
    fiber::msg_stash_t stash;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            return result_quit;
        if (m->is<fiber::timer_t::expired_msg_t>() &&
            fiber::msg_field0<fiber::timer_t*>(*m) == &timer)
            return result_timeout;
        if (!m->is<udp::base_msg_t>() || static_cast<udp::base_msg_t*>(m.get())->value != &socket) {
            stash.stash(m);
            continue;
        }
        if (m->is<udp::error_msg_t>())
            return static_cast<udp::error_msg_t*>(m.get())->result;
        auto* datagram = static_cast<udp::data_msg_t*>(m.get());
        ip_address_t from;
        uint16_t from_port = 0;
        if (!split_ip_port_address(datagram->source, from, from_port) || from_port != target_port ||
            !(from == target_ip) || from.family != target_ip.family)
            continue;  // not from the server asked: ignored
        ip_address_t found;
        result_t result =
            parse_dns_answer(datagram->bytes.data(), datagram->bytes.size(), buffer.read_pointer(),
                             buffer.readable(), want_ipv6, found);
        if (result.succeeded())
            (want_ipv6 ? v6 : v4) = found;
        return result;
    }
}

// ---- the whole lookup ----

result_t resolve_host(const base::string_t& host, ip_address_t& v4, ip_address_t& v6) {
    v4 = ip_address_t(ip_v4);
    v6 = ip_address_t(ip_v6);
    fiber::fiber_ref_t self(fiber::current());
    if (!self)
        dns_logger().explode("resolve_host outside a fiber");
    base::thread_t thread([self, host] { getaddrinfo_task(self, host); });
    thread.start("dns");
    fiber::msg_ref_t answer;
    {
        fiber::msg_stash_t stash;
        while (fiber::msg_ref_t m = fiber::receive(true)) {
            if (m->is<resolve_msg_t>()) {
                answer = m;
                break;
            }
            stash.stash(m);
        }
    }
    thread.join();
    if (!answer)
        return result_quit;
    auto* r = static_cast<resolve_msg_t*>(answer.get());
    v4 = r->v4;
    v6 = r->v6;
    if (!v4.is_unspecified() || !v6.is_unspecified())
        return result_success;

    bool fallback;
    {
        std::lock_guard<std::mutex> guard(settings().lock);
        fallback = settings().fallback;
    }
    if (!fallback) {
        dns_logger().error("'%s' not resolved (%s); the public fall-back is off", host.c_str(),
                           r->result.to_name().c_str());
        return vexnet_no_dns_entry;
    }
    std::vector<dns_server_t> table = server_table();
    const dns_server_t server = table[server_counter.fetch_add(1) % table.size()];
    base::prot::byte_buffer_t buffer;
    result_t q = dns_query(host, v4, v6, server, false, buffer);
    if (q.succeeded() || q == vexnet_no_dns_entry) {
        buffer.reset();
        q = dns_query(host, v4, v6, server, true, buffer);
    }
    if (!q.succeeded() &&
        !(q == vexnet_no_dns_entry && (!v4.is_unspecified() || !v6.is_unspecified())))
        dns_logger().error("'%s' not resolved: system %s, query %s", host.c_str(),
                           r->result.to_name().c_str(), q.to_name().c_str());
    return v4.is_unspecified() && v6.is_unspecified() ? vexnet_no_dns_entry : result_success;
}

}  // namespace vexnet
