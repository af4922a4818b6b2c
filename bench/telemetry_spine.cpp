// A cache item's write and read of 4 KiB (digest, one file each time)
// against the same bytes written and read with plain open, write and read.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/system/folders.h"
#include "quiver/object.h"
#include "telemetry/spine/file_cache.h"

namespace {

struct folder_t {
    folder_t() {
        char name[] = "/tmp/qx_cache_bench_XXXXXX";
        if (!mkdtemp(name))
            abort();
        path = name;
    }
    ~folder_t() { base::remove_tree(path.c_str()); }
    std::string path;
};

const base::shared_buffer_t& payload() {
    static const base::shared_buffer_t bytes = [] {
        base::shared_buffer_t out(4096);
        for (uint32_t i = 0; i < out.size(); ++i)
            out.data()[i] = uint8_t(i * 131 + (i >> 7));
        return out;
    }();
    return bytes;
}

void bm_cache_write_read_4k(benchmark::State& state) {
    folder_t folder;
    quiver::iface_ptr_t<telemetry::file_cache_t> item(
        new telemetry::file_cache_t(1, folder.path.c_str(), "item"));
    for (auto _ : state) {
        if (!item->cache_write(payload()))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(item->cache_read());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(bm_cache_write_read_4k);

// The baseline: the same bytes to one file and back, nothing checked.
void bm_plain_write_read_4k_baseline(benchmark::State& state) {
    folder_t folder;
    const std::string path = folder.path + "/item.plain";
    std::vector<uint8_t> back(4096);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, payload().data(), 4096) != 4096)
            state.SkipWithError("write failed");
        close(fd);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || read(fd, back.data(), back.size()) != 4096)
            state.SkipWithError("read failed");
        close(fd);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(bm_plain_write_read_4k_baseline);

}  // namespace
