#include "vexnet/tls_stream.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/errors/exception.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/vexnet/loopback_peers.h"
#include "tests/vexnet/net_fixture.h"
#include "vexnet/proxy_stream.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {
namespace {

using test::tls_peer_t;

tls_context_ref_t peer_context() { return test::peer_tls_context(); }

tls_context_ref_t relay_context() {
    tls_context_ref_t c(new tls_context_t());
    c->set_credentials(test::client_identity().key, test::client_identity().certificate);
    return c;
}

// Connects to `port` and runs the client handshake with `context`.
result_t connect_tls(const tls_context_t& context, uint16_t port, tls_stream_ref_t& out,
                     uint32_t ms = 5000, const char* expected_host = "") {
    tcp_socket_ref_t socket(new tcp_socket_t());
    result_t r =
        socket->connect_address(test::loopback4(), test::none6(), port, deadline_t::after(5000));
    if (!r.succeeded())
        return r;
    out = new tls_stream_t();
    out->set_context(context);
    out->set_expected_host(expected_host);
    out->attach(socket);
    return out->handshake(false, deadline_t::after(ms));
}

std::string text(const base::shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(tls_stream_t, peer_certificate_checks_by_configuration) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        struct row_t {
            const char* name;
            tls_context_ref_t context;
            bool ok;
        } rows[] = {
            {"peer configuration takes a self-signed peer", peer_context(), true},
            {"relay configuration refuses it", relay_context(), false},
        };
        for (const row_t& r : rows) {
            ::test::trace_capture_t trace;
            tls_peer_t peer(tls_peer_t::server_asks_certificate, [](SSL*) {});
            peer.start();
            tls_stream_ref_t tls;
            result_t result = connect_tls(*r.context, peer.port, tls);
            peer.join();
            EXPECT_EQ(result.succeeded(), r.ok) << r.name << ": " << result.to_name().c_str();
            if (r.ok) {
                EXPECT_EQ(tls->state(), tls_stream_t::state_established);
            } else {
                EXPECT_EQ(result.category(), uint32_t(result_category_ssl)) << r.name;
                EXPECT_TRUE(trace.contains("certificate refused")) << r.name;
                EXPECT_TRUE(trace.contains("test server")) << r.name;
            }
        }
    });
}

TEST(tls_stream_t, relay_certificate_must_name_the_host) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        struct row_t {
            const char* host;
            bool ok;
        } rows[] = {
            {"test server", true}, {"", true}, {"relay.example", false}, {"127.0.0.1", false}};
        for (const row_t& r : rows) {
            tls_context_ref_t trusting = relay_context();
            trusting->add_trusted(test::server_identity().certificate);
            tls_peer_t peer(tls_peer_t::server_asks_certificate, [](SSL*) {});
            peer.start();
            tls_stream_ref_t tls;
            result_t result = connect_tls(*trusting, peer.port, tls, 5000, r.host);
            peer.join();
            EXPECT_EQ(result.succeeded(), r.ok) << r.host << ": " << result.to_name().c_str();
        }
    });
}

TEST(tls_stream_t, established_stream_carries_bytes_both_ways) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        const uint32_t size = 1u << 20;
        tls_peer_t peer(tls_peer_t::server_asks_certificate, test::echo_body(size));
        peer.start();
        tls_stream_ref_t tls;
        ASSERT_EQ(connect_tls(*peer_context(), peer.port, tls), result_success);
        EXPECT_EQ(
            text(tls->peer_fingerprint()),
            text(base::certificate_sha1_fingerprint(test::server_identity().certificate.get())));
        base::string_t cipher = tls->cipher_description();
        EXPECT_FALSE(cipher.empty());
        EXPECT_EQ(std::string(cipher.c_str()).find("  "), std::string::npos);
        EXPECT_EQ(std::string(cipher.c_str()).find('\n'), std::string::npos);
        EXPECT_EQ(tls->bottom(), tls->layer(1));

        std::vector<uint8_t> data(size), back(size);
        for (uint32_t i = 0; i < size; ++i)
            data[i] = uint8_t(i * 31 + (i >> 11));
        ASSERT_EQ(tls->send_all(data.data(), size, 10000), result_success);
        ASSERT_EQ(tls->recv_exact(back.data(), size, 10000), result_success);
        EXPECT_TRUE(back == data);
        EXPECT_EQ(tls->bytes_sent(), uint64_t(size));
        EXPECT_EQ(tls->bytes_received(), uint64_t(size));
        peer.join();
        // The peer ended the session: the owner hears of it, naming this stream.
        bool ended = false;
        tls->notify_readable();
        while (fiber::msg_ref_t m = test::next_msg(500)) {
            if ((m->is<close_msg_t>() || m->is<error_msg_t>()) &&
                static_cast<base_msg_t*>(m.get())->byte_stream() == tls.get())
                ended = true;
            tls->notify_readable();
            uint8_t c;
            uint32_t n = 0;
            (void)tls->recv_some(&c, 1, n);
        }
        EXPECT_TRUE(ended);
    });
}

