// What the account manager of a GUI process and its message store cost,
// each beside a baseline measured in the same run:
// - online states: the real account_manager_t on a mailbox channel to an
//   in-process service that is online at an in-process relay watches 100
//   client IDs (0x26, answered by the connection's online monitor as
//   0x27) ÷ one value request (0x57/0x58, which the service also takes
//   to the relay) over the same channel. Two lists alternate so that
//   every watch is a change the monitor acts on. Aim: at most 2.
// - saving: message_store_t::save_messages with 15 channels ÷ one
//   config_store_t::set of the same text into the user layer, in turns
//   within each round, as the medians of the rounds. Two rows: the key
//   already holds the text (the store only compares: the text building
//   shows most), and "written" (both replace user.conf, as a save after a
//   new message does). Aim: at most 1.5 (building the text must not
//   dominate).
// - parsing: inapp_message_t::from_text of 15 records ÷ base::split of
//   the same text at its separators.
// Counters: the times and their ratio.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/config/config_store.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string_containers.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "bench/bench_stats.h"
#include "bench/service_session_fixture.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/namespace.h"
#include "tests/account/account_store.h"
#include "tests/prot/packet_wire.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/temp_dir.h"
#include "ui/account/account_manager.h"
#include "ui/account/message_store.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Counts answers of either kind and lets the benchmark wait for the next.
class answers_t : public account::online_status_observer_t,
                  public account::value_request_observer_t {
public:
    void on_online_states(result_t result, const account::online_states_t& states) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++online_;
        last_result_ = result;
        last_count_ = states.size();
        changed_.notify_all();
    }
    void on_value(uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++values_;
        changed_.notify_all();
    }
    // False after 10 s without the answer.
    bool wait_online(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return online_ >= count; });
    }
    bool wait_values(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return values_ >= count; });
    }
    uint64_t online() {
        std::lock_guard<std::mutex> lock(mutex_);
        return online_;
    }
    uint64_t values() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }
    bool last_succeeded_with(size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_result_.succeeded() && last_count_ == count;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t online_ = 0, values_ = 0;
    result_t last_result_;
    size_t last_count_ = 0;
};

