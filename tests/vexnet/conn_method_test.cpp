// Connection attempts end to end on loopback: a TLS stand-in relay that
// answers one framed hello, reached directly, through an HTTP CONNECT
// proxy and through a SOCKS5 proxy that really tunnel the bytes.
#include "vexnet/conn_method.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "tests/vexnet/net_fixture.h"
#include "tests/vexnet/tls_fixture.h"
#include "vexnet/dns_resolver.h"
#include "vexnet/tls_context.h"

namespace vexnet {
namespace {

// The relay: TLS, then one frame "hello" in, one frame "welcome" out.
class relay_stand_in_t {
public:
    relay_stand_in_t()
        : peer_(test::tls_peer_t::server_asks_certificate, [this](SSL* ssl) {
              if (!ssl)
                  return;
              char buf[7] = {};
              if (SSL_read(ssl, buf, 7) == 7 && std::string(buf, 7) == std::string("\0\x05hello", 7)) {
                  got_hello = true;
                  SSL_write(ssl, "\0\x07welcome", 9);
                  char c;
                  SSL_read(ssl, &c, 1);   // until the client goes
              }
          }) {
        peer_.start();
    }
    uint16_t port() const { return peer_.port; }
    std::atomic<bool> got_hello{false};

private:
    test::tls_peer_t peer_;
};

// A proxy that tunnels to 127.0.0.1 at the port asked for (any host name).
class tunnel_proxy_t {
public:
    explicit tunnel_proxy_t(bool socks) : socks_(socks) {
        listener_ = test::raw_listen(port);
        thread_ = std::thread([this] { serve(); });
    }
    ~tunnel_proxy_t() {
        thread_.join();
        ::close(listener_);
    }
    uint16_t port = 0;
    std::string request;

private:
    static bool read_n(int fd, void* p, size_t n) {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd, static_cast<char*>(p) + got, n - got);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }
    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        uint16_t target = 0;
        if (socks_) {
            uint8_t g[3], head[5];
            read_n(fd, g, 3);
            (void)!::write(fd, "\x05\x00", 2);
            read_n(fd, head, 5);
            std::string host(head[4], '\0');
            uint8_t p[2];
            read_n(fd, host.data(), host.size());
            read_n(fd, p, 2);
            request = host;
            target = uint16_t(p[0] << 8 | p[1]);
            (void)!::write(fd, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
        } else {
            char c;
            while (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) {
                if (::read(fd, &c, 1) != 1)
                    break;
                request.push_back(c);
            }
            size_t colon = request.find(':');
            target = uint16_t(std::stoi(request.substr(colon + 1)));
            const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
            (void)!::write(fd, ok, sizeof ok - 1);
        }
        int up = test::raw_connect(test::loopback4(), target);
        pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        char buf[16384];
        for (bool open = true; open;) {
            if (::poll(p, 2, 3000) <= 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0 || ::write(p[1 - i].fd, buf, size_t(n)) != n)
                    open = false;
            }
        }
        ::close(up);
        ::close(fd);
    }

    bool socks_;
    int listener_ = -1;
    std::thread thread_;
};

// The connector side of the attempts, recording what it is told.
class ctx_t : public conn_method_ctx_t {
public:
    ctx_t() : context_(new tls_context_t()) {
        context_->set_credentials(test::client_identity().key, test::client_identity().certificate);
        context_->set_allow_self_signed(true);
    }
    void report_progress(uint32_t stage, const base::string_t&) override { stages.push_back(stage); }
    bool proxy_mandatory() const override { return mandatory; }
    bool short_timeouts() const override { return short_timeouts_on; }
    proxy_info_t proxy_for_connect() override { return http_proxy; }
    proxy_info_t proxy_for_socks() override { return socks_proxy; }
    proxy_credentials_t proxy_credentials() override { return {}; }
    void report_proxy(const proxy_info_t&, const char* scheme) override { scheme_seen = scheme; }
    void report_tls_cipher(const base::string_t& d) override { cipher = d.c_str(); }
    const tls_context_t& tls_context() override { return *context_; }
    bool connector_flag() const override { return connector; }
    result_t relay_hello(conn_method_t&, buffered_stream_t& stream, uint16_t f, const deadline_t& deadline) override {
        flags = f;
        result_t r = stream.send("hello", 5);
        if (!r.succeeded())
            return r;
        base::shared_buffer_t frame;
        r = stream.receive_frame(deadline, frame);
        if (!r.succeeded())
            return r;
        return std::string(reinterpret_cast<const char*>(frame.data()), frame.size()) == "welcome"
                   ? result_success
                   : result_protocol_error;
    }

    bool mandatory = false, short_timeouts_on = false, connector = false;
    proxy_info_t http_proxy, socks_proxy;
    std::vector<uint32_t> stages;
    std::string scheme_seen, cipher;
    uint16_t flags = 0xffff;

private:
    tls_context_ref_t context_;
};

