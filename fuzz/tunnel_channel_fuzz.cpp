// A hostile peer's tunnel packets (0x33-0x36) fed into a running pair of
// tunnel channels: the viewing side A and the controlled side B first agree
// on a set over an in-memory road (every packet through its wire form),
// then the input speaks for either peer, interleaved with block-level and
// permission changes. Nothing may crash, leak or hang, and ending the pair
// joins every role and connection.
//
// Input: records of one op byte (bit 7: the side that receives, low three
// bits: what) and, for packets, a u16 big-endian length and the body.
//
// The channels listen and connect on loopback. Where the process may, it
// runs in a network namespace of its own (nothing of the machine's
// loopback is touched and no name resolves outward); elsewhere only
// packets naming the fuzzer's own ports and loopback hosts are fed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "prot/dispatch.h"
#include "session/tunnel/tcp_tunnel_channel.h"
#include "session/tunnel/tcp_tunnel_packets.h"
#include "tests/support/fiber_wait.h"

namespace {

using namespace tunnel;

// The sink every rule's target names; A listens on listen_port, B on
// peer_listen_port.
uint16_t sink_port = 0;
uint16_t listen_port = 0;
uint16_t peer_listen_port = 0;
int sink_fd = -1;
bool isolated = false;

bool bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// `port` 0: one the kernel chooses; the port listened on.
int listen_on_port(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4096) != 0)
        abort();
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// Connections the sink took since the last input end now: the pumps
// writing into them see their close on the next input, never a full queue.
void drain_sink() {
    for (;;) {
        const int fd = ::accept4(sink_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ::close(fd);
    }
}

prot::packet_ref_t decode(uint8_t what, base::prot::data_reader_t& reader) {
    switch (what) {
    case 0: return base::prot::decode_packet<tcp_tun_connect_pkt_t>(reader);
    case 1: return base::prot::decode_packet<tcp_tun_data_pkt_t>(reader);
    case 2: return base::prot::decode_packet<tcp_tun_close_pkt_t>(reader);
    default: return base::prot::decode_packet<tcp_tun_set_pkt_t>(reader);
    }
}

prot::packet_ref_t round_trip(const prot::packet_t& packet) {
    base::prot::byte_buffer_t bytes;
    {
        base::prot::data_writer_be_t writer(bytes);
        packet.serialise(writer);
    }
    const uint8_t what = packet.type_code() - tcp_tun_connect_pkt_t::type_code;
    base::prot::data_reader_be_t reader(bytes.read_pointer(), bytes.readable());
    prot::packet_ref_t copy = decode(what, reader);
    if (reader.failed() || reader.remaining() != 0)
        abort();  // this side's own packet must read back whole
    return copy;
}

bool loopback_host(const base::string_t& host) {
    return host.empty() || host == base::string_t("127.0.0.1");
}

// Outside a namespace of its own the fuzzer must not make a channel listen
// on or connect to anything but its own ports.
bool harmless(const prot::packet_t& packet) {
    if (isolated)
        return true;
    if (packet.type_code() == tcp_tun_connect_pkt_t::type_code) {
        const auto& c = static_cast<const tcp_tun_connect_pkt_t&>(packet);
        return loopback_host(c.host) && c.port == sink_port;
    }
    if (packet.type_code() != tcp_tun_set_pkt_t::type_code)
        return true;
    const tcp_tunnel_set_t& set = static_cast<const tcp_tun_set_pkt_t&>(packet).set;
    for (const auto& [port, target] : set.listen_map())
        if ((port != listen_port && port != peer_listen_port) || !loopback_host(target.host))
            return false;
    for (const auto& [port, target] : set.connect_map())
        if ((port != listen_port && port != peer_listen_port) || !loopback_host(target.host))
            return false;
    return true;
}

struct side_t : tcp_tunnel_link_t {
    void send(const prot::packet_t& packet, uint8_t) override {
        ++sent;
        if (peer)
            peer->inbox.push_back(round_trip(packet));
    }
    uint32_t block_level() const override { return level; }
    bool deliver() {
        bool any = false;
        while (!inbox.empty()) {
            prot::packet_ref_t p = inbox.front();
            inbox.pop_front();
            if (!channel->on_packet(p))
                abort();  // every tunnel packet is the channel's
            any = true;
        }
        return any;
    }

    uint32_t level = 11;
    uint64_t sent = 0;
    side_t* peer = nullptr;
    std::deque<prot::packet_ref_t> inbox;
    std::unique_ptr<tcp_tunnel_channel_t> channel;
};

// Runs the road and the fibers until nothing moves for a few passes.
void settle(side_t& a, side_t& b, uint32_t most_passes = 64) {
    uint32_t quiet = 0;
    for (uint32_t pass = 0; pass < most_passes && quiet < 4; ++pass) {
        const bool moved_a = a.deliver();
        const bool moved_b = b.deliver();
        quiet = moved_a || moved_b ? 0 : quiet + 1;
        if (!::test::run_one_pass())
            return;
    }
}

tcp_tunnel_set_t agreed_set() {
    tcp_tunnel_port_map_t listen;
    listen.emplace(listen_port, tcp_tunnel_target_t("127.0.0.1", sink_port));
    tcp_tunnel_port_map_t connect;
    connect.emplace(peer_listen_port, tcp_tunnel_target_t("127.0.0.1", sink_port));
    return tcp_tunnel_set_t(std::move(listen), std::move(connect));
}

void run_input(const uint8_t* data, size_t size) {
    side_t a;
    side_t b;
    a.peer = &b;
    b.peer = &a;
    a.channel = std::make_unique<tcp_tunnel_channel_t>(true, false, a, nullptr);
    b.channel = std::make_unique<tcp_tunnel_channel_t>(true, true, b, nullptr);
    b.channel->set_allowed(true);
    a.channel->set_rules(agreed_set(), tcp_tunnel_script_t());
    a.channel->on_feature_state(tcp_tunnel_channel_t::active_bits);
    settle(a, b);

    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        side_t& to = (op & 0x80) ? b : a;
        switch (op & 7) {
        case 0:
        case 1:
        case 2:
        case 3: {
            if (size - at < 2)
                return settle(a, b);
            const size_t length =
                std::min<size_t>((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
            at += 2;
            const base::shared_buffer_t body =
                base::shared_buffer_t::from_bytes(data + at, uint32_t(length));
            at += length;
            base::prot::data_reader_be_t reader(body);
            prot::packet_ref_t packet = decode(op & 3, reader);
            if (!reader.failed() && harmless(*packet))
                to.inbox.push_back(packet);
            break;
        }
        case 4:
            to.level = at < size ? data[at++] % 12 : 11;
            to.channel->on_block_limit(to.level);
            break;
        case 5: b.channel->set_allowed((op & 0x40) != 0); break;
        case 6:
            a.channel->on_feature_state((op & 0x40) ? tcp_tunnel_channel_t::active_bits : 8);
            break;
        default: settle(a, b); break;
        }
    }
    settle(a, b);
    // Both channels go while the fiber runs: they join their roles.
    a.channel.reset();
    b.channel.reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    isolated = ::unshare(CLONE_NEWNET) == 0 && bring_loopback_up();
    // In a namespace of its own the ports are fixed, so that kept inputs
    // name them.
    sink_port = isolated ? 40000 : 0;
    sink_fd = listen_on_port(sink_port);
    uint16_t p = isolated ? 40001 : 0;
    ::close(listen_on_port(p));
    listen_port = p;
    p = isolated ? 40002 : 0;
    ::close(listen_on_port(p));
    peer_listen_port = p;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    drain_sink();
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { run_input(data, size); }, "fuzz");
    scheduler.run();
    drain_sink();
    return 0;
}