void BM_online_watch_over_value_request(benchmark::State& state) {
    base::log_set_max_level(base::log_crash);
    relay::test::relay_runner_t relay;
    const bench::relay_settings_t settings{relay.port(), relay::test::shared_identity().ca_pem};
    bench_session::bench_service_t service(settings);
    service.set(account::online_status_watch_t::switch_key, "1");
    if (service.client_id() == 0) {
        state.SkipWithError("the service did not get online at the relay");
        return;
    }
    ::test::temp_dir_t dir;
    auto config = account::test::user_store(dir.file("user.conf"));
    (void)config->store().set_text(app::config_layer_user,
                                   account::online_status_watch_t::switch_key, "1");
    ipc::ipc_namespace_t space;
    // This process's row is the one the service fixture registered.
    const base::process_handle_t own = service.tray_handle();
    if (!space.open_existing(service.prefix().c_str(), false)) {
        state.SkipWithError("no namespace row");
        return;
    }
    const base::process_handle_t hub = space.find_service(service.prefix().c_str());
    base::thread_pool_t pool(2);
    pool.start();
    {
        account::account_manager_t manager(config->store());
        ipc::ipc_channel_t channel(pool);
        manager.subscribe_handlers(channel);
        answers_t answers;
        manager.online_watch().add_observer(&answers);
        bool connected = false;
        pool.ctrl_executor().invoke([&] {
            connected = hub.pid > 0 && channel.connect(space.base_name(), own, hub);
            if (connected)
                channel.start();
        });
        if (connected) {
            base::ref_ptr_t<ipc::ipc_hello_pkt_t> hello(ipc::ipc_hello_pkt_t::for_language(""));
            channel.send(*hello);
        }
        std::vector<uint32_t> lists[2];
        for (uint32_t i = 0; i < 100; ++i) {
            lists[0].push_back(service.client_id() + i);
            lists[1].push_back(service.client_id() + 1000 + i);
        }
        // Both lists once, so that the loop measures the steady state.
        bool ready = connected;
        for (const auto& ids : lists) {
            const uint64_t before = answers.online();
            manager.watch_online_status(ids, &answers);
            ready = ready && answers.wait_online(before + 1);
        }
        const uint64_t values_before = answers.values();
        (void)manager.request_value(&answers);
        ready = ready && answers.wait_values(values_before + 1);
        if (!ready || !answers.last_succeeded_with(100)) {
            state.SkipWithError("the service did not answer");
        } else {
            double online_s = 0, bare_s = 0;
            uint64_t round = 0;
            for (auto _ : state) {
                const uint64_t online_before = answers.online();
                auto t0 = clock_type::now();
                manager.watch_online_status(lists[round % 2], &answers);
                if (!answers.wait_online(online_before + 1)) {
                    state.SkipWithError("no online states");
                    break;
                }
                online_s += seconds_since(t0);
                const uint64_t value_before = answers.values();
                t0 = clock_type::now();
                (void)manager.request_value(&answers);
                if (!answers.wait_values(value_before + 1)) {
                    state.SkipWithError("no value");
                    break;
                }
                bare_s += seconds_since(t0);
                ++round;
            }
            if (round > 0) {
                state.counters["online_us"] = 1e6 * online_s / double(round);
                state.counters["value_us"] = 1e6 * bare_s / double(round);
                state.counters["online_over_value"] = online_s / bare_s;
            }
        }
        manager.unwatch_online_status(&answers);
        manager.cancel_value_requests(&answers);
        pool.ctrl_executor().invoke([&] { channel.stop(); });
        manager.unsubscribe_handlers();
    }
    pool.sync();
    pool.stop();
}
BENCHMARK(BM_online_watch_over_value_request)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Fifteen text messages of a realistic size, one per channel.
std::vector<ui::inapp_message_t> fifteen_messages() {
    std::vector<ui::inapp_message_t> out;
    const std::vector<uint32_t> channels = account::front_end_channels();
    for (uint32_t i = 0; i < 15; ++i) {
        ui::inapp_message_t m;
        m.channel = i < channels.size() ? channels[i] : 200 + i;
        m.id = base::string_t::format("msg-%u-2026", i);
        m.language = "en";
        m.kind = ui::inapp_message_t::kind_text;
        m.title = "A new version of the program is ready";
        m.text =
            "Restart the program to use it. Your sessions and settings stay as they are; "
            "the address book is kept.";
        m.link = "https://example.org/news";
        m.title_color = m.text_color = m.extra_color = 0xff2050a0u;
        m.tracking_id = base::string_t::format("track-%u", i);
        m.report_flags = 0;
        out.push_back(m);
    }
    return out;
}

