// The recorder's cost per packet against a plain write of the same bytes
// to the same kind of file, and reading a recording to its end through
// the reader, and through the player with one forward seek to its end,
// against reading the file's bytes alone (what cat does).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/system/folders.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "session/recording/playback_msgs.h"
#include "session/recording/recording_playback.h"
#include "session/recording/recording_reader.h"
#include "session/recording/session_recorder.h"
#include "tests/support/manual_clock.h"

namespace {

// A folder of the run's own, removed with what is in it at exit (the big
// recording is 1 GiB).
struct bench_folder_t {
    std::string path;
    bench_folder_t() {
        char pattern[] = "/tmp/qx_bench_recXXXXXX";
        path = mkdtemp(pattern);
    }
    ~bench_folder_t() { base::remove_tree(base::string_t(path.c_str())); }
};

std::string bench_dir() {
    static bench_folder_t folder;
    return folder.path;
}

struct quiet_listener_t : recording::i_recording_listener_t {
    void on_recording_state(bool) override {}
};

std::vector<uint8_t> picture_packet(uint32_t size) {
    std::vector<uint8_t> p(size, 0x5a);
    p[0] = 0x0b;
    return p;
}

void bm_recorder_per_packet(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    quiet_listener_t listener;
    recording::recording_names_t names;
    names.folder = bench_dir();
    names.pattern = "rec_%i.quenlix";
    const std::vector<uint8_t> packet = picture_packet(size);
    std::string path;
    {
        recording::session_recorder_t recorder(true, true, names, listener);
        recorder.feed(packet.data(), size, 0);  // opens the file
        path = recorder.path();
        for (auto _ : state)
            recorder.feed(packet.data(), size, 0);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(bm_recorder_per_packet)->Arg(64)->Arg(1024)->Arg(16384);

// The baseline: one write of the record's bytes (length, header, data).
void bm_write_same_bytes(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    const std::string path = bench_dir() + "/plain.bin";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> bytes = recording::record_header(0, 1234, size);
    bytes.insert(bytes.begin(), {0, uint8_t(bytes.size())});
    const std::vector<uint8_t> packet = picture_packet(size);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
    close(fd);
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(bm_write_same_bytes)->Arg(64)->Arg(1024)->Arg(16384);

// A recording of `mib` MiB of 8 KiB pictures and sound frames, a picture
// every 2 ms of its clock (so a seek to its end is a long one).
const std::string& big_recording(uint32_t mib) {
    static std::string path;
    if (!path.empty())
        return path;
    quiet_listener_t listener;
    recording::recording_names_t names;
    names.folder = bench_dir();
    names.pattern = "big_%i.quenlix";
    test::manual_clock_t clock;
    recording::session_recorder_t recorder(true, true, names, listener, &clock);
    const std::vector<uint8_t> picture = picture_packet(8192);
    std::vector<uint8_t> sound(200, 0x11);
    sound[0] = 0x12;
    sound[1] = 0;
    sound[2] = sound[3] = sound[4] = 0;
    sound[5] = 194;
    const uint64_t target = uint64_t(mib) << 20;
    for (uint64_t written = 0; written < target; written += picture.size() + sound.size()) {
        recorder.feed(picture.data(), uint32_t(picture.size()), 0);
        recorder.feed(sound.data(), uint32_t(sound.size()), 0);
        clock.advance_ms(2);
    }
    path = recorder.path();
    recorder.finish();
    return path;
}

void bm_read_recording(benchmark::State& state) {
    const std::string& path = big_recording(uint32_t(state.range(0)));
    uint64_t bytes = 0;
    for (auto _ : state) {
        recording::recording_reader_t reader;
        if (reader.open_path(path) != 0)
            state.SkipWithError("cannot open");
        base::shared_buffer_t data;
        uint64_t time = 0;
        int32_t code = 0;
        while (reader.next(data, time, code) == recording::recording_reader_t::record)
            bytes += data.size();
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(bm_read_recording)->Arg(1024)->Unit(benchmark::kMillisecond);

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Opens the recording in a player on a scheduler of its own (system
// clock) and seeks to its last time stamp at once: the reader and the
// engine go through every record, as a viewer's jump to the end does.
// The owner answers every renderer question at once. False when the
// player failed or the end was never reported.
bool seek_to_end(const std::string& path, uint64_t& released) {
    bool ok = false;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            recording::recording_playback_t playback;
            if (playback.open_path(path) != 0)
                return;
            const uint64_t duration = playback.duration();
            playback.start_fibers();
            playback.seek(duration);
            bool seek_ended = false, at_end = false;
            while (!seek_ended || !at_end) {
                const fiber::msg_ref_t m = fiber::receive(true);
                if (!m)
                    return;
                if (m->is<recording::get_renderer_state_msg_t>())
                    playback.renderer_ready(1);
                else if (auto* i = fiber::msg_as<recording::inject_msg_t>(m))
                    released += i->bytes.size();
                else if (auto* k = fiber::msg_as<recording::inject_seek_status_t>(m))
                    seek_ended = seek_ended || k->status == 0;
                else if (auto* t = fiber::msg_as<recording::inject_time_msg_t>(m))
                    at_end = at_end || (seek_ended && t->time >= duration);
                else if (auto* s = fiber::msg_as<recording::inject_status_msg_t>(m);
                         s && !s->status)
                    return;
            }
            ok = true;
        },
        "owner");
    scheduler.run();
    return ok;
}

void bm_seek_to_end(benchmark::State& state) {
    const std::string& path = big_recording(uint32_t(state.range(0)));
    uint64_t released = 0;
    for (auto _ : state)
        if (!seek_to_end(path, released))
            state.SkipWithError("the seek did not reach the end");
    state.counters["released_mib"] = double(released >> 20) / double(state.iterations());
    state.SetBytesProcessed(int64_t(file_size(path) * state.iterations()));
}
BENCHMARK(bm_seek_to_end)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the file's bytes in 128 KiB reads, as cat reads them.
void bm_read_file_bytes(benchmark::State& state) {
    const std::string& path = big_recording(uint32_t(state.range(0)));
    std::vector<uint8_t> buffer(128 * 1024);
    uint64_t bytes = 0;
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0)
            bytes += uint64_t(n);
        close(fd);
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(bm_read_file_bytes)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