// A pass-through layer that can hold back what the socket received: a
// budget of bytes for reads, and read requests swallowed once it is spent,
// as a socket that a read drained announces nothing more. The next write
// lifts the hold without announcing anything.
class held_reads_t : public proxy_stream_t {
public:
    held_reads_t() : proxy_stream_t("held_reads") {}
    result_t recv_some(void* buffer, uint32_t length, uint32_t& read) override {
        read = 0;
        if (holding_)
            length = std::min(length, budget_);
        if (!length)
            return result_success;
        const result_t r = proxy_stream_t::recv_some(buffer, length, read);
        if (holding_)
            budget_ -= std::min(read, budget_);
        return r;
    }
    result_t send_some(const void* data, uint32_t length, uint32_t& written) override {
        if (open_on_write_)
            holding_ = open_on_write_ = false;
        return proxy_stream_t::send_some(data, length, written);
    }
    void notify_readable() override {
        if (!holding_ || budget_)
            proxy_stream_t::notify_readable();
    }
    void hold(uint32_t budget) {
        holding_ = true;
        budget_ = budget;
    }
    void open_on_next_write() { open_on_write_ = true; }
    bool spent() const { return holding_ && !budget_; }

protected:
    result_t handshake(const base::string_t&, uint16_t, const base::string_t&,
                       const base::shared_buffer_t&) override {
        return result_success;
    }

private:
    bool holding_ = false, open_on_write_ = false;
    uint32_t budget_ = 0;
};

TEST(tls_stream_t, a_record_that_a_write_pulls_in_still_reaches_the_owner) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        const uint32_t size = 1000;
        std::atomic<bool> echoed{false};
        // A greeting byte first, so the session tickets that precede it are
        // taken before the hold; then echo one message and wait for one
        // more byte.
        tls_peer_t peer(tls_peer_t::server_asks_certificate, [&](SSL* ssl) {
            if (!ssl || SSL_write(ssl, "h", 1) != 1)
                return;
            std::vector<char> buf(size);
            uint32_t got = 0;
            while (got < size) {
                const int n = SSL_read(ssl, buf.data() + got, int(size - got));
                if (n <= 0)
                    return;
                got += uint32_t(n);
            }
            SSL_write(ssl, buf.data(), int(size));
            echoed = true;
            char more = 0;
            (void)SSL_read(ssl, &more, 1);
        });
        peer.start();
        tcp_socket_ref_t socket(new tcp_socket_t());
        ASSERT_EQ(socket->connect_address(test::loopback4(), test::none6(), peer.port,
                                          deadline_t::after(5000)),
                  result_success);
        base::ref_ptr_t<held_reads_t> layer(new held_reads_t());
        layer->attach(socket);
        tls_stream_ref_t tls(new tls_stream_t());
        tls->set_context(*peer_context());
        tls->attach(layer);
        ASSERT_EQ(tls->handshake(false, deadline_t::after(5000)), result_success);

        uint8_t buf[4096];
        uint32_t n = 0;
        ASSERT_EQ(tls->recv_exact(buf, 1, 5000), result_success);
        ASSERT_EQ(tls->recv_some(buf, sizeof buf, n), result_success);
        ASSERT_EQ(n, 0u);
        tls->notify_readable();
        // The echo's header and a part of its body come in; the rest stays
        // in the socket until the next write.
        layer->hold(5 + 100);
        std::vector<uint8_t> data(size), back;
        for (uint32_t i = 0; i < size; ++i)
            data[i] = uint8_t(i * 13);
        ASSERT_EQ(tls->send_all(data.data(), size, 5000), result_success);
        bool early = false;
        for (int i = 0; i < 1000 && !(echoed && layer->spent()); ++i)
            if (fiber::msg_ref_t m = test::next_msg(10))
                early |= m->is<readable_msg_t>();
        ASSERT_TRUE(echoed && layer->spent()) << "the echo never came in";
        ASSERT_FALSE(early) << "a partial record was announced as readable";
        layer->open_on_next_write();
        ASSERT_EQ(tls->send_all("x", 1, 5000), result_success);
        // The peer closes once it has the byte; bytes decrypted before its
        // close are still handed out, so a close is drained like a readable.
        for (fiber::msg_ref_t m; back.size() < size && (m = test::next_msg(5000));) {
            if (!m->is<readable_msg_t>() && !m->is<close_msg_t>() && !m->is<error_msg_t>())
                continue;
            while (tls->recv_some(buf, sizeof buf, n).succeeded() && n)
                back.insert(back.end(), buf, buf + n);
            tls->notify_readable();
        }
        EXPECT_TRUE(back == data) << back.size() << " of " << size << " bytes came back";
        peer.join();
    });
}