// One save and one plain set a round, in turns first (the second of a
// pair finds the caches the first warmed). `written`: both write user.conf
// (lock, read, replace with fsync), since the key held other text before
// each; otherwise the key already holds the text and the store only
// compares, which leaves the cost of building the text most visible.
void save_messages_over_plain_set(benchmark::State& state, bool written) {
    base::log_set_max_level(base::log_crash);
    ::test::temp_dir_t dir;
    auto config = account::test::user_store(dir.file("user.conf"));
    ::test::memory_parent_t service;
    account::account_manager_t manager(config->store());
    manager.subscribe_handlers(service, service);
    base::thread_pool_t pool(1);
    pool.start();
    {
        account::message_store_t::options_t options;
        options.data_folder = dir.file("data").c_str();
        options.manual_sweep = true;
        account::message_store_t store(pool, config->store(), manager, options);
        store.set_service_channel(service, service);
        store.set_language("en");
        pool.ctrl_executor().invoke([&] { store.start(); });
        for (const ui::inapp_message_t& m : fifteen_messages())
            service.deliver(::test::wire_of(account::answer_of_message(m, 3600)));
        pool.sync();
        base::string_t saved;
        store.save_messages();
        const base::config_store_t& settings = config->store();
        (void)settings.get_from(base::config_store_t::all_layers,
                                base::string_t(account::key_message_data), saved, nullptr, nullptr);
        const base::string_t plain_key("qx.bench.plain");
        const base::string_t other("other");
        base::config_store_t& target = config->store();
        // Untimed: the key holds other text, so the timed write is a change.
        // The store hears of its key and checks it on its worker: that
        // check ends before the timed part.
        auto prepare = [&](const base::string_t& key) {
            if (!written)
                return;
            (void)target.set_text(app::config_layer_user, key, other);
            pool.sync();
        };
        auto timed_save = [&] {
            prepare(base::string_t(account::key_message_data));
            const auto t0 = clock_type::now();
            store.save_messages();
            const double s = seconds_since(t0);
            // What the write made the store post ends untimed; both steps
            // wait alike so that neither follows the other's wake-up alone.
            if (written)
                pool.sync();
            return s;
        };
        auto timed_set = [&] {
            prepare(plain_key);
            const auto t0 = clock_type::now();
            (void)target.set_text(app::config_layer_user, plain_key, saved);
            const double s = seconds_since(t0);
            if (written)
                pool.sync();
            return s;
        };
        if (saved.empty()) {
            state.SkipWithError("nothing was saved");
        } else {
            // Warm both paths before anything counts.
            for (int i = 0; i < 10; ++i) {
                (void)timed_save();
                (void)timed_set();
            }
            std::vector<double> saves, sets;
            uint64_t round = 0;
            for (auto _ : state) {
                if (round % 2 == 0) {
                    saves.push_back(timed_save());
                    sets.push_back(timed_set());
                } else {
                    sets.push_back(timed_set());
                    saves.push_back(timed_save());
                }
                ++round;
            }
            base::string_t now_saved;
            (void)settings.get_from(base::config_store_t::all_layers,
                                    base::string_t(account::key_message_data), now_saved, nullptr,
                                    nullptr);
            if (now_saved != saved)
                state.SkipWithError("the save wrote other text than the plain set");
            const double save_median = bench::median_of(saves), set_median = bench::median_of(sets);
            state.counters["save_us"] = 1e6 * save_median;
            state.counters["set_us"] = 1e6 * set_median;
            state.counters["save_over_set"] = save_median / set_median;
            state.counters["text_bytes"] = double(saved.length());
        }
        pool.ctrl_executor().invoke([&] { store.stop(); });
    }
    pool.stop();
    manager.unsubscribe_handlers();
}

void BM_save_messages_over_plain_set(benchmark::State& state) {
    save_messages_over_plain_set(state, false);
}
BENCHMARK(BM_save_messages_over_plain_set)
    ->Iterations(2000)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

void BM_save_messages_over_plain_set_written(benchmark::State& state) {
    save_messages_over_plain_set(state, true);
}
BENCHMARK(BM_save_messages_over_plain_set_written)
    ->Iterations(200)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

void BM_from_text_over_split(benchmark::State& state) {
    std::vector<base::string_t> records;
    base::string_t joined;
    for (const ui::inapp_message_t& m : fifteen_messages()) {
        records.push_back(m.to_text());
        if (!joined.empty())
            joined += ";";
        joined += records.back();
    }
    double parse_s = 0, split_s = 0;
    uint64_t round = 0;
    size_t sink = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        for (const base::string_t& record : records)
            sink += ui::inapp_message_t::from_text(record).title.length();
        parse_s += seconds_since(t0);
        t0 = clock_type::now();
        base::string_array_t parts;
        for (const base::string_t& record : records)
            base::split(record, parts, ',', true);
        sink += parts.count();
        split_s += seconds_since(t0);
        ++round;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["from_text_us"] = 1e6 * parse_s / double(round);
    state.counters["split_us"] = 1e6 * split_s / double(round);
    state.counters["from_text_over_split"] = parse_s / split_s;
}
BENCHMARK(BM_from_text_over_split)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
