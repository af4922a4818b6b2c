// tests/session/tunnel/tunnel_pair.h: two tunnel channels joined by an
// in-memory road (every packet goes through its wire form), run by one
// test fiber; the local programs are the plain sockets of
// loopback_sockets.h.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "session/tunnel/tcp_tunnel_channel.h"
#include "session/tunnel/tcp_tunnel_packets.h"
#include "tests/session/tunnel/loopback_sockets.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/queue_fixture.h"

namespace tunnel::test {

// A packet read back from its wire form, as the peer's queue decodes it.
inline prot::packet_ref_t round_trip(const prot::packet_t& packet) {
    prot::packet_ref_t copy;
    switch (packet.type_code()) {
    case tcp_tun_connect_pkt_t::type_code: copy = new tcp_tun_connect_pkt_t(); break;
    case tcp_tun_data_pkt_t::type_code: copy = new tcp_tun_data_pkt_t(); break;
    case tcp_tun_close_pkt_t::type_code: copy = new tcp_tun_close_pkt_t(); break;
    case tcp_tun_set_pkt_t::type_code: copy = new tcp_tun_set_pkt_t(); break;
    default: ADD_FAILURE() << "unexpected packet type " << int(packet.type_code()); return {};
    }
    base::prot::byte_buffer_t bytes;
    {
        base::prot::data_writer_be_t writer(bytes);
        packet.serialise(writer);
    }
    base::prot::data_reader_be_t reader(bytes.read_pointer(), bytes.readable());
    copy->deserialise(reader);
    EXPECT_FALSE(reader.failed());
    return copy;
}

class script_host_t : public tcp_tunnel_script_host_t {
public:
    void run_script(const base::string_t& script, bool run_here, bool in_terminal) override {
        runs.push_back(script.c_str());
        EXPECT_FALSE(run_here);
        last_in_terminal = in_terminal;
    }
    void stop_script() override { ++stops; }
    std::vector<std::string> runs;
    bool last_in_terminal = false;
    int stops = 0;
};

// One service's end: its channel, what it sent, and what reached it.
struct side_t : tcp_tunnel_link_t {
    void send(const prot::packet_t& packet, uint8_t on_channel) override {
        prot::packet_ref_t copy = round_trip(packet);
        if (hold_above > 0 && copy->type_code() == tcp_tun_data_pkt_t::type_code) {
            // A send queue that takes bytes at once and lowers its level
            // past a mark, as the session's does before its notice.
            unsent += static_cast<tcp_tun_data_pkt_t*>(copy.get())->data.size();
            peak_unsent = std::max(peak_unsent, unsent);
            if (unsent > hold_above)
                level = 2;
        }
        sent.push_back(copy);
        channels.push_back(on_channel);
        if (peer)
            peer->inbox.push_back(copy);
    }
    uint32_t block_level() const override { return level; }

    // Hands what reached this side to its channel.
    bool deliver() {
        bool any = false;
        while (!inbox.empty()) {
            prot::packet_ref_t p = inbox.front();
            inbox.pop_front();
            EXPECT_TRUE(channel->on_packet(p));
            any = true;
        }
        return any;
    }
    template <typename P>
    std::vector<base::ref_ptr_t<P>> sent_of() const {
        std::vector<base::ref_ptr_t<P>> out;
        for (const prot::packet_ref_t& p : sent)
            if (p->type_code() == P::type_code)
                out.push_back(base::ref_ptr_t<P>(static_cast<P*>(p.get())));
        return out;
    }

    uint32_t level = 11;
    // Non-zero: data bytes beyond this many not yet taken by the test
    // (unsent) set the level to 2.
    uint64_t hold_above = 0;
    uint64_t unsent = 0;
    uint64_t peak_unsent = 0;
    side_t* peer = nullptr;
    std::deque<prot::packet_ref_t> inbox;
    std::vector<prot::packet_ref_t> sent;
    std::vector<uint8_t> channels;
    script_host_t script;
    std::unique_ptr<tcp_tunnel_channel_t> channel;
};

// A viewing side `a` and a controlled side `b` whose profile allows
// tunnels; make() inside the test fiber.
struct pair_t {
    void make(bool b_allowed = true) {
        a.peer = &b;
        b.peer = &a;
        a.channel = std::make_unique<tcp_tunnel_channel_t>(true, false, a, &a.script);
        b.channel = std::make_unique<tcp_tunnel_channel_t>(true, true, b, &b.script);
        b.channel->set_allowed(b_allowed);
    }
    // In the test fiber: the road and the fibers run until `done` holds.
    bool run_until(const std::function<bool()>& done, uint32_t ceiling_ms = 30000) {
        const uint64_t deadline = base::monotonic_ms() + ceiling_ms;
        for (uint32_t passes = 0;; ++passes) {
            // Both deliver on every pass, whatever the first one moved.
            const bool moved_a = a.deliver();
            const bool moved_b = b.deliver();
            const bool moved = moved_a || moved_b;
            if (!moved && done())
                return true;
            if (base::monotonic_ms() >= deadline)
                return false;
            if (!::test::run_one_pass())
                return false;
            if (passes >= 16 && !moved) {
                const timespec moment{0, 200000};
                nanosleep(&moment, nullptr);
            }
        }
    }
    // Channels go while the test fiber still runs (they join their roles).
    void finish() {
        a.channel.reset();
        b.channel.reset();
    }
    side_t a;
    side_t b;
};

using vexnet::test::in_fiber;

inline tcp_tunnel_set_t make_set(tcp_tunnel_port_map_t listen, tcp_tunnel_port_map_t connect) {
    return tcp_tunnel_set_t(std::move(listen), std::move(connect));
}

}  // namespace tunnel::test
