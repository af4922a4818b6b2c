// A 32 MiB file fetched from an in-process relay's file service on
// loopback through the chunked transfer (a window of 10 chunks of 16 KiB,
// each written to a file as it arrives) beside a plain copy of the same
// file (base::copy_file, what cp does). Counters: both times and their
// ratio; the window bounds the transfer by round trips, so the ratio is
// reported, not held to a goal.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/system/folders.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/chunk_download.h"
#include "vexnet/relay_conn.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint32_t file_bytes = 32u << 20;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

class file_writer_t : public vexnet::chunk_listener_t {
public:
    explicit file_writer_t(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~file_writer_t() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    void on_chunk(const base::shared_buffer_t& data) override {
        if (fd_ >= 0 && ::write(fd_, data.data(), data.size()) != ssize_t(data.size()))
            failed = true;
    }
    bool failed = false;

private:
    int fd_;
};

void BM_chunked_download_beside_copy(benchmark::State& state) {
    base::log_set_max_level(base::log_warning);
    char folder[] = "/tmp/qx_chunks_bench_XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = folder;
    {
        std::string bytes(file_bytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 131 + (i >> 12));
        const int fd = ::open((dir + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("the file cannot be written");
            base::remove_tree(dir.c_str());
            return;
        }
    }
    relay::server_settings_t settings;
    settings.files_dir = dir;
    relay::test::relay_runner_t relay(settings);
    for (auto _ : state) {
        double download_ms = 0, copy_ms = 0;
        relay::test::run_in_fiber([&] {
            relay::test::conn_fixture_t f(relay.port());
            auto online = relay::test::go_online(f);
            if (!online)
                return;
            auto t0 = clock_type::now();
            {
                file_writer_t out(dir + "/fetched.bin");
                vexnet::chunk_download_t d(f.conn.get());
                d.set_listener(&out);
                if (d.download("big.bin", true) == result_success && !out.failed)
                    download_ms = ms_since(t0);
            }
            f.conn->stop();
            f.conn->unsubscribe(fiber::current(), true);
        });
        auto t0 = clock_type::now();
        if (base::copy_file((dir + "/big.bin").c_str(), (dir + "/copied.bin").c_str(), false) ==
            base::io_ok)
            copy_ms = ms_since(t0);
        if (!download_ms || !copy_ms) {
            state.SkipWithError("the download or the copy failed");
            break;
        }
        state.counters["download_ms"] = download_ms;
        state.counters["copy_ms"] = copy_ms;
        state.counters["download_ratio"] = download_ms / copy_ms;
    }
    base::remove_tree(dir.c_str());
}
BENCHMARK(BM_chunked_download_beside_copy)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
