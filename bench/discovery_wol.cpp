// Wake-on-LAN's send path against its baseline in the same run: magic
// packets through wol_send_magic_packet (a fresh broadcast-enabled socket
// per datagram) against the same 102 bytes sent with sendto on one open
// socket. Both go to 127.0.0.1 port 9; the ratio of the two is the figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "discovery/wol/wol.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"

namespace {

const vexnet::mac_address_t bench_mac = vexnet::mac_address_t::from_octets(2, 0, 0, 0, 0x10, 1);

void bm_wol_send_magic_packet(benchmark::State& state) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            const vexnet::ip_address_t to = vexnet::ip_address_t::v4(127, 0, 0, 1);
            for (auto _ : state)
                benchmark::DoNotOptimize(discovery::wol_send_magic_packet(to, bench_mac));
        },
        "bench");
    scheduler.run();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_wol_send_magic_packet);

void bm_plain_sendto_anchor(benchmark::State& state) {
    const std::vector<uint8_t> packet = discovery::wol_magic_packet(bench_mac);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(discovery::wol_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state)
        benchmark::DoNotOptimize(::sendto(fd, packet.data(), packet.size(), 0,
                                          reinterpret_cast<const sockaddr*>(&to), sizeof to));
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_plain_sendto_anchor);

}  // namespace
