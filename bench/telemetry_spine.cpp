// A cache item's write and read of 4 KiB (digest, one file each time)
// against the same bytes written and read with plain open, write and read;
// a notification hub's delivery to 100 local subscribers against 100 plain
// virtual calls of the same subscribers.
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
#include "telemetry/spine/notification_service.h"
#include "telemetry/spine/user_data_notification.h"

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

// Counts its calls; nothing else, so the hub's own cost shows.
class counter_t final : public quiver::object_t<spine::i_notification_subscriber_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == spine::i_notification_subscriber_t::iid || id == quiver::i_base_t::iid)
            return answer(static_cast<spine::i_notification_subscriber_t*>(this));
        return nullptr;
    }
    void on_notify(const quiver::iface_ptr_t<quiver::i_base_t>&) override { ++calls; }
    uint64_t calls = 0;
};

struct subscribers_t {
    subscribers_t() {
        for (int i = 0; i < 100; ++i)
            list.emplace_back(new counter_t);
    }
    std::vector<quiver::iface_ptr_t<spine::i_notification_subscriber_t>> list;
};

quiver::iface_ptr_t<quiver::i_base_t> user_data_note() {
    return quiver::query<quiver::i_base_t>(
        quiver::iface_ptr_t<quiver::i_custom_marshal_t>(new telemetry::user_data_notification_t));
}

void bm_notify_100_subscribers(benchmark::State& state) {
    subscribers_t subscribers;
    quiver::iface_ptr_t<telemetry::notification_service_t> hub(
        new telemetry::notification_service_t(1000));
    for (const auto& s : subscribers.list)
        hub->notification_subscribe(telemetry::user_data_notification_class, s);
    const quiver::iface_ptr_t<quiver::i_base_t> note = user_data_note();
    for (auto _ : state)
        hub->notify(note);
    state.SetItemsProcessed(int64_t(state.iterations()) * 100);
}
BENCHMARK(bm_notify_100_subscribers);

// The baseline: the same 100 subscribers called directly.
void bm_100_virtual_calls_baseline(benchmark::State& state) {
    subscribers_t subscribers;
    const quiver::iface_ptr_t<quiver::i_base_t> note = user_data_note();
    for (auto _ : state)
        for (const auto& s : subscribers.list)
            s->on_notify(note);
    state.SetItemsProcessed(int64_t(state.iterations()) * 100);
}
BENCHMARK(bm_100_virtual_calls_baseline);

}  // namespace
