// tests/vexnet/vsock_fixture.h: two connection managers on one scheduler,
// a listening virtual socket on the accepting side, and the helpers that
// open a socket pair and move numbered records between its send queues.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vexnet/mgr_fixture.h"
#include "vexnet/any_socket.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"

namespace vexnet::test {

// The next message of class T from `stream` within `ms` (others stay).
template <typename T>
base::ref_ptr_t<T> wait_from(const void* stream, uint32_t ms) {
    fiber::timer_t t;
    t.start(ms);
    fiber::msg_stash_t kept;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m)
            return nullptr;
        if (m->is<fiber::timer_t::expired_msg_t>() && fiber::msg_field0<fiber::timer_t*>(*m) == &t)
            return nullptr;
        if (m->is<T>() && static_cast<base_msg_t*>(m.get())->is_from(stream))
            return static_cast<T*>(m.get());
        kept.stash(m);
    }
}

// Side A connects, side B listens and accepts.
struct vsock_pair_t {
    uint16_t port_b;
    mgr_t a;
    mgr_t b;
    any_socket_ref_t listener;
    any_socket_ref_t client;
    any_socket_ref_t server;

    // `prepare` adds keys to both stores (a relay to use).
    explicit vsock_pair_t(const std::function<void(mgr_store_t&)>& prepare = {})
        : port_b(closed_port()), a(0, closed_port(), prepare), b(1, port_b, prepare) {
        b->start_listening();
        // Another process may take the port between closed_port() and the
        // bind; the acceptor then moves on to the next one.
        port_b = b->local_listen_port();
        listener = new any_socket_t(b.get(), framing_raw);
        listener->listen();
    }
    ~vsock_pair_t() {
        for (any_socket_ref_t* s : {&client, &server, &listener})
            if (*s)
                (*s)->close();
    }
    address_t b_address() const { return address_t::from_ip(loopback4(), port_b); }

    // Connects A to `to` and accepts on B: false (with a failure) when a
    // side did not come up.
    bool open(const address_t& to, conn_attr_t attr = {}) {
        client = new any_socket_t(a.get(), framing_varint);
        client->connect(to, attr);
        if (!wait_from<accept_msg_t>(listener.get(), 20000)) {
            ADD_FAILURE() << "no accept entry at B";
            return false;
        }
        server = new any_socket_t(b.get(), framing_varint);
        if (!server->accept(*listener)) {
            ADD_FAILURE() << "accept refused";
            return false;
        }
        if (!wait_from<connect_msg_t>(client.get(), 20000)) {
            ADD_FAILURE() << "A never connected";
            return false;
        }
        // The accepting side has no connect message: wait for its state.
        return ::test::fiber_wait_until(
            [&] { return server->state() == any_socket_t::state_connected; });
    }
};

// Numbered records on every channel, both ways, through send queues.
// Record: type 0x42, channel, u16 sequence; key 5 marks supersedable ones.
struct traffic_t {
    static constexpr uint32_t per_channel = 40;

    static void send(send_queue_t& q) {
        for (uint32_t seq = 0; seq < per_channel; ++seq)
            for (uint8_t ch = 0; ch < send_queue_t::channel_count; ++ch) {
                const uint8_t r[4] = {0x42, ch, uint8_t(seq >> 8), uint8_t(seq)};
                // Every tenth record may be replaced by a newer one.
                (void)q.push(r, sizeof r, ch, seq % 10 == 9 ? 5 : 0);
            }
    }

    // Receives until every channel saw its last record: what each channel
    // delivered, in order.
    static std::map<uint8_t, std::vector<uint32_t>> receive(send_queue_t& q, uint32_t ms) {
        std::map<uint8_t, std::vector<uint32_t>> got;
        fiber::timer_t t;
        t.start(ms);
        fiber::msg_stash_t kept;
        size_t complete = 0;
        while (complete < send_queue_t::channel_count) {
            fiber::msg_ref_t m = fiber::receive(false);
            if (!m || (m->is<fiber::timer_t::expired_msg_t>() &&
                       fiber::msg_field0<fiber::timer_t*>(*m) == &t))
                break;
            if (!m->is<blob_msg_t>() || static_cast<blob_msg_t*>(m.get())->source() != &q) {
                kept.stash(m);
                continue;
            }
            auto* b = static_cast<blob_msg_t*>(m.get());
            if (b->bytes.size() != 4 || b->bytes.data()[0] != 0x42) {
                ADD_FAILURE() << "a foreign record";
                continue;
            }
            const uint8_t ch = b->bytes.data()[1];
            const uint32_t seq = uint32_t(b->bytes.data()[2]) << 8 | b->bytes.data()[3];
            EXPECT_EQ(ch, b->channel);
            got[ch].push_back(seq);
            if (seq == per_channel - 1)
                ++complete;
        }
        return got;
    }

    // Records both ways between the two sockets of `p`, checked.
    template <typename P>
    static void exchange(P& p) {
        send_queue_t qa(p.client.get(), true);
        send_queue_t qb(p.server.get(), true);
        send(qa);
        send(qb);
        auto at_b = receive(qb, 20000);
        auto at_a = receive(qa, 20000);
        check(at_b);
        check(at_a);
    }

    // Every unkeyed record arrived, in order, on its own channel.
    static void check(const std::map<uint8_t, std::vector<uint32_t>>& got) {
        ASSERT_EQ(got.size(), send_queue_t::channel_count);
        for (const auto& [ch, seqs] : got) {
            std::vector<uint32_t> unkeyed;
            for (size_t i = 0; i < seqs.size(); ++i) {
                if (i) {
                    EXPECT_LT(seqs[i - 1], seqs[i]) << "channel " << int(ch) << " out of order";
                }
                if (seqs[i] % 10 != 9)
                    unkeyed.push_back(seqs[i]);
            }
            EXPECT_EQ(unkeyed.size(), per_channel - per_channel / 10) << "channel " << int(ch);
            EXPECT_EQ(seqs.back(), per_channel - 1) << "the newest keyed record arrives";
        }
    }
};

}  // namespace vexnet::test
