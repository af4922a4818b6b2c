// What a login costs, in one run each, against the relay's account service
// in this process (no network: the exchange's own work): a login (request
// and proof, 200000 iterations) divided by one plain OpenSSL PBKDF2 of
// the same iterations (aim: 1.3 or less, one derivation on the client and
// nothing else costly), and a login divided by a token refresh.
// Counters: the times and their ratios.
#include <openssl/evp.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "relay/relay_accounts.h"
#include "vexnet/relay_account.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace builders = vexnet::account_builders;

constexpr uint32_t iterations = 200000;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct world_t {
    relay::account_store_t store{[] {
        relay::account_settings_t s;
        s.iterations = iterations;
        return s;
    }()};
    base::shared_buffer_t token;

    world_t() {
        base::log_set_max_level(base::log_crash);
        (void)store.load();
        vexnet::relay_pkt_3f_t out;
        (void)store.answer(1, *builders::negotiate({3}, {2}), {}, out);
        const base::shared_buffer_t key = vexnet::account_derive_key(out.login_params, "pw");
        (void)store.answer(
            1, *builders::register_account(3, {}, "ada", "", "", "", key, false, 0, 0, {}, nullptr),
            {}, out);
        (void)store.answer(1, *builders::await_verification("ada"), {}, out);
        token = out.reply_block_a;
    }
    // Request and proof, as the client and the relay compute them.
    bool login() {
        vexnet::relay_pkt_3f_t offer, done;
        (void)store.answer(2, *builders::request_login({1}, "ada", "", ""), {}, offer);
        vexnet::account_request_ref_t proof =
            builders::derived_key_login(offer.login_params, "ada", "pw");
        return proof && store.answer(2, *proof, {}, done) && done.result == vexnet_success;
    }
    bool refresh() {
        vexnet::relay_pkt_3f_t out;
        (void)store.answer(3, *builders::refresh_token(), token, out);
        token = out.reply_block_a;
        return out.result == vexnet_success;
    }
};

void plain_pbkdf2() {
    unsigned char key[32];
    static const unsigned char salt[16] = {1, 2, 3};
    (void)PKCS5_PBKDF2_HMAC("pw", 2, salt, 16, int(iterations), EVP_sha256(), 32, key);
    benchmark::DoNotOptimize(key);
}

void BM_account_login_ratios(benchmark::State& state) {
    world_t world;
    double login_s = 0, plain_s = 0, refresh_s = 0;
    int rounds = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        if (!world.login()) {
            state.SkipWithError("login failed");
            return;
        }
        login_s += seconds_since(t0);
        t0 = clock_type::now();
        plain_pbkdf2();
        plain_s += seconds_since(t0);
        t0 = clock_type::now();
        for (int i = 0; i < 100; ++i)
            if (!world.refresh()) {
                state.SkipWithError("refresh failed");
                return;
            }
        refresh_s += seconds_since(t0) / 100;
        ++rounds;
    }
    state.counters["login_ms"] = 1000 * login_s / rounds;
    state.counters["pbkdf2_ms"] = 1000 * plain_s / rounds;
    state.counters["refresh_us"] = 1e6 * refresh_s / rounds;
    state.counters["login_over_pbkdf2"] = login_s / plain_s;
    state.counters["login_over_refresh"] = login_s / refresh_s;
}
BENCHMARK(BM_account_login_ratios)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
