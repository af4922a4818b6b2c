#include "vexnet/dns_resolver.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/prot/byte_buffer.h"
#include "tests/vexnet/net_fixture.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;

// The answer to `query` (its id and question echoed) with `flags` and
// answer records of `rdata`, each after a compressed name.
bytes_t make_answer(const bytes_t& query, uint16_t flags, const std::vector<bytes_t>& rdata,
                    uint16_t type = 1) {
    bytes_t a = {query[0],
                 query[1],
                 uint8_t(flags >> 8),
                 uint8_t(flags),
                 0,
                 1,
                 0,
                 uint8_t(rdata.size()),
                 0,
                 0,
                 0,
                 0};
    a.insert(a.end(), query.begin() + 12, query.end());
    for (const bytes_t& d : rdata) {
        bytes_t rr = {0xc0, 0x0c, 0, uint8_t(type), 0, 1, 0, 0, 0, 60, 0, uint8_t(d.size())};
        a.insert(a.end(), rr.begin(), rr.end());
        a.insert(a.end(), d.begin(), d.end());
    }
    return a;
}

bytes_t cut(bytes_t b, size_t n) {
    b.resize(b.size() - n);
    return b;
}

bool is_aaaa(const bytes_t& query) { return query.size() > 2 && query[query.size() - 3] == 28; }

// A DNS server on 127.0.0.1 that answers each query with what `answer`
// returns (nothing for an empty result); `spoof` datagrams go out first
// from another port.
class dns_stand_in_t {
public:
    using answer_t = std::function<bytes_t(const bytes_t& query)>;

    explicit dns_stand_in_t(answer_t answer, answer_t spoof = nullptr)
        : answer_(std::move(answer)), spoof_(std::move(spoof)) {
        fd_ = bind_udp(port);
        uint16_t unused = 0;
        other_fd_ = bind_udp(unused);
        thread_ = std::thread([this] { serve(); });
    }
    ~dns_stand_in_t() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        ::close(other_fd_);
    }
    dns_server_t server() const { return {test::loopback4(), test::none6(), port}; }
    std::vector<bytes_t> queries() {
        std::lock_guard<std::mutex> g(lock_);
        return queries_;
    }

    uint16_t port = 0;

private:
    static int bind_udp(uint16_t& port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
        return fd;
    }
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[1500];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0)
                continue;
            bytes_t q(buf, buf + n);
            {
                std::lock_guard<std::mutex> g(lock_);
                queries_.push_back(q);
            }
            if (spoof_) {
                bytes_t s = spoof_(q);
                ::sendto(other_fd_, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         size);
            }
            bytes_t a = answer_(q);
            if (!a.empty())
                ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    answer_t answer_, spoof_;
    int fd_ = -1, other_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<bytes_t> queries_;
    std::thread thread_;
};

// The system resolver knows nothing (or what `known` maps) while the test runs.
struct resolver_scope_t {
    explicit resolver_scope_t(system_resolver_t known = nullptr) {
        set_system_resolver(known ? known
                                  : [](const base::string_t&, ip_address_t&, ip_address_t&) {
                                        return result_t{6, 2};
                                    });
    }
    ~resolver_scope_t() {
        set_system_resolver(nullptr);
        set_dns_servers({});
        set_dns_fallback_enabled(true);
    }
};

bytes_t query_bytes(const char* host, bool v6) {
    base::prot::byte_buffer_t b;
    EXPECT_EQ(build_dns_query(host, 0x1234, v6, b), result_success);
    return bytes_t(b.read_pointer(), b.read_pointer() + b.readable());
}

TEST(dns_query, query_wire_form) {
    EXPECT_EQ(query_bytes("a..bc", false),
              (bytes_t{0x12, 0x34, 0x01, 0x00, 0,   1,   0, 0, 0, 0, 0,
                       0,    1,    'a',  2,    'b', 'c', 0, 0, 1, 0, 1}));
    EXPECT_TRUE(is_aaaa(query_bytes("x.", true)));
    struct row_t {
        std::string host;
        result_t want;
    } rows[] = {
        {std::string(63, 'a') + ".b", result_success},
        {std::string(64, 'a') + ".b", result_invalid_argument},  // would read as a pointer
        {std::string(4 * 60, 'c').insert(60, ".").insert(121, ".").insert(182, "."),
         result_success},
        {"", result_invalid_argument},
        {"...", result_invalid_argument},
    };
    std::string long_name;
    for (int i = 0; i < 5; ++i)
        long_name += std::string(60, 'd') + ".";
    base::prot::byte_buffer_t b;
    EXPECT_EQ(build_dns_query(long_name.c_str(), 1, false, b), result_invalid_argument)
        << "over 253 bytes";
    for (const row_t& r : rows) {
        base::prot::byte_buffer_t out;
        EXPECT_EQ(build_dns_query(r.host.c_str(), 1, false, out), r.want) << r.host.size();
    }
}

