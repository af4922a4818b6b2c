// Discovery's costs against their baselines in the same run: sealing and
// fragmenting a 2 KiB announcement against one AES-128-CBC encryption of
// the same bytes, reassembling and opening it against the decryption, and
// listing 500 peers against sorting 500 integers. The ratio of each pair
// is the figure (goal: sealing at most 2x with the kept key); sealing is
// also shown against the bare work its format demands.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/crypto/crypto.h"
#include "discovery/engine.h"
#include "discovery/fragmenter.h"
#include "discovery/peer_list.h"
#include "vexnet/ip_address.h"

namespace {

discovery::discovery_announcement_t two_kib() {
    discovery::discovery_announcement_t a;
    a.network_id = "net1";
    a.entry.item.client_id = 4711;
    a.entry.item.alias = "bench@qx";
    std::vector<uint8_t> picture(1900);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 7);
    a.entry.data = base::shared_buffer_t::from_bytes(picture.data(), uint32_t(picture.size()));
    return a;
}

base::shared_buffer_t key16() {
    const uint8_t k[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return base::shared_buffer_t::from_bytes(k, 16);
}

// The engine's own send path: the record written, sealed and cut into the
// datagrams that go on the wire.
void bm_seal_and_fragment(benchmark::State& state) {
    discovery::discovery_t engine;
    engine.set_key("k1");
    const discovery::discovery_announcement_t a = two_kib();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.build_fragments(a));
}
BENCHMARK(bm_seal_and_fragment);

void bm_aes_encrypt_anchor(benchmark::State& state) {
    const base::cipher_t cipher;
    const base::shared_buffer_t record = two_kib().to_bytes();
    const base::shared_buffer_t iv = key16();
    base::shared_buffer_t out;
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.encrypt(key16(), iv, record, out));
}
BENCHMARK(bm_aes_encrypt_anchor);

// What the datagram's format itself demands, bare: the record's SHA-256,
// its AES-128-CBC encryption and the two XXH32 passes of the fragment's
// message ID. Sealing cannot cost less than this.
void bm_format_floor_anchor(benchmark::State& state) {
    const base::cipher_t cipher;
    const base::shared_buffer_t record = two_kib().to_bytes();
    const base::shared_buffer_t iv = key16();
    base::shared_buffer_t out;
    for (auto _ : state) {
        const base::shared_buffer_t plain =
            base::shared_buffer_t::concat(base::sha256(record), record);
        benchmark::DoNotOptimize(cipher.encrypt(key16(), iv, plain, out));
        benchmark::DoNotOptimize(discovery::fragment_message_id(out));
    }
}
BENCHMARK(bm_format_floor_anchor);

void bm_reassemble_and_open(benchmark::State& state) {
    discovery::discovery_t engine;
    engine.set_key("k1");
    discovery::datagram_fragmenter_t cutter(discovery::discovery_t::max_fragment_payload);
    const std::vector<base::shared_buffer_t> pieces =
        cutter.fragment(engine.build_datagram(two_kib()));
    base::shared_buffer_t whole;
    cutter.set_sink([&](const base::shared_buffer_t& m, const vexnet::address_t&) { whole = m; });
    const vexnet::address_t from = vexnet::address_t::from_ip(
        vexnet::ip_address_t::from_ipv4(vexnet::ipv4_t::from_octets(10, 9, 0, 2)), 50001);
    for (auto _ : state) {
        for (const base::shared_buffer_t& p : pieces)
            (void)cutter.reassemble(p, from);
        base::shared_buffer_t body, record;
        (void)discovery::discovery_t::split_envelope(whole, body);
        (void)engine.unseal(body, record);
        benchmark::DoNotOptimize(discovery::discovery_announcement_t::from_bytes(record));
    }
}
BENCHMARK(bm_reassemble_and_open);

void bm_aes_decrypt_anchor(benchmark::State& state) {
    const base::cipher_t cipher;
    const base::shared_buffer_t iv = key16();
    base::shared_buffer_t sealed, out;
    (void)cipher.encrypt(key16(), iv, two_kib().to_bytes(), sealed);
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.decrypt(key16(), iv, sealed, out));
}
BENCHMARK(bm_aes_decrypt_anchor);

// The opening side's bare work: the decryption and the digest check.
void bm_open_floor_anchor(benchmark::State& state) {
    const base::cipher_t cipher;
    const base::shared_buffer_t iv = key16();
    const base::shared_buffer_t record = two_kib().to_bytes();
    base::shared_buffer_t sealed, out;
    (void)cipher.encrypt(key16(), iv, base::shared_buffer_t::concat(base::sha256(record), record),
                         sealed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cipher.decrypt(key16(), iv, sealed, out));
        benchmark::DoNotOptimize(base::sha256(out.slice(32)));
    }
}
BENCHMARK(bm_open_floor_anchor);

std::vector<abook::abook_entry_t> five_hundred() {
    std::vector<abook::abook_entry_t> out(500);
    for (uint32_t i = 0; i < 500; ++i)
        out[i].item.client_id = (i * 7919u) % 100003u;
    return out;
}

void bm_list_500_peers(benchmark::State& state) {
    const std::vector<abook::abook_entry_t> peers = five_hundred();
    for (auto _ : state) {
        discovery::discovered_peer_list_t list;
        benchmark::DoNotOptimize(list.add_peers(peers));
    }
}
BENCHMARK(bm_list_500_peers);

void bm_sort_500_anchor(benchmark::State& state) {
    std::vector<uint32_t> ids;
    for (const abook::abook_entry_t& e : five_hundred())
        ids.push_back(e.item.client_id);
    for (auto _ : state) {
        std::vector<uint32_t> copy = ids;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(bm_sort_500_anchor);

}  // namespace
