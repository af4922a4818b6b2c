// Cost of a log line: dropped by level (should be one flag test), through
// a disabled logger, and written to a trace file.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/text/string.h"

namespace {

void BM_log_line_dropped_by_level(benchmark::State& state) {
    base::log_set_max_level(base::log_info);
    base::logger_t logger("bench");
    int i = 0;
    for (auto _ : state)
        logger.debug("dropped %d %s", ++i, "text");
}
BENCHMARK(BM_log_line_dropped_by_level);

void BM_log_line_disabled_logger(benchmark::State& state) {
    base::logger_t logger("bench");
    logger.set_enabled(false);
    int i = 0;
    for (auto _ : state)
        logger.error("dropped %d %s", ++i, "text");
}
BENCHMARK(BM_log_line_disabled_logger);

void BM_log_line_written(benchmark::State& state) {
    char dir[] = "/tmp/qx_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = std::string(dir) + "/bench.trace";
    base::log_sink_t sink;
    sink.set_path(base::string_t(path.c_str()));
    // Large enough that the run measures appends, not truncation.
    sink.set_size_limit(0xffffffffu);
    base::log_set_max_level(base::log_info);
    auto write = [&sink](int i, ...) {
        va_list args;
        va_start(args, i);
        sink.write_line(base::log_info, "bench", "written line %d with some text", args);
        va_end(args);
    };
    int i = 0;
    for (auto _ : state)
        write(0, ++i);
    unlink(path.c_str());
    rmdir(dir);
}
BENCHMARK(BM_log_line_written);

}  // namespace
