// File transfer through a viewer's file channel and a tray's file
// channels joined in memory, each figure beside an anchor measured in the
// same run on the same disk: a large file and many small files against
// `cp -a`, a folder listing against readdir + stat, and the CPU the
// watch of a folder costs while it changes 1,000 times a second against
// the CPU of the changes alone.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/memory/heap.h"
#include "bench/support/scratch.h"
#include "session/file_transfer/file_server.h"
#include "tests/session/file_transfer/channel_pair.h"

namespace {

using bench::clock_type;
using bench::seconds_since;
using bench::write_bytes;

// The heap as quenlix sets it at start: without it every freed piece
// buffer is trimmed back to the kernel and faulted in again.
const bool heap_set = (base::set_heap_thresholds(), true);

struct scratch_t {
    scratch_t() {
        ::mkdir(a.c_str(), 0755);
        ::mkdir(b.c_str(), 0755);
    }
    bench::scratch_dir_t dir{"qx-ft-bench"};
    std::string root = dir.path(), a = root + "/a", b = root + "/b";
};

// Waits for the first job record of the registry that ends.
class end_waiter_t final : public file_transfer::registry_listener_t {
public:
    void on_event(uint8_t, file_transfer::file_transfer_t& record) override {
        if (record.state() < file_transfer::state_finished)
            return;
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Seconds of one download of `name` from B's folder into A's; `cpu`
// gains the process CPU seconds both sides spent on it.
double download(scratch_t& s, const char* name, double& cpu) {
    test::pair_t pair(s.a, s.b);
    end_waiter_t waiter;
    file_transfer::file_transfer_session_t& local = pair.viewer->transfer_session();
    local.add_listener(&waiter);
    const double cpu_start = process_cpu_seconds();
    const auto start = clock_type::now();
    local.copy_from(pair.viewer->client(), {base::string_t(name)});
    waiter.wait();
    const double took = seconds_since(start);
    cpu += process_cpu_seconds() - cpu_start;
    local.remove_listener(&waiter);
    return took;
}

// The figures of a copy benchmark beside its anchor; times in ms per run.
void report(benchmark::State& state, double channel, double cp, double cpu) {
    const double runs = double(state.iterations());
    // Above 1: faster than cp -a.
    state.counters["speed_vs_cp"] = cp / channel;
    state.counters["channel_ms"] = channel * 1000.0 / runs;
    state.counters["cp_ms"] = cp * 1000.0 / runs;
    state.counters["cpu_ms"] = cpu * 1000.0 / runs;
}

double copy_with_cp(scratch_t& s, const char* name) {
    const std::string target = s.root + "/cp";
    (void)std::system(("rm -rf '" + target + "'").c_str());
    const auto start = clock_type::now();
    (void)std::system(("cp -a '" + s.b + "/" + name + "' '" + target + "'").c_str());
    return seconds_since(start);
}

void bm_copy_large_file(benchmark::State& state) {
    scratch_t s;
    const size_t size = size_t(state.range(0)) << 20;
    write_bytes(s.b + "/large", size, 7);
    double channel = 0, cp = 0, cpu = 0;
    for (auto _ : state) {
        cp += copy_with_cp(s, "large");
        (void)::unlink((s.a + "/large").c_str());
        const double took = download(s, "large", cpu);
        channel += took;
        state.SetIterationTime(took);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    report(state, channel, cp, cpu);
}
BENCHMARK(bm_copy_large_file)
    ->Arg(256)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void bm_copy_small_files(benchmark::State& state) {
    scratch_t s;
    const int files = int(state.range(0));
    ::mkdir((s.b + "/small").c_str(), 0755);
    for (int i = 0; i < files; ++i)
        write_bytes(s.b + "/small/f" + std::to_string(i), size_t(i * 37 % 4097), uint32_t(i));
    double channel = 0, cp = 0, cpu = 0;
    for (auto _ : state) {
        cp += copy_with_cp(s, "small");
        (void)std::system(("rm -rf '" + s.a + "/small'").c_str());
        const double took = download(s, "small", cpu);
        channel += took;
        state.SetIterationTime(took);
    }
    state.counters["files_per_second"] = double(files) * double(state.iterations()) / channel;
    report(state, channel, cp, cpu);
}
BENCHMARK(bm_copy_small_files)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Collects one listing.
class listing_t final : public file_transfer::file_browse_callback_t {
public:
    void on_listing(int32_t, const file_transfer::entry_list_t& entries) override {
        std::lock_guard lock(mutex_);
        count_ = entries.size();
        done_ = true;
        changed_.notify_all();
    }
    void on_folder(int32_t, const base::string_t&) override {}
    void on_current_folder(const base::string_t&) override {}
    void on_folder_made(int32_t) override {}
    void on_rename_result(int32_t) override {}
    size_t wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        done_ = false;
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    size_t count_ = 0;
};

void bm_listing(benchmark::State& state) {
    scratch_t s;
    const int entries = int(state.range(0));
    for (int i = 0; i < entries; ++i)
        std::ofstream(s.b + "/e" + std::to_string(i)) << "";
    file_transfer::file_transfer_session_t session(base::string_t(s.b.c_str()));
    listing_t listing;
    double ours = 0, plain = 0;
    for (auto _ : state) {
        auto start = clock_type::now();
        DIR* dir = ::opendir(s.b.c_str());
        size_t seen = 0;
        while (const dirent* e = ::readdir(dir)) {
            struct stat st;
            if (::stat((s.b + "/" + e->d_name).c_str(), &st) == 0)
                ++seen;
        }
        ::closedir(dir);
        plain += seconds_since(start);
        benchmark::DoNotOptimize(seen);
        start = clock_type::now();
        session.list_folder(&listing, base::string_t());
        benchmark::DoNotOptimize(listing.wait());
        const double took = seconds_since(start);
        ours += took;
        state.SetIterationTime(took);
    }
    session.stop_all();
    // At most 3 is the goal.
    state.counters["times_readdir_stat"] = ours / plain;
}
BENCHMARK(bm_listing)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Counts the change reports and the names they carry. The watch re-lists
// at most every file_server_t::relist_pace_ms, so a report gathers the
// changes of its interval: counting reports alone showed about 2 a second
// however much changed.
class change_counter_t final : public file_transfer::folder_watch_listener_t {
public:
    bool on_changes(const file_transfer::entry_list_t& added,
                    const file_transfer::entry_list_t& removed,
                    const file_transfer::entry_list_t& changed) override {
        ++reports;
        names += int(added.size() + removed.size() + changed.size());
        return true;
    }
    std::atomic<int> reports{0};
    std::atomic<int> names{0};
};

// One second of 1,000 changes, paced by the clock: a file made, then one
// removed, 25 names apart, so that about 25 short-lived files exist at any
// time and every re-listing finds a different set (a file made and removed
// within one millisecond was almost never seen by a listing, and nothing
// was reported); the process CPU it took.
double churn_second(const std::string& folder) {
    const double cpu = process_cpu_seconds();
    const auto start = clock_type::now();
    for (int i = 0; i < 1000; ++i) {
        if (i % 2 == 0)
            std::ofstream(folder + "/c" + std::to_string(i / 2 % 50)) << i;
        else
            (void)::unlink((folder + "/c" + std::to_string((i / 2 + 25) % 50)).c_str());
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * (i + 1)));
    }
    return process_cpu_seconds() - cpu;
}

void bm_relisting_under_churn(benchmark::State& state) {
    scratch_t s;
    for (int i = 0; i < int(state.range(0)); ++i)
        std::ofstream(s.b + "/e" + std::to_string(i)) << "";
    file_transfer::file_transfer_session_t session(base::string_t(s.b.c_str()));
    change_counter_t counter;
    double watched = 0, alone = 0;
    for (auto _ : state) {
        alone += churn_second(s.b);
        session.watch(&counter);
        watched += churn_second(s.b);
        session.unwatch();
        state.SetIterationTime(1.0);
    }
    session.stop_all();
    // CPU milliseconds per second of churn that the watch adds.
    state.counters["watch_cpu_ms_per_s"] = (watched - alone) * 1000.0 / double(state.iterations());
    state.counters["reports_per_s"] = double(counter.reports) / double(state.iterations());
    // Names added, removed or changed per second of churn, as reported.
    state.counters["changes_per_s"] = double(counter.names) / double(state.iterations());
}
BENCHMARK(bm_relisting_under_churn)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