struct resolver_guard_t {
    resolver_guard_t() {
        set_dns_fallback_enabled(false);
        set_system_resolver([](const base::string_t& host, ip_address_t& v4, ip_address_t&) {
            if (std::string(host.c_str()) != "relay.test")
                return result_t{6, 2};
            v4 = test::loopback4();
            return result_success;
        });
    }
    ~resolver_guard_t() {
        set_system_resolver(nullptr);
        set_dns_fallback_enabled(true);
    }
};

TEST(conn_method_t, port_texts) {
    struct row_t {
        const char* text;
        bool ok;
        uint16_t port;
        bool force;
    } rows[] = {
        {"443", true, 443, false}, {"443!", true, 443, true}, {"#1bb", true, 443, false}, {"#", true, 0, false},
        {"70000", false, 0, false}, {"", false, 0, false}, {"44x", false, 0, false}, {"4!4", false, 0, false},
        {"000000000443", true, 443, false}, {"#10000", false, 0, false},
    };
    for (const row_t& r : rows) {
        uint16_t port = 0;
        bool force = false;
        try {
            conn_method_t::parse_port(r.text, port, force);
            EXPECT_TRUE(r.ok) << r.text;
            EXPECT_EQ(port, r.port) << r.text;
            EXPECT_EQ(force, r.force) << r.text;
        } catch (const base::strconv_exception_t&) {
            EXPECT_FALSE(r.ok) << r.text;
        }
    }
}

TEST(conn_method_t, attempts_reach_the_relay_by_every_method) {
    resolver_guard_t resolver;
    for (const char* kind : {"direct", "connect", "socks"}) {
        relay_stand_in_t relay;
        std::unique_ptr<tunnel_proxy_t> proxy;
        ctx_t ctx;
        ctx.short_timeouts_on = true;
        ctx.connector = true;
        std::unique_ptr<conn_method_t> method;
        const base::string_t port = base::string_t::format("%u", unsigned(relay.port()));
        if (std::string(kind) == "direct") {
            method = std::make_unique<direct_method_t>(port);
        } else if (std::string(kind) == "connect") {
            proxy = std::make_unique<tunnel_proxy_t>(false);
            ctx.http_proxy = {"https", "127.0.0.1", proxy->port, ""};
            method = std::make_unique<connect_proxy_method_t>(port);
        } else {
            proxy = std::make_unique<tunnel_proxy_t>(true);
            ctx.socks_proxy = {"socks", "127.0.0.1", proxy->port, ""};
            method = std::make_unique<socks_proxy_method_t>(port);
        }
        relay_target_t target;
        target.host = "relay.test";
        target.add_port(relay.port());
        test::run_in_fiber([&](fiber::scheduler_t&) {
            buffered_stream_ref_t link;
            EXPECT_EQ(method->run(ctx, target, link, deadline_t::after(10000)), result_success) << kind;
            EXPECT_TRUE(link) << kind;
            EXPECT_TRUE(relay.got_hello) << kind;
            if (link)
                link->close();
        });
        const bool via = std::string(kind) != "direct";
        EXPECT_EQ(ctx.flags, via ? 0x85 : 0x81) << kind;
        EXPECT_EQ(ctx.stages, via ? (std::vector<uint32_t>{3, 4, 5, 6, 7}) : (std::vector<uint32_t>{1, 2, 5, 6, 7}))
            << kind;
        EXPECT_FALSE(ctx.cipher.empty()) << kind;
        if (via) {
            EXPECT_EQ(ctx.scheme_seen, "[none]") << kind;
            EXPECT_NE(proxy->request.find("relay.test"), std::string::npos) << kind;
        }
    }
}

TEST(conn_method_t, attempts_that_end_before_any_traffic) {
    resolver_guard_t resolver;
    test::run_in_fiber([](fiber::scheduler_t&) {
        relay_target_t target;
        target.host = "relay.test";
        target.add_port(443);
        buffered_stream_ref_t link;
        ctx_t ctx;
        direct_method_t not_listed("80");
        EXPECT_EQ(not_listed.run(ctx, target, link, deadline_t::after(1000)), result_not_supported);
        connect_proxy_method_t no_proxy("443");
        EXPECT_EQ(no_proxy.run(ctx, target, link, deadline_t::after(1000)), result_no_proxy_found);
        socks_proxy_method_t no_socks("443");
        EXPECT_EQ(no_socks.run(ctx, target, link, deadline_t::after(1000)), result_no_proxy_found);
        ctx.mandatory = true;
        direct_method_t disabled("443");
        EXPECT_EQ(disabled.run(ctx, target, link, deadline_t::after(1000)), result_disabled);
        EXPECT_FALSE(link);
        EXPECT_TRUE(ctx.stages.empty());

        ctx.mandatory = false;
        relay_target_t unknown;
        unknown.host = "nowhere.test";
        unknown.add_port(443);
        direct_method_t direct("443");
        EXPECT_EQ(direct.run(ctx, unknown, link, deadline_t::after(1000)), vexnet_no_dns_entry);
    });
}

}  // namespace
}  // namespace vexnet