// The byte at stream offset `i` of the stalled-peer test: its position
// shows up in it, so a lost, doubled or moved chunk is caught.
uint8_t pattern_byte(uint64_t i) { return uint8_t(i * 7 + (i >> 13) + (i >> 21)); }

// The peer's side: reads up to `total` bytes of the pattern (each read
// waits at most 10 s, so a stream that loses bytes fails the test instead
// of hanging it), clearing `in_order` at the first wrong byte. `arrived`
// follows the count as it grows. Returns the count read.
uint64_t read_pattern(SSL* ssl, uint64_t total, std::atomic<bool>& in_order,
                      std::atomic<uint64_t>& arrived) {
    const timeval patience{10, 0};
    setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::vector<uint8_t> buf(1 << 16);
    uint64_t at = 0;
    while (at < total) {
        const int n = SSL_read(ssl, buf.data(), int(buf.size()));
        if (n <= 0)
            break;
        for (int k = 0; k < n; ++k)
            if (buf[size_t(k)] != pattern_byte(at + uint64_t(k)))
                in_order = false;
        at += uint64_t(n);
        arrived = at;
    }
    return at;
}

TEST(tls_stream_t, a_peer_that_stops_reading_bounds_what_the_stream_holds) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        const uint64_t total = 24u << 20;
        std::atomic<bool> release{false};
        std::atomic<uint64_t> arrived{0};
        std::atomic<bool> in_order{true};
        tls_peer_t peer(tls_peer_t::server_asks_certificate, [&](SSL* ssl) {
            if (!ssl)
                return;
            // A small window so the kernel holds little and the stream
            // itself has to stop taking bytes.
            const int window = 64 << 10;
            setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
            for (int i = 0; i < 4000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            (void)read_pattern(ssl, total, in_order, arrived);
        });
        peer.start();
        tls_stream_ref_t tls;
        ASSERT_EQ(connect_tls(*peer_context(), peer.port, tls), result_success);

        std::vector<uint8_t> chunk(100000);
        uint64_t sent = 0;
        uint64_t most_held = 0;
        // Offers the next chunk; false when the stream took nothing.
        auto offer = [&]() {
            const uint32_t size = uint32_t(std::min<uint64_t>(chunk.size(), total - sent));
            for (uint32_t k = 0; k < size; ++k)
                chunk[k] = pattern_byte(sent + k);
            uint32_t written = 0;
            EXPECT_EQ(tls->send_some(chunk.data(), size, written), result_success);
            sent += written;
            // Plaintext taken less ciphertext the socket took: what the
            // stream still holds (short by the records' few bytes of
            // framing, far below the slack allowed).
            const uint64_t taken = tls->bottom()->bytes_sent();
            most_held =
                std::max(most_held, tls->bytes_sent() > taken ? tls->bytes_sent() - taken : 0);
            return written > 0;
        };
        // Writes until all is sent or no writable notice comes for `quiet_ms`.
        auto write_until_quiet = [&](uint32_t quiet_ms) {
            while (sent < total) {
                if (offer())
                    continue;
                tls->notify_writable();
                if (!test::wait_for_msg<writable_msg_t>(quiet_ms))
                    return false;
            }
            return true;
        };

        const bool finished_unread = write_until_quiet(500);
        EXPECT_FALSE(finished_unread) << "24 MiB went out to a peer that reads nothing";
        const uint64_t bound = tls_stream_t::max_queued_plaintext + (64u << 10);
        EXPECT_LE(most_held, bound);
        EXPECT_GT(sent, uint64_t(0));

        // The peer reads again: writable notices resume and every byte
        // arrives once, in order.
        release = true;
        EXPECT_TRUE(write_until_quiet(5000)) << sent << " of " << total << " sent";
        EXPECT_LE(most_held, bound);
        // The stream's fiber still moves the tail: serve messages meanwhile.
        for (int i = 0; i < 1000 && arrived < total; ++i)
            (void)test::next_msg(10);
        peer.join();
        EXPECT_EQ(arrived.load(), total);
        EXPECT_TRUE(in_order.load());
    });
}

