// The input benchmarks' main: the runs, then the end of their private Xvfb
// and X11 layer, which a leaked static world would leave running.
#include <benchmark/benchmark.h>

#include "bench/input_world.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    bench::end_input_world();
    benchmark::Shutdown();
    return 0;
}