TEST(dns_query, answer_checks) {
    const bytes_t q = query_bytes("relay.example", false);
    bytes_t other_q = query_bytes("other.example", false);
    struct row_t {
        const char* name;
        bytes_t answer;
        result_t want;
        const char* address;
    } rows[] = {
        {"two records: the last wins", make_answer(q, 0x8180, {{10, 0, 0, 1}, {10, 0, 0, 2}}),
         result_success, "10.0.0.2"},
        {"no records", make_answer(q, 0x8180, {}), vexnet_no_dns_entry, ""},
        {"name error", make_answer(q, 0x8183, {}), result_invalid_address, ""},
        {"no QR bit", make_answer(q, 0x0180, {{10, 0, 0, 1}}), result_protocol_error, ""},
        {"CNAME first", make_answer(q, 0x8180, {{3, 'f', 'o', 'o', 0}}, 5), result_protocol_error,
         ""},
        {"another question", make_answer(other_q, 0x8180, {{10, 0, 0, 1}}), result_protocol_error,
         ""},
        {"cut short", cut(make_answer(q, 0x8180, {{10, 0, 0, 1}}), 2), result_protocol_error, ""},
        {"header only", bytes_t(q.begin(), q.begin() + 6), result_protocol_error, ""},
    };
    bytes_t wrong_id = make_answer(q, 0x8180, {{10, 0, 0, 1}});
    wrong_id[1] ^= 1;
    ip_address_t a;
    EXPECT_EQ(parse_dns_answer(wrong_id.data(), uint32_t(wrong_id.size()), q.data(),
                               uint32_t(q.size()), false, a),
              result_protocol_error);
    for (const row_t& r : rows) {
        ip_address_t got(ip_v4);
        EXPECT_EQ(parse_dns_answer(r.answer.data(), uint32_t(r.answer.size()), q.data(),
                                   uint32_t(q.size()), false, got),
                  r.want)
            << r.name;
        if (*r.address) {
            EXPECT_EQ(std::string(got.to_string_with_port(0).c_str()),
                      std::string(r.address) + ":0")
                << r.name;
        }
    }
}

TEST(resolve_host, system_answer_needs_no_query) {
    dns_stand_in_t dns([](const bytes_t& q) { return make_answer(q, 0x8180, {{10, 0, 0, 9}}); });
    resolver_scope_t scope([](const base::string_t&, ip_address_t& v4, ip_address_t& v6) {
        v4 = ip_address_t::v4(192, 0, 2, 1);
        v6 = test::loopback6();
        return result_success;
    });
    set_dns_servers({dns.server()});
    test::run_in_fiber([](fiber::scheduler_t&) {
        fiber::post(fiber::current(), fiber::msg_ref_t(new test::note_msg_t(1)));
        fiber::post(fiber::current(), fiber::msg_ref_t(new test::note_msg_t(2)));
        ip_address_t v4, v6;
        EXPECT_EQ(resolve_host("relay.example", v4, v6), result_success);
        EXPECT_EQ(v4, ip_address_t::v4(192, 0, 2, 1));
        EXPECT_EQ(v6, test::loopback6());
        std::vector<int> order;
        while (fiber::msg_ref_t m = test::next_msg(50))
            if (m->is<test::note_msg_t>())
                order.push_back(static_cast<test::note_msg_t*>(m.get())->value);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
    });
    EXPECT_TRUE(dns.queries().empty());
}

TEST(resolve_host, fallback_asks_the_servers_in_turn) {
    resolver_scope_t scope;
    // A with two records, AAAA with none.
    auto answer = [](const bytes_t& q) {
        return is_aaaa(q) ? make_answer(q, 0x8180, {})
                          : make_answer(q, 0x8180, {{10, 0, 0, 1}, {10, 0, 0, 2}});
    };
    dns_stand_in_t a(answer), b(answer), c(answer);
    set_dns_servers({a.server(), b.server(), c.server()});
    test::run_in_fiber([](fiber::scheduler_t&) {
        for (int i = 0; i < 3; ++i) {
            ip_address_t v4, v6;
            EXPECT_EQ(resolve_host("relay.example", v4, v6), result_success);
            EXPECT_EQ(v4, ip_address_t::v4(10, 0, 0, 2));
            EXPECT_TRUE(v6.is_unspecified());
        }
    });
    // Each server got one A and one AAAA query, in turn.
    EXPECT_EQ(a.queries().size(), 2u);
    EXPECT_EQ(b.queries().size(), 2u);
    EXPECT_EQ(c.queries().size(), 2u);
    EXPECT_FALSE(is_aaaa(a.queries()[0]));
    EXPECT_TRUE(is_aaaa(a.queries()[1]));
    EXPECT_NE(a.queries()[0][0] << 8 | a.queries()[0][1],
              b.queries()[0][0] << 8 | b.queries()[0][1]);
}