// Writes of every size, with nothing queued (sealed at once from the
// caller's bytes) and behind a backlog (queued, their write growing to take
// what came after): every byte arrives once and in order, and the peer's
// echo of the count comes back through the same stream.
TEST(tls_stream_t, writes_sealed_at_once_or_queued_keep_their_order) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        const uint32_t sizes[] = {1, 7, 16383, 16384, 16385, 70000, 2, 300000, 5, 40000};
        uint64_t total = 0;
        for (int round = 0; round < 8; ++round)
            for (uint32_t size : sizes)
                total += size;
        std::atomic<bool> in_order{true};
        std::atomic<uint64_t> arrived{0};
        tls_peer_t peer(tls_peer_t::server_asks_certificate, [&](SSL* ssl) {
            if (!ssl)
                return;
            const uint64_t at = read_pattern(ssl, total, in_order, arrived);
            (void)SSL_write(ssl, &at, sizeof at);
        });
        peer.start();
        tls_stream_ref_t tls;
        ASSERT_EQ(connect_tls(*peer_context(), peer.port, tls), result_success);
        std::vector<uint8_t> chunk;
        uint64_t sent = 0;
        for (int round = 0; round < 8; ++round) {
            for (uint32_t size : sizes) {
                chunk.resize(size);
                for (uint32_t k = 0; k < size; ++k)
                    chunk[k] = pattern_byte(sent + k);
                ASSERT_EQ(tls->send_all(chunk.data(), size, 10000), result_success);
                sent += size;
            }
        }
        uint64_t echoed = 0;
        EXPECT_EQ(tls->recv_exact(&echoed, sizeof echoed, 10000), result_success);
        peer.join();
        EXPECT_EQ(echoed, total);
        EXPECT_EQ(arrived.load(), total);
        EXPECT_TRUE(in_order.load());
    });
}

// A write larger than the BIO pair holds, to a socket that takes bytes:
// its ciphertext starts leaving within the call, so the write is sealed
// from the caller's bytes as the socket takes them instead of staged for
// the stream's fiber; every byte still arrives once, in order.
TEST(tls_stream_t, a_write_larger_than_the_pair_starts_out_within_the_call) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        const uint32_t size = tls_stream_t::bio_buffer_bytes + (32u << 10);
        ASSERT_LT(size, tls_stream_t::max_queued_plaintext);
        std::atomic<bool> in_order{true};
        std::atomic<uint64_t> arrived{0};
        tls_peer_t peer(tls_peer_t::server_asks_certificate, [&](SSL* ssl) {
            if (ssl)
                (void)read_pattern(ssl, size, in_order, arrived);
        });
        peer.start();
        tls_stream_ref_t tls;
        ASSERT_EQ(connect_tls(*peer_context(), peer.port, tls), result_success);
        // The stream has heard that its socket takes bytes.
        tls->notify_writable();
        ASSERT_TRUE(test::wait_for_msg<writable_msg_t>(5000));
        std::vector<uint8_t> chunk(size);
        for (uint32_t k = 0; k < size; ++k)
            chunk[k] = pattern_byte(k);
        const uint64_t before = tls->bottom()->bytes_sent();
        uint32_t written = 0;
        ASSERT_EQ(tls->send_some(chunk.data(), size, written), result_success);
        EXPECT_EQ(written, size);
        EXPECT_GT(tls->bottom()->bytes_sent(), before);
        for (int i = 0; i < 1000 && arrived < size; ++i)
            (void)test::next_msg(10);
        peer.join();
        EXPECT_EQ(arrived.load(), size);
        EXPECT_TRUE(in_order.load());
    });
}

