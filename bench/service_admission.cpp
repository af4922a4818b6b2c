// Admission's reads of the permission profiles, each beside the baseline
// it is judged against in the same run:
// - verify_password / password_hashes over 50 profiles, attached (every
//   call reads the configuration) beside detached (the frozen copy a
//   session uses after its start);
// - verify_password of one profile beside one bare SHA-256 of the same
//   input (what the store adds to the digest);
// - the digest compare with a difference in the first byte beside one in
//   the last byte (about 1: the compare takes constant time);
// - list_ids with 50 profiles beside 50 plain reads;
// - totp_codes beside three bare HMAC-SHA-1 calls.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/memory/shared_buffer.h"
#include "service/admission/access_password.h"
#include "service/admission/profile_store.h"
#include "service/admission/two_factor.h"

namespace {

// Built-in tables plus `profiles` user profiles, each with a password, in
// in-memory layers 6 and 8 (no file writes inside the timing).
std::unique_ptr<app::config_store_t> store_with_profiles(int profiles) {
    auto store = std::make_unique<app::config_store_t>();
    const std::string& defaults = app::config_default_table();
    store->add_table_layer(1, defaults.data(), defaults.size());
    std::string system, service;
    for (int i = 0; i < profiles; ++i) {
        const std::string id = std::string("P").append(std::to_string(i));
        const auto [hash, salt] = service::hash_password_text(("password-" + id).c_str());
        system += "qx.security.permission_profiles.define." + id + "=name " + id + "\n";
        service += "qx.security.permission_profiles." + id + ".pwd=" + hash.c_str() + "\n";
        service += "qx.security.permission_profiles." + id + ".salt=" + salt.c_str() + "\n";
    }
    store->add_table_layer(6, system.data(), system.size());
    store->add_table_layer(8, service.data(), service.size());
    const std::string& profiles_table = app::config_profile_table();
    store->add_table_layer(12, profiles_table.data(), profiles_table.size());
    return store;
}

void verify_password_50_attached(benchmark::State& state) {
    auto store = store_with_profiles(50);
    service::permission_profile_store_t profiles(store.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(profiles.verify_password("not one of them"));
}
BENCHMARK(verify_password_50_attached);

void verify_password_50_detached(benchmark::State& state) {
    auto store = store_with_profiles(50);
    service::permission_profile_store_t profiles(store.get());
    profiles.take_snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(profiles.verify_password("not one of them"));
}
BENCHMARK(verify_password_50_detached);

void password_hashes_50_attached(benchmark::State& state) {
    auto store = store_with_profiles(50);
    service::permission_profile_store_t profiles(store.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(profiles.password_hashes());
}
BENCHMARK(password_hashes_50_attached);

void password_hashes_50_detached(benchmark::State& state) {
    auto store = store_with_profiles(50);
    service::permission_profile_store_t profiles(store.get());
    profiles.take_snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(profiles.password_hashes());
}
BENCHMARK(password_hashes_50_detached);

void verify_password_one_profile(benchmark::State& state) {
    auto store = store_with_profiles(1);
    // Only the user profile: the base profiles have no password.
    service::permission_profile_store_t profiles(store.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(profiles.verify_password("password-P0"));
}
BENCHMARK(verify_password_one_profile);

void bare_sha256_of_the_same_input(benchmark::State& state) {
    const std::string input = std::string("password-P0") + '\0' + std::string(16, 's');
    for (auto _ : state)
        benchmark::DoNotOptimize(base::sha256(input.data(), uint32_t(input.size())));
}
BENCHMARK(bare_sha256_of_the_same_input);

void digest_compare(benchmark::State& state) {
    const base::shared_buffer_t stored = base::sha256("stored", 6);
    base::shared_buffer_t offered = base::shared_buffer_t::clone(stored);
    offered.data()[state.range(0)] ^= 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(service::digests_equal(stored, offered));
}
BENCHMARK(digest_compare)->Arg(0)->Arg(31);

void list_ids_50_attached(benchmark::State& state) {
    auto store = store_with_profiles(50);
    service::permission_profile_store_t profiles(store.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(profiles.list_ids(false, false, false));
}
BENCHMARK(list_ids_50_attached);

void plain_get_50(benchmark::State& state) {
    auto store = store_with_profiles(50);
    base::string_t keys[50];
    for (int i = 0; i < 50; ++i)
        keys[i] = ("qx.security.permission_profiles.define.P" + std::to_string(i)).c_str();
    base::string_t value;
    for (auto _ : state)
        for (const base::string_t& key : keys)
            benchmark::DoNotOptimize(store->get(key, value));
}
BENCHMARK(plain_get_50);

void totp_codes_three_steps(benchmark::State& state) {
    const base::shared_buffer_t key = base::shared_buffer_t::from_bytes("123456789012345", 15);
    for (auto _ : state)
        benchmark::DoNotOptimize(service::totp_codes(key, 59000000));
}
BENCHMARK(totp_codes_three_steps);

void bare_hmac_sha1_three(benchmark::State& state) {
    const base::shared_buffer_t key = base::shared_buffer_t::from_bytes("123456789012345", 15);
    const base::shared_buffer_t counter = base::shared_buffer_t::from_bytes("\0\0\0\0\0\0\0\1", 8);
    for (auto _ : state)
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(base::hmac_sha1(key, counter));
}
BENCHMARK(bare_hmac_sha1_three);

}  // namespace
