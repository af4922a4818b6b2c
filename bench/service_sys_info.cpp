// One system-information collection on this machine beside running the
// same external programs without parsing their output: what the reading
// and parsing add to the process starts that dominate it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "service/platform/sys_info.h"

namespace {

void BM_sys_info_collect(benchmark::State& state) {
    for (auto _ : state) {
        service::sys_info_t info;
        info.collect();
        benchmark::DoNotOptimize(info.ram_total);
    }
}
BENCHMARK(BM_sys_info_collect)->Unit(benchmark::kMillisecond);

void BM_sys_info_programs_only(benchmark::State& state) {
    const service::sys_info_sources_t s = service::sys_info_sources_t::system();
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"ip", {"route"}}, {"ip", {"-6", "route"}}, {"lsblk", {"-ndbio", "SIZE,MODEL", "-e", "7"}},
        {"lspci", {}},     {"domainname", {"-A"}},
    };
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& [program, args] : commands)
            bytes += s.run(program, args).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_sys_info_programs_only)->Unit(benchmark::kMillisecond);

}  // namespace