TEST(tls_stream_t, server_side_refuses_a_client_without_certificate) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        test::listener_t listener;
        tls_peer_t client(listener.port, [](SSL*) {});
        client.start();
        ASSERT_TRUE(test::wait_for_msg<accept_msg_t>(2000));
        tcp_socket_ref_t socket(new tcp_socket_t());
        ASSERT_EQ(socket->accept(*listener.socket), result_success);
        tls_stream_ref_t tls(new tls_stream_t());
        tls->set_context(*peer_context());
        tls->attach(socket);
        result_t r = tls->handshake(true, deadline_t::after(5000));
        client.join();
        EXPECT_EQ(r.category(), uint32_t(result_category_ssl)) << r.to_name().c_str();
    });
}

// A server's engine waits for the client's first bytes. Whatever a client
// does instead of a hello, the handshake still ends: a close without a
// byte, silence until the deadline, bytes that are no TLS.
TEST(tls_stream_t, a_server_handshake_ends_without_a_hello) {
    struct case_t {
        const char* name;
        std::string sent;  // empty: nothing
        bool close_at_once;
        uint32_t deadline_ms;
        result_t expected;  // category ssl: any refusal of the engine
    } cases[] = {
        {"a close without a byte", "", true, 5000, result_closed},
        {"silence until the deadline", "", false, 300, result_timeout},
        {"bytes that are no TLS", "GET / HTTP/1.0\r\n\r\n", false, 5000,
         result_t::make_category(result_category_ssl, 0)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::run_in_fiber([&](fiber::scheduler_t&) {
            test::listener_t listener;
            std::atomic<bool> done{false};
            std::thread client([&] {
                const int fd = test::raw_connect(test::loopback4(), listener.port);
                ASSERT_GE(fd, 0);
                if (!c.sent.empty()) {
                    EXPECT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
                              ssize_t(c.sent.size()));
                }
                if (!c.close_at_once) {
                    EXPECT_TRUE(::test::wait_until([&] { return done.load(); }));
                }
                ::close(fd);
            });
            ASSERT_TRUE(test::wait_for_msg<accept_msg_t>(5000));
            tcp_socket_ref_t socket(new tcp_socket_t());
            ASSERT_EQ(socket->accept(*listener.socket), result_success);
            tls_stream_ref_t tls(new tls_stream_t());
            tls->set_context(*relay_context());
            tls->attach(socket);
            const result_t r = tls->handshake(true, deadline_t::after(c.deadline_ms));
            done = true;
            client.join();
            if (c.expected.category() == result_category_ssl)
                EXPECT_EQ(r.category(), uint32_t(result_category_ssl)) << r.to_name().c_str();
            else
                EXPECT_EQ(r, c.expected) << r.to_name().c_str();
        });
    }
}

TEST(tls_stream_t, handshake_ends_on_close_timeout_and_keeps_other_messages) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        {
            tls_peer_t peer(tls_peer_t::tcp_only, [](SSL*) {});  // closes at once
            peer.start();
            tls_stream_ref_t tls;
            EXPECT_EQ(connect_tls(*peer_context(), peer.port, tls), result_closed);
        }
        {
            tls_peer_t peer(tls_peer_t::tcp_only, [](SSL*) {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
            });
            peer.start();
            fiber::post(fiber::current(), fiber::msg_ref_t(new test::note_msg_t(1)));
            fiber::post(fiber::current(), fiber::msg_ref_t(new test::note_msg_t(77)));
            tls_stream_ref_t tls;
            auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(connect_tls(*peer_context(), peer.port, tls, 200), result_timeout);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(550));
            std::vector<std::string> others;
            while (fiber::msg_ref_t m = test::next_msg(50))
                if (m->is<test::note_msg_t>())
                    others.push_back(
                        test::msg_class(m) + " " +
                        std::to_string(static_cast<test::note_msg_t*>(m.get())->value));
            EXPECT_EQ(others, (std::vector<std::string>{"note_msg_t 1", "note_msg_t 77"}));
        }
    });
}