TEST(resolve_host, answers_from_another_port_are_ignored) {
    dns_stand_in_t dns(
        [](const bytes_t& q) {
            return make_answer(q, 0x8180, {{10, 0, 0, 7}});
        },
        [](const bytes_t& q) {
            return make_answer(q, 0x8180, {{6, 6, 6, 6}});
        });
    const dns_server_t server = dns.server();
    test::run_in_fiber([&](fiber::scheduler_t&) {
        base::prot::byte_buffer_t buffer;
        ip_address_t v4, v6;
        EXPECT_EQ(dns_query("relay.example", v4, v6, server, false, buffer), result_success);
        EXPECT_EQ(v4, ip_address_t::v4(10, 0, 0, 7));
    });
}

TEST(resolve_host, failed_fallbacks) {
    struct row_t {
        const char* name;
        dns_stand_in_t::answer_t answer;
        size_t queries;  // what the server saw
        bool fallback;
    } rows[] = {
        {"name error", [](const bytes_t& q) { return make_answer(q, 0x8183, {}); }, 1, true},
        {"A timed out: no AAAA", [](const bytes_t&) { return bytes_t{}; }, 1, true},
        {"fall-back off",
         [](const bytes_t& q) {
             return make_answer(q, 0x8180, {{10, 0, 0, 1}});
         },
         0, false},
    };
    for (const row_t& r : rows) {
        resolver_scope_t scope;
        dns_stand_in_t dns(r.answer);
        set_dns_servers({dns.server()});
        set_dns_fallback_enabled(r.fallback);
        test::run_in_fiber([&](fiber::scheduler_t&) {
            ip_address_t v4, v6;
            EXPECT_EQ(resolve_host("relay.example", v4, v6), vexnet_no_dns_entry) << r.name;
            EXPECT_TRUE(v4.is_unspecified() && v6.is_unspecified()) << r.name;
        });
        EXPECT_EQ(dns.queries().size(), r.queries) << r.name;
    }
}

// A store holding one text for the fall-back setting.
struct one_key_store_t : base::config_store_t {
    explicit one_key_store_t(const char* text) : text_(text) {}
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        if (std::string(key.c_str()) != "qx.vexnet.dns_fallback")
            return false;
        value = text_;
        return true;
    }
    base::string_t text_;
};

TEST(resolve_host, the_setting_switches_the_fallback) {
    struct row_t {
        const char* text;
        bool before;     // the switch before the setting is applied
        size_t queries;  // what the stand-in server then sees
    } rows[] = {
        {"false", true, 0},
        {"true", false, 1},
        {"maybe", false, 0},  // refused: the switch stays as it was
        {"maybe", true, 1},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::string(r.text) + (r.before ? " after on" : " after off"));
        resolver_scope_t scope;
        dns_stand_in_t dns([](const bytes_t& q) { return make_answer(q, 0x8183, {}); });
        set_dns_servers({dns.server()});
        set_dns_fallback_enabled(r.before);
        one_key_store_t store(r.text);
        apply_dns_settings(store);
        test::run_in_fiber([&](fiber::scheduler_t&) {
            ip_address_t v4, v6;
            EXPECT_EQ(resolve_host("relay.example", v4, v6), vexnet_no_dns_entry);
        });
        EXPECT_EQ(dns.queries().size(), r.queries);
    }
}

TEST(resolve_host, connect_host_goes_through_the_resolver) {
    resolver_scope_t scope([](const base::string_t& host, ip_address_t& v4, ip_address_t&) {
        if (std::string(host.c_str()) != "relay.test")
            return result_t{6, 2};
        v4 = test::loopback4();
        return result_success;
    });
    set_dns_fallback_enabled(false);
    test::run_in_fiber([](fiber::scheduler_t&) {
        test::listener_t l;
        tcp_socket_ref_t s(new tcp_socket_t());
        EXPECT_EQ(s->connect_host("relay.test", l.port, deadline_t::after(3000)), result_success);
        tcp_socket_ref_t t(new tcp_socket_t());
        EXPECT_EQ(t->connect_host("unknown.test", l.port, deadline_t::after(3000)),
                  result_invalid_address);
    });
}

}  // namespace
}  // namespace vexnet
