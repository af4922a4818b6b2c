#include "vexnet/socks_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vexnet/net_fixture.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;

// A scripted proxy on loopback: for each step it reads `read` bytes (kept
// in `got`), then writes `reply`. Afterwards it waits for the client to go.
struct step_t {
    size_t read;
    bytes_t reply;
};

class scripted_proxy_t {
public:
    explicit scripted_proxy_t(std::vector<step_t> steps) : steps_(std::move(steps)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_proxy_t() { thread_.join(); }

    bytes_t got;
    uint16_t port() const { return port_; }

private:
    void serve() {
        uint16_t port = 0;
        int l = test::raw_listen(port, 1);
        port_ = port;
        ready_ = true;
        int fd = ::accept(l, nullptr, nullptr);
        for (const step_t& s : steps_) {
            bytes_t buf(s.read);
            size_t have = 0;
            while (have < s.read) {
                ssize_t n = ::read(fd, buf.data() + have, s.read - have);
                if (n <= 0)
                    break;
                have += size_t(n);
            }
            got.insert(got.end(), buf.begin(), buf.begin() + have);
            if (!s.reply.empty())
                (void)!::write(fd, s.reply.data(), s.reply.size());
        }
        // Whatever else comes is kept too, until the client closes.
        uint8_t buf[512];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 300) > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        ::close(fd);
        ::close(l);
    }

public:
    void wait_ready() const {
        while (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::vector<step_t> steps_;
    std::thread thread_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> ready_{false};
};

// A SOCKS tunnel through the proxy on `port` to `host`:443; the
// tunnel's first 3 bytes into `tunnel` on success.
result_t socks_through(uint16_t port, const std::string& host, bool credentials,
                       std::string* tunnel = nullptr) {
    result_t result;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        tcp_socket_ref_t socket(new tcp_socket_t());
        ASSERT_EQ(socket->connect_address(test::loopback4(), test::none6(), port,
                                          deadline_t::after(3000)),
                  result_success);
        base::ref_ptr_t<socks_stream_t> socks(new socks_stream_t());
        socks->attach(socket);
        base::shared_buffer_t password =
            credentials ? base::shared_buffer_t::from_bytes("pw", 2) : base::shared_buffer_t();
        result = socks->connect(host.c_str(), 443, credentials ? "user" : "", password,
                                deadline_t::after(3000));
        if (result.succeeded() && tunnel) {
            // The tunnel's first bytes were left in the stream.
            char buf[3];
            if (socks->recv_exact(buf, 3, 2000).succeeded())
                tunnel->assign(buf, 3);
            EXPECT_EQ(socks->bytes_received(), 3u);
            EXPECT_EQ(socks->bottom(), socket.get());
        }
        socks = nullptr;
        socket->close();
    });
    return result;
}

bytes_t connect_request(const std::string& host, uint16_t port) {
    bytes_t r = {0x05, 0x01, 0x00, 0x03, uint8_t(host.size())};
    r.insert(r.end(), host.begin(), host.end());
    r.push_back(uint8_t(port >> 8));
    r.push_back(uint8_t(port));
    return r;
}

bytes_t concat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(socks_stream_t, handshake_outcomes) {
    const std::string host = "relay.example";
    const bytes_t request = connect_request(host, 443);
    const bytes_t name_reply = {0x05, 0x00, 0x00, 0x03, 10,  'b', 'o',  'u', 'n',
                                'd',  '.',  'n',  'a',  'm', 'e', 0x01, 0xbb};
    struct row_t {
        const char* name;
        std::vector<step_t> script;
        bool credentials;
        result_t want;
        bytes_t sent;  // what the proxy must have read
    } rows[] = {
        {"no credentials, bound name",
         {{3, {0x05, 0x00}}, {request.size(), concat({name_reply, {'T', 'U', 'N'}})}},
         false,
         result_success,
         concat({{0x05, 0x01, 0x00}, request})},
        {"IPv4 bound address",
         {{3, {0x05, 0x00}},
          {request.size(), {0x05, 0, 0, 0x01, 1, 2, 3, 4, 0, 80, 'T', 'U', 'N'}}},
         false,
         result_success,
         concat({{0x05, 0x01, 0x00}, request})},
        {"IPv6 bound address",
         {{3, {0x05, 0x00}},
          {request.size(), concat({{0x05, 0, 0, 0x04}, bytes_t(18, 7), {'T', 'U', 'N'}})}},
         false,
         result_success,
         concat({{0x05, 0x01, 0x00}, request})},
        {"user and password offered",
         {{4, {0x05, 0x02}}},
         true,
         result_not_implemented,
         {0x05, 0x02, 0x00, 0x02}},
        {"no acceptable method",
         {{3, {0x05, 0xff}}},
         false,
         result_not_supported,
         {0x05, 0x01, 0x00}},
        {"not version 5", {{3, {0x04, 0x00}}}, false, result_protocol_error, {0x05, 0x01, 0x00}},
        {"connection refused",
         {{3, {0x05, 0x00}}, {request.size(), {0x05, 0x05, 0, 0x01, 0, 0, 0, 0, 0, 0}}},
         false,
         result_not_supported,
         concat({{0x05, 0x01, 0x00}, request})},
        {"unknown address type",
         {{3, {0x05, 0x00}}, {request.size(), {0x05, 0x00, 0, 0x02, 0, 0}}},
         false,
         result_protocol_error,
         concat({{0x05, 0x01, 0x00}, request})},
    };
    for (const row_t& r : rows) {
        scripted_proxy_t proxy(r.script);
        proxy.wait_ready();
        std::string tunnel;
        EXPECT_EQ(socks_through(proxy.port(), host, r.credentials, &tunnel), r.want) << r.name;
        if (r.want.succeeded()) {
            EXPECT_EQ(tunnel, "TUN") << r.name;
        }
        EXPECT_EQ(proxy.got, r.sent) << r.name;
    }
}

TEST(socks_stream_t, host_length_limit) {
    for (size_t length : {255u, 256u}) {
        const std::string host(length, 'h');
        const bool fits = length <= 255;
        scripted_proxy_t proxy(
            fits ? std::vector<step_t>{{3, {0x05, 0x00}},
                                       {length + 7, {0x05, 0x01, 0, 0x01, 0, 0, 0, 0, 0, 0}}}
                 : std::vector<step_t>{});
        proxy.wait_ready();
        EXPECT_EQ(socks_through(proxy.port(), host, false),
                  fits ? result_not_supported : result_invalid_argument);
        if (fits) {
            ASSERT_GT(proxy.got.size(), 7u);
            EXPECT_EQ(proxy.got[3 + 4], 0xff) << "length byte";
        } else {
            EXPECT_TRUE(proxy.got.empty()) << "nothing is sent for a host over 255 bytes";
        }
    }
}

}  // namespace
}  // namespace vexnet
