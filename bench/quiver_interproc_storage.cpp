// Object lookups in a user's storage with 1, 16 and 256 live publishing
// processes, each holding one entry: a hit on the last publisher's entry
// and a miss, which reads every live segment; and the same in root's
// storage, looked up from a process of another user (as root only).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/crypto/guid.h"
#include "base/system/folders.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_object_storage.h"

namespace {

using quiver::qipc_object_storage_t;

void use_bench_prefix() {
    static const std::string text = "qxbs" + std::to_string(getpid());
    static const bool set = (base::set_custom_prefix(text.c_str()), true);
    (void)set;
}

base::guid_t id_of(uint64_t n) { return base::guid_t::make(0x5157, n); }

// `count` children that each publish id n+1 and wait for the end of the
// pipe `hold`; returns once all have published.
std::vector<pid_t> start_publishers(int count, const int hold[2]) {
    std::vector<pid_t> children;
    for (int n = 0; n < count; ++n) {
        int ready[2];
        if (pipe(ready) != 0)
            break;
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            close(hold[1]);
            {
                qipc_object_storage_t storage;
                quiver::rpc_stub_address_t stub;
                stub.owner.process_id = uint32_t(getpid());
                stub.object = uint64_t(n) + 1;
                (void)!storage.store(id_of(uint64_t(n) + 1), stub);
                (void)!write(ready[1], "r", 1);
                char byte;
                (void)!read(hold[0], &byte, 1);  // until the parent closes it
            }
            _exit(0);
        }
        close(ready[1]);
        char byte;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
        children.push_back(child);
    }
    return children;
}

void BM_qipc_lookup(benchmark::State& state) {
    use_bench_prefix();
    const int publishers = int(state.range(0));
    const bool hit = state.range(1) == 1;
    int hold[2];
    if (pipe(hold) != 0)
        return state.SkipWithError("pipe");
    const std::vector<pid_t> children = start_publishers(publishers, hold);
    {
        qipc_object_storage_t storage;
        const base::guid_t wanted = id_of(hit ? uint64_t(publishers) : 0xffffffffull);
        quiver::rpc_stub_address_t found;
        for (auto _ : state)
            benchmark::DoNotOptimize(storage.lookup(wanted, found, false));
    }
    close(hold[1]);
    close(hold[0]);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
}
BENCHMARK(BM_qipc_lookup)
    ->ArgNames({"publishers", "hit"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({256, 1})
    ->Args({256, 0})
    ->Unit(benchmark::kMicrosecond);

// Root's publishers, looked up by a child dropped to `nobody`, which times
// its lookups itself.
void BM_qipc_lookup_in_root(benchmark::State& state) {
    if (geteuid() != 0)
        return state.SkipWithError("needs root to drop a child to nobody");
    use_bench_prefix();
    const int publishers = int(state.range(0));
    const bool hit = state.range(1) == 1;
    constexpr int lookups = 2000;
    int hold[2], result[2];
    if (pipe(hold) != 0 || pipe(result) != 0)
        return state.SkipWithError("pipe");
    const std::vector<pid_t> children = start_publishers(publishers, hold);
    double us_per_lookup = -1;
    for (auto _ : state) {
        const pid_t reader = fork();
        if (reader == 0) {
            double us = -1;
            if (setgid(65534) == 0 && setuid(65534) == 0) {
                qipc_object_storage_t storage;
                const base::guid_t wanted = id_of(hit ? uint64_t(publishers) : 0xffffffffull);
                quiver::rpc_stub_address_t found;
                bool ok = true;
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < lookups; ++i)
                    ok = storage.lookup(wanted, found, false) == hit && ok;
                us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                               start)
                         .count() /
                     lookups;
                if (!ok)
                    us = -1;
            }
            (void)!write(result[1], &us, sizeof(us));
            _exit(0);
        }
        if (read(result[0], &us_per_lookup, sizeof(us_per_lookup)) != sizeof(us_per_lookup))
            us_per_lookup = -1;
        waitpid(reader, nullptr, 0);
        state.SetIterationTime(us_per_lookup * lookups / 1e6);
    }
    close(hold[1]);
    close(hold[0]);
    close(result[0]);
    close(result[1]);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
    if (us_per_lookup < 0)
        return state.SkipWithError("lookups failed");
    state.counters["us_per_lookup"] = us_per_lookup;
}
BENCHMARK(BM_qipc_lookup_in_root)
    ->ArgNames({"publishers", "hit"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({256, 1})
    ->Args({256, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
