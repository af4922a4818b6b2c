// Clipboard file offers: the list of a copied tree of 100,000 entries, from
// the peer's request to the list packet written out, beside `find -printf`
// of the same tree (names, sizes and times) measured in the same run. And
// the compression a 1 MiB text costs on its way (UTF-16 in a zlib stream
// as the monitor makes it, decoded as the receiving channel does), beside
// a plain copy of the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "prot/packet.h"
#include "prot/packet_sink.h"
#include "prot/transfer_packets.h"
#include "session/clipboard/clip_file_source.h"
#include "session/clipboard/clipboard_channel.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// 100 folders of 999 files, plus the folders and the root: 100,101 entries.
struct tree_t {
    tree_t() {
        char pattern[] = "/tmp/qx-clip-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        tree = root + "/copied";
        ::mkdir(tree.c_str(), 0755);
        for (int d = 0; d < 100; ++d) {
            const std::string folder = tree + "/folder " + std::to_string(d);
            ::mkdir(folder.c_str(), 0755);
            for (int f = 0; f < 999; ++f)
                std::ofstream(folder + "/file " + std::to_string(f)) << f;
        }
    }
    ~tree_t() { (void)std::system(("rm -rf '" + root + "'").c_str()); }
    std::string root, tree;
};

// Writes every packet out as the session channel would and wakes the
// waiter at the first file list.
class list_sink_t final : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        base::prot::byte_buffer_t bytes;
        {
            base::prot::data_writer_be_t writer(bytes);
            packet.serialise(writer);
        }
        if (packet.type_code() != prot::sess_clip_file_list_pkt_t::type_code)
            return;
        std::lock_guard lock(mutex_);
        bytes_ += bytes.readable();
        listed_ = true;
        changed_.notify_all();
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return listed_; });
        listed_ = false;
    }
    uint64_t bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool listed_ = false;
    uint64_t bytes_ = 0;
};

void bm_offer_list_of_a_large_tree(benchmark::State& state) {
    static tree_t tree;
    list_sink_t sink;
    double listed = 0, find = 0;
    const std::string find_command =
        "find '" + tree.tree + "' -printf '%P\\t%s\\t%T@\\n' >/dev/null";
    for (auto _ : state) {
        auto start = clock_type::now();
        (void)std::system(find_command.c_str());
        find += seconds_since(start);
        start = clock_type::now();
        {
            clipboard::clip_file_source_t source(sink, 1, {base::string_t(tree.tree.c_str())});
            source.request_list();
            sink.wait();
        }
        const double took = seconds_since(start);
        listed += took;
        state.SetIterationTime(took);
    }
    const double runs = double(state.iterations());
    // Goal: at most 3.
    state.counters["list_vs_find"] = listed / find;
    state.counters["list_ms"] = listed * 1000.0 / runs;
    state.counters["find_ms"] = find * 1000.0 / runs;
    state.counters["list_bytes"] = double(sink.bytes()) / runs;
}
BENCHMARK(bm_offer_list_of_a_large_tree)->UseManualTime()->Unit(benchmark::kMillisecond);

void bm_text_of_one_mib_encoded_and_decoded(benchmark::State& state) {
    std::string text(1u << 20, 'a');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + (i * 7 + i / 61) % 26);
    double coded = 0, copied = 0;
    for (auto _ : state) {
        auto start = clock_type::now();
        {
            std::string copy(text.size(), '\0');
            std::memcpy(copy.data(), text.data(), text.size());
            benchmark::DoNotOptimize(copy.data());
        }
        copied += seconds_since(start);
        start = clock_type::now();
        const std::optional<std::u16string> units = clipboard::utf8_to_utf16(text);
        clipboard::clipboard_content_t content;
        content.size = uint32_t(units->size() * 2 + 2);
        {
            base::deflate_stream_t deflate(content.data);
            deflate.write(units->c_str(), int32_t(content.size));
            deflate.flush();
        }
        const std::optional<std::string> back = clipboard::decode_text(content);
        const double took = seconds_since(start);
        if (!back || *back != text)
            state.SkipWithError("the text did not come back");
        coded += took;
        state.SetIterationTime(took);
        state.counters["zlib_bytes"] = double(content.data.readable());
    }
    const double runs = double(state.iterations());
    state.counters["codec_ms"] = coded * 1000.0 / runs;
    state.counters["codec_vs_copy"] = coded / copied;
}
BENCHMARK(bm_text_of_one_mib_encoded_and_decoded)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