TEST(tls_stream_t, data_calls_need_an_established_stream) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tls_stream_ref_t tls(new tls_stream_t());
        uint8_t b[4];
        uint32_t n = 9;
        EXPECT_EQ(tls->send_some("abc", 3, n), result_invalid_state);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(tls->recv_some(b, 4, n), result_invalid_state);
        EXPECT_EQ(tls->reconnect(deadline_t::after(10)), result_not_implemented);
        EXPECT_TRUE(tls->peer_fingerprint().size() == 0);
        EXPECT_TRUE(tls->cipher_description().empty());
        EXPECT_EQ(tls->bottom(), nullptr);
    });
}

TEST(tls_context_t, apply_refuses_bad_configurations) {
    struct row_t {
        const char* name;
        std::function<void(tls_context_t&)> setup;
        const char* error;  // "" for success
    } rows[] = {
        {"complete", [](tls_context_t&) {}, ""},
        {"no credentials",
         [](tls_context_t& c) { c.set_credentials(tls_private_key_t(), tls_certificate_t()); },
         "No credentials were given."},
        {"empty trusted entry", [](tls_context_t& c) { c.add_trusted(tls_certificate_t()); },
         "Invalid trusted certificate."},
        {"trusted certificate",
         [](tls_context_t& c) { c.add_trusted(test::server_identity().certificate); }, ""},
        {"cipher list selecting nothing",
         [](tls_context_t& c) { c.set_cipher_list("NOSUCHCIPHER"); }, "Invalid cipher list."},
        {"default cipher list", [](tls_context_t& c) { c.set_cipher_list("DEFAULT:!RC4"); }, ""},
        {"alpn", [](tls_context_t& c) { c.set_alpn("quenlix/1.0.0/linux"); }, ""},
    };
    for (const row_t& r : rows) {
        tls_context_ref_t c = peer_context();
        r.setup(*c);
        SSL_CTX* ctx = SSL_CTX_new(TLS_method());
        try {
            c->apply(ctx);
            EXPECT_STREQ(r.error, "") << r.name;
        } catch (const base::invalid_state_exception_t& e) {
            EXPECT_STREQ(e.what(), r.error) << r.name;
        }
        SSL_CTX_free(ctx);
    }
    EXPECT_THROW(peer_context()->apply(nullptr), base::invalid_argument_exception_t);
}

TEST(tls_context_t, streams_share_one_ssl_context_until_a_setting_changes) {
    // A server's links take one context each: they must not each build an
    // SSL context, and a setting changed later must reach new streams.
    tls_context_ref_t c = peer_context();
    SSL_CTX* first = c->shared_ssl_context();
    SSL_CTX* again = c->shared_ssl_context();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    // Nothing of one link's session is offered to another.
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(first), long(SSL_SESS_CACHE_OFF));
    EXPECT_NE(SSL_CTX_get_options(first) & SSL_OP_NO_TICKET, 0u);

    const std::vector<std::pair<const char*, void (*)(tls_context_t&)>> changes = {
        {"alpn", [](tls_context_t& t) { t.set_alpn("quenlix/1.0.0/linux"); }},
        {"self-signed", [](tls_context_t& t) { t.set_allow_self_signed(false); }},
        {"trusted", [](tls_context_t& t) { t.add_trusted(test::server_identity().certificate); }},
        {"ciphers", [](tls_context_t& t) { t.set_cipher_list("ECDHE+AESGCM"); }},
    };
    SSL_CTX* before = again;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change(*c);
        SSL_CTX* after = c->shared_ssl_context();
        EXPECT_NE(after, before);
        SSL_CTX_free(before);
        before = after;
    }
    SSL_CTX_free(before);
    SSL_CTX_free(first);

    // A context that cannot be configured is not kept.
    c->set_credentials(tls_private_key_t(), tls_certificate_t());
    EXPECT_THROW((void)c->shared_ssl_context(), base::invalid_state_exception_t);
    EXPECT_THROW((void)c->shared_ssl_context(), base::invalid_state_exception_t);
}

TEST(tls_context_t, alpn_list_skips_empty_items) {
    struct row_t {
        const char* list;
        std::string wire;
    } rows[] = {
        {"", ""},
        {"h2", std::string("\x02h2")},
        {",a,,bc,", std::string("\x01"
                                "a"
                                "\x02"
                                "bc")},
        {" x ", std::string("\x03 x ")},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(text(encode_alpn(r.list)), r.wire) << r.list;
}

}  // namespace
}  // namespace vexnet
