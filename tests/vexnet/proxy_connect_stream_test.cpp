#include "vexnet/proxy_connect_stream.h"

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

#include "tests/vexnet/net_fixture.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {
namespace {

// One answer of the scripted proxy: the bytes, and whether it closes the
// connection afterwards.
struct answer_t {
    std::string bytes;
    bool close = false;
};

// An HTTP proxy on loopback: reads requests up to their empty line and
// answers request n with script(n); keeps every request and counts the
// TCP connections it accepted.
class http_proxy_t {
public:
    explicit http_proxy_t(std::function<answer_t(size_t)> script) : script_(std::move(script)) {
        listener_ = test::raw_listen(port);
        thread_ = std::thread([this] { serve(); });
    }
    ~http_proxy_t() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

    uint16_t port = 0;
    std::atomic<int> connections{0};

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            ++connections;
            bool open = true;
            while (open && !stop_) {
                std::string req;
                while (req.size() < 4 || req.compare(req.size() - 4, 4, "\r\n\r\n") != 0) {
                    pollfd q{fd, POLLIN, 0};
                    if (stop_ || ::poll(&q, 1, 20) < 0)
                        break;
                    if (!(q.revents & POLLIN))
                        continue;
                    char c;
                    if (::read(fd, &c, 1) != 1) {
                        open = false;
                        break;
                    }
                    req.push_back(c);
                }
                if (!open || req.empty())
                    break;
                size_t index;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    requests_.push_back(req);
                    index = requests_.size() - 1;
                }
                answer_t a = script_(index);
                (void)!::write(fd, a.bytes.data(), a.bytes.size());
                if (a.close)
                    open = false;
            }
            ::close(fd);
        }
    }

    std::function<answer_t(size_t)> script_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
};

// Connects through `proxy` to relay.example:443; the tunnel's first
// bytes (3) into `tunnel` on success.
result_t through(http_proxy_t& proxy, const char* user, const char* password,
                 std::string* tunnel = nullptr, const char* host = "relay.example") {
    result_t result;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        tcp_socket_ref_t socket(new tcp_socket_t());
        ASSERT_EQ(socket->connect_address(test::loopback4(), test::none6(), proxy.port,
                                          deadline_t::after(3000)),
                  result_success);
        base::ref_ptr_t<proxy_connect_stream_t> stream(new proxy_connect_stream_t());
        stream->attach(socket);
        base::shared_buffer_t pw =
            password ? base::shared_buffer_t::from_bytes(password, uint32_t(strlen(password)))
                     : base::shared_buffer_t();
        result = stream->connect(host, 443, user, pw, deadline_t::after(5000));
        if (result.succeeded() && tunnel) {
            char buf[3];
            if (stream->recv_exact(buf, 3, 2000).succeeded())
                tunnel->assign(buf, 3);
        }
        stream = nullptr;
        socket->close();
    });
    return result;
}

const std::string basic_407 =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
    "realm=\"p\"\r\nContent-Length: 5\r\n\r\nsorry";

TEST(proxy_connect_stream_t, tunnel_bytes_after_200_stay_in_the_stream) {
    http_proxy_t proxy(
        [](size_t) { return answer_t{"HTTP/1.1 200 Connection established\r\n\r\nTLS"}; });
    std::string tunnel;
    EXPECT_EQ(through(proxy, "", nullptr, &tunnel), result_success);
    EXPECT_EQ(tunnel, "TLS");
    std::vector<std::string> r = proxy.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(
        r[0].rfind(
            "CONNECT relay.example:443 HTTP/1.1\r\nHost: relay.example\r\nUser-Agent: Quenlix/", 0),
        0u);
}

TEST(proxy_connect_stream_t, answers_and_outcomes) {
    struct row_t {
        const char* name;
        std::function<answer_t(size_t)> script;
        const char* user;
        const char* password;
        result_t want;
        size_t requests;
        int connections;
    } rows[] = {
        {"refused with 403", [](size_t) { return answer_t{"HTTP/1.1 403 Forbidden\r\n\r\n"}; }, "",
         nullptr, result_t{4, 403}, 1, 1},
        {"Basic, kept open",
         [](size_t i) { return answer_t{i == 0 ? basic_407 : "HTTP/1.1 200 OK\r\n\r\n"}; }, "user",
         "pw", result_success, 2, 1},
        {"Digest, proxy closes after 407",
         [](size_t i) {
             return i == 0 ? answer_t{"HTTP/1.1 407 x\r\nProxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n"
                                      "Connection: close\r\n\r\n",
                                      true}
                           : answer_t{"HTTP/1.1 200 OK\r\n\r\n"};
         },
         "user", "pw", result_success, 2, 2},
        {"chunked 407 body",
         [](size_t i) {
             return answer_t{i == 0
                                 ? "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\n\r\n"};
         },
         "user", "pw", result_success, 2, 1},
        {"no credentials", [](size_t) { return answer_t{basic_407}; }, "", nullptr,
         result_proxy_login_required, 1, 1},
        {"Basic refused twice", [](size_t) { return answer_t{basic_407}; }, "user", "bad",
         result_proxy_login_failed, 2, 1},
        {"407 kept open without length",
         [](size_t) {
             return answer_t{"HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n"};
         },
         "user", "pw", result_proxy_login_failed, 1, 1},
        {"header block of 8193 bytes",
         [](size_t) {
             return answer_t{"HTTP/1.1 200 OK\r\nX: " + std::string(8193 - 24, 'a') + "\r\n\r\n"};
         },
         "", nullptr, result_limit_exceeded, 1, 1},
        {"header block of 8192 bytes",
         [](size_t) {
             return answer_t{"HTTP/1.1 200 OK\r\nX: " + std::string(8192 - 24, 'a') + "\r\n\r\n"};
         },
         "", nullptr, result_success, 1, 1},
        {"bad chunk size",
         [](size_t) {
             return answer_t{
                 "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"p\"\r\nTransfer-Encoding: "
                 "chunked\r\n\r\n"
                 "5g\r\nhello\r\n0\r\n\r\n"};
         },
         "user", "pw", result_proxy_login_failed, 1, 1},
    };
    for (const row_t& r : rows) {
        http_proxy_t proxy(r.script);
        EXPECT_EQ(through(proxy, r.user, r.password), r.want) << r.name;
        std::vector<std::string> requests = proxy.requests();
        EXPECT_EQ(requests.size(), r.requests) << r.name;
        EXPECT_EQ(proxy.connections.load(), r.connections) << r.name;
        if (requests.size() == 2 && r.want.succeeded()) {
            EXPECT_NE(requests[1].find("\r\nProxy-Authorization: "), std::string::npos) << r.name;
            EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos) << r.name;
        }
    }
}

TEST(proxy_connect_stream_t, host_texts_that_would_change_the_request_are_refused) {
    struct row_t {
        const char* host;
        bool safe;
    } rows[] = {
        {"relay.example", true},
        {"10.0.0.1", true},
        {"[2001:db8::1]", true},
        {"relay.example\r\nX-Injected: 1", false},
        {"relay example", false},
        {"a:80", false},
        {"", false},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(is_safe_host_text(r.host), r.safe) << r.host;
    http_proxy_t proxy([](size_t) { return answer_t{"HTTP/1.1 200 OK\r\n\r\n"}; });
    EXPECT_EQ(through(proxy, "", nullptr, nullptr, "relay.example\r\nX-Injected: 1"),
              result_invalid_argument);
    EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace vexnet
