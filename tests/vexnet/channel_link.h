// tests/vexnet/channel_link.h: a packet channel over an accepted loopback
// TCP socket whose far end is a plain socket the test reads and writes
// byte by byte.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vexnet/net_fixture.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_sender.h"

namespace vexnet::test {

struct channel_link_t {
    using bytes_t = std::vector<uint8_t>;

    tcp_pair_t tcp;
    buffered_stream_ref_t stream{new buffered_stream_t(2)};
    std::unique_ptr<conn_sender_t> channel;

    // `teach` registers the packet classes the channel decodes.
    explicit channel_link_t(void (*teach)(conn_sender_t&)) {
        stream->attach(tcp.socket);
        channel = std::make_unique<conn_sender_t>(stream.get(), true);
        teach(*channel);
        channel->start();
    }
    void peer_send(const bytes_t& bytes) const {
        ASSERT_EQ(::write(tcp.peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Exactly `n` bytes from the peer side, waiting up to `ms` for each
    // part; fewer when they do not come.
    bytes_t peer_read(size_t n, int ms = 2000) const {
        bytes_t out(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{tcp.peer, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            ssize_t r = ::read(tcp.peer, out.data() + got, n - got);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        out.resize(got);
        return out;
    }
};

}  // namespace vexnet::test
