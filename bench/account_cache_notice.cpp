// What telling a GUI process of a changed account costs over the settings
// round trip it rides on, in one run each: the tray's cache stores a new
// record in user.conf and a GUI process (a child here) reloads the user
// layer, and its account client tells its observer (on_account_info);
// divided by a bare set of one value of the same size in the user layer
// and its reload in the child. The notice between them is a pipe byte in
// both. Aim: about 1 (the account's own work is small beside the file).
// Counters: the times and their ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "account/account_client.h"
#include "account/account_info_cache.h"
#include "base/log/log.h"
#include "tests/account/account_store.h"
#include "tests/support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* bare_key = "qx.bench.value";

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The GUI process: on 'a' it reloads and answers once its observer heard
// the account; on 'b' it reloads, reads the bare value and answers.
class observer_t : public account::account_observer_t {
public:
    void on_account_info(result_t, const base::string_t&, const base::string_t&,
                         const base::string_t&, const base::string_t&) override {
        heard = true;
    }
    bool heard = false;
};

[[noreturn]] void gui_process(const std::string& user_conf, int in, int out) {
    auto config = account::test::user_store(user_conf);
    base::config_store_t& store = config->store();
    account::account_info_cache_client_t client(store);
    observer_t observer;
    (void)client.add_observer(&observer);
    // Ready: what the parent writes from now on is a change here.
    char c = 'r';
    if (::write(out, &c, 1) != 1)
        _exit(5);
    while (::read(in, &c, 1) == 1) {
        observer.heard = false;
        if (!store.reload_layer(app::config_layer_user))
            _exit(2);
        if (c == 'a' && !observer.heard)
            _exit(3);
        base::string_t value;
        if (c == 'b' &&
            !store.get_from(base::config_store_t::all_layers, bare_key, value, nullptr, nullptr))
            _exit(4);
        if (::write(out, &c, 1) != 1)
            _exit(5);
    }
    _exit(0);
}

// A parent and its GUI child over one user.conf.
struct world_t {
    ::test::temp_dir_t dir;
    std::unique_ptr<account::test::user_config_t> config;
    pid_t child = -1;
    int to_child = -1, from_child = -1;

    world_t() {
        base::log_set_max_level(base::log_crash);
        const std::string user_conf = dir.file("user.conf");
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            std::abort();
        child = ::fork();
        if (child == 0) {
            ::close(down[1]);
            ::close(up[0]);
            gui_process(user_conf, down[0], up[1]);
        }
        ::close(down[0]);
        ::close(up[1]);
        to_child = down[1];
        from_child = up[0];
        config = account::test::user_store(user_conf);
        char ready = 0;
        if (::read(from_child, &ready, 1) != 1 || ready != 'r')
            std::abort();
    }
    ~world_t() {
        ::close(to_child);
        ::close(from_child);
        int status = 0;
        (void)::waitpid(child, &status, 0);
    }
    bool round_trip(char c) {
        char back = 0;
        return ::write(to_child, &c, 1) == 1 && ::read(from_child, &back, 1) == 1 && back == c;
    }
};

void BM_account_notice_over_settings(benchmark::State& state) {
    world_t world;
    base::config_store_t& store = world.config->store();
    base::ref_ptr_t<account::account_info_cache_t> cache(
        new account::account_info_cache_t(store, nullptr));
    account::account_info_t info;
    info.state = 1;
    info.text_a = "ada@example.org";
    info.text_b = "Ada";
    info.text_c = "Lovelace";
    info.plan = "Free";
    uint8_t token[32] = {};
    // The bare value: the stored record's size, so the files match.
    info.token = base::shared_buffer_t::from_bytes(token, sizeof token);
    const size_t value_size = account::account_info_cache_t::encode_value(info.to_text()).length();
    double account_s = 0, bare_s = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        ++round;
        std::memcpy(token, &round, sizeof round);
        info.token = base::shared_buffer_t::from_bytes(token, sizeof token);
        auto t0 = clock_type::now();
        cache->set_account_info(info);
        if (!world.round_trip('a')) {
            state.SkipWithError("the GUI process did not hear the account");
            return;
        }
        account_s += seconds_since(t0);

        std::string value(value_size, 'a' + char(round % 26));
        t0 = clock_type::now();
        if (!store.set_text(app::config_layer_user, bare_key, value.c_str()) ||
            !world.round_trip('b')) {
            state.SkipWithError("the bare value did not arrive");
            return;
        }
        bare_s += seconds_since(t0);
    }
    state.counters["account_us"] = 1e6 * account_s / round;
    state.counters["bare_us"] = 1e6 * bare_s / round;
    state.counters["account_over_bare"] = account_s / bare_s;
}
BENCHMARK(BM_account_notice_over_settings)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
