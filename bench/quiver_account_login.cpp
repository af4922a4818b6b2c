// account_login through the framework from another process beside the same
// login called on the account service object directly in the service, in
// one run (goal: 1.2 or less). The service side is this process: an
// in-process relay holding the account, the service's main relay
// connection on a fiber with an inter-process runtime, the service object
// bound to it and published. The caller is a process forked before any of
// it that finds the object and signs in with a listener of its own.
// Counters: the two times per login and their ratio.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "account/account_service.h"
#include "base/log/log.h"
#include "base/system/folders.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "quiver/fiber_runtime.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "relay/relay_accounts.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/relay_account.h"

namespace {

using quiver::iface_ptr_t;
using clock_type = std::chrono::steady_clock;

constexpr int logins = 20;
constexpr const char* name = "ada";
constexpr const char* password = "pw-bench";

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Counts answers; in the caller, the answer ends its wait.
class heard_t final : public quiver::object_t<account::i_account_listener_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == account::i_account_listener_t::iid || id == quiver::iid_base)
            return answer(static_cast<account::i_account_listener_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t status, const account::token_record_t&) override {
        ok += status == account::status_success;
        ++answers;
        if (quit_on_answer)
            quiver::get_runtime()->quit();
    }
    void account_on_logout(int32_t) override {}
    void account_on_login_info(int32_t, const account::login_info_record_t&) override {}
    void account_on_reset_password(int32_t) override {}
    void account_on_register(int32_t) override {}
    void account_on_token_refresh(int32_t, const account::token_record_t&) override {}
    int ok = 0;
    int answers = 0;
    bool quit_on_answer = false;
};

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// The caller: waits for the go, signs in `logins` times and reports the
// seconds (negative: a login failed).
[[noreturn]] void caller(int go, int report, uint32_t key) {
    double seconds = -1;
    char byte = 0;
    if (read(go, &byte, 1) == 1) {
        quiver::runtime_guard_t guard(quiver::flag_interproc);
        account::account_module_register();
        if (iface_ptr_t<account::i_account_service_t> service =
                account::find_account_service(key)) {
            iface_ptr_t<heard_t> heard(new heard_t());
            heard->quit_on_answer = true;
            const account::listener_ptr_t listener(heard.peek());
            const auto t0 = clock_type::now();
            for (int i = 0; i < logins; ++i) {
                service->account_login(name, password, listener);
                while (heard->answers <= i)
                    quiver::get_runtime()->run();
            }
            seconds = heard->ok == logins ? seconds_since(t0) : -1;
        }
    }
    (void)!write(report, &seconds, sizeof seconds);
    _exit(0);
}

void BM_account_login_framework_ratio(benchmark::State& state) {
    base::log_set_max_level(base::log_crash);
    const std::string prefix = "qxbl" + std::to_string(getpid());
    base::set_custom_prefix(prefix.c_str());
    quiver::register_interproc_apartment();
    const uint32_t key = uint32_t(getuid());
    double direct_s = 0, framework_s = 0;
    int rounds = 0;
    for (auto _ : state) {
        int go[2], report[2];
        if (pipe(go) != 0 || pipe(report) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        // Forked before this side has threads or a runtime.
        const pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            close(report[0]);
            caller(go[0], report[1], key);
        }
        close(go[0]);
        close(report[1]);
        double called = -1;
        bool direct_ok = false;
        {
            relay::server_settings_t settings;
            settings.accounts.iterations = relay::account_store_t::min_iterations;
            relay::test::relay_runner_t relay(settings);
            relay.call([](relay::server_t& s) {
                vexnet::relay_pkt_3f_t out;
                (void)s.accounts().answer(77, *vexnet::account_builders::negotiate({3}, {2}), {},
                                          out);
                const base::shared_buffer_t derived =
                    vexnet::account_derive_key(out.login_params, password);
                (void)s.accounts().answer(
                    77,
                    *vexnet::account_builders::register_account(3, {}, name, "Ada", "L", "",
                                                                derived, false, 0, 0, {}, nullptr),
                    {}, out);
            });
            relay::test::conn_fixture_t f(relay.port());
            relay::test::run_in_fiber([&] {
                auto stop = f.stop_on_exit();
                if (!relay::test::go_online(f))
                    return;
                quiver::runtime_guard_t guard(quiver::flag_interproc);
                account::account_module_register();
                iface_ptr_t<account::account_service_object_t> object(
                    new account::account_service_object_t(key));
                object->bind(f.conn.get());
                if (!account::publish_account_service(
                        key, iface_ptr_t<account::i_account_service_t>(object.peek())))
                    return;
                account::account_module_register_factories();
                // Direct: the service's own call, as the adapter makes it.
                iface_ptr_t<heard_t> heard(new heard_t());
                const account::listener_ptr_t listener(heard.peek());
                const auto t0 = clock_type::now();
                for (int i = 0; i < logins; ++i)
                    object->account_login(name, password, listener);
                const double direct = seconds_since(t0);
                direct_ok = heard->ok == logins;
                if (direct_ok)
                    direct_s += direct;
                // Through the framework: this fiber serves the caller's calls.
                (void)!write(go[1], "g", 1);
                fiber::timer_t tick;
                while (!readable(report[0], 0)) {
                    tick.start(1);
                    fiber::msg_ref_t m = fiber::receive(true);
                    if (m && !quiver::dispatch_runtime_signal(m) && m->is<fiber::quit_msg_t>())
                        break;
                }
                if (read(report[0], &called, sizeof called) != ssize_t(sizeof called))
                    called = -1;
                object->quit();
            });
        }
        close(go[1]);
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!direct_ok || called < 0) {
            state.SkipWithError("a login failed");
            return;
        }
        framework_s += called;
        ++rounds;
    }
    base::set_custom_prefix(nullptr);
    state.counters["direct_ms"] = 1000 * direct_s / (rounds * logins);
    state.counters["framework_ms"] = 1000 * framework_s / (rounds * logins);
    state.counters["framework_over_direct"] = framework_s / direct_s;
}
BENCHMARK(BM_account_login_framework_ratio)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
