// Clipboard file offers: the list of a copied tree of 100,000 entries, from
// the peer's request to the list packet written out, beside `find -printf`
// of the same tree (names, sizes and times) measured in the same run. And
// the compression a 1 MiB text costs on its way (UTF-16 in a zlib stream
// as the monitor makes it, decoded as the receiving channel does), beside
// a plain copy of the same bytes.
//
// Across two desktops, each an Xvfb of its own with the clipboard of a
// stand-in GUI process (the tests' helper: the GTK port, the monitor and a
// real clipboard channel), the two processes joined by a socket pair:
// - a 1 MiB text copied with xclip on the first display until `xclip -o`
//   on the second gives it, beside `xclip -o` piped into `xclip -i` between
//   two more displays without GUI processes (goal: at most 3 times; with a
//   monitor on the receiving display xclip's answer came one byte short);
// - a 256 MiB file copied on the first display and pasted on the second
//   until its folder opens, beside `cp` of the same file.
// The service hop of a real session is not in these figures (the session
// relay benchmarks measure it). Three runs each, medians.
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/crypto/zlib_stream.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "bench/support/scratch.h"
#include "prot/dispatch.h"
#include "prot/packet.h"
#include "prot/packet_sink.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"
#include "session/clipboard/clip_file_source.h"
#include "session/clipboard/clipboard_channel.h"
#include "tests/service/helpers/clip/standin_clipboard.h"
#include "tests/support/xclip.h"
#include "tests/support/xvfb_server.h"

extern char** environ;

namespace {

using bench::clock_type;
using bench::seconds_since;

// 100 folders of 999 files, plus the folders and the root: 100,101 entries.
struct tree_t {
    tree_t() {
        tree = scratch.path() + "/copied";
        ::mkdir(tree.c_str(), 0755);
        for (int d = 0; d < 100; ++d) {
            const std::string folder = tree + "/folder " + std::to_string(d);
            ::mkdir(folder.c_str(), 0755);
            for (int f = 0; f < 999; ++f)
                std::ofstream(folder + "/file " + std::to_string(f)) << f;
        }
    }
    bench::scratch_dir_t scratch{"qx-clip-bench"};
    std::string tree;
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

// --- Two desktops -------------------------------------------------------

bool write_all(int fd, const void* bytes, size_t n) {
    const auto* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool read_all(int fd, void* bytes, size_t n) {
    auto* p = static_cast<char*>(bytes);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// One GUI process of a desktop (this binary run with --clipboard-side):
// the stand-in clipboard on its DISPLAY, its session frames sent on fd 3
// (a big-endian length, then the frame) and the peer's read from it; its
// lines to fd 4, its commands from standard input. Ends when the peer's
// socket closes.
int run_side(bool controlled) {
    constexpr int sock = 3, lines = 4;
    standin::standin_clipboard_t clip(controlled, "-", [](const std::string& line) {
        const std::string text = line + "\n";
        (void)write_all(lines, text.data(), text.size());
    });
    if (!clip.open())
        return 1;
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    clip.set_wake([wake] {
        const uint64_t one = 1;
        (void)write_all(wake, &one, sizeof one);
    });
    clip.start();
    // The peer's frames go to the channel from a thread of their own, so a
    // long write here never stops the acknowledgements coming back.
    std::thread([&clip] {
        for (;;) {
            uint32_t size = 0;
            if (!read_all(sock, &size, sizeof size))
                ::_exit(0);
            base::shared_buffer_t body(be32toh(size));
            if (!read_all(sock, body.data(), body.size()))
                ::_exit(0);
            base::prot::data_reader_be_t reader(body);
            const prot::packet_ref_t frame =
                base::prot::decode_packet<prot::session_frame_pkt_t>(reader);
            if (!reader.failed())
                (void)clip.on_frame(static_cast<const prot::session_frame_pkt_t&>(*frame));
        }
    }).detach();
    for (;;) {
        uint64_t rings = 0;
        if (!read_all(wake, &rings, sizeof rings))
            return 1;
        clip.tick([](const prot::packet_t& frame) {
            base::prot::byte_buffer_t bytes;
            {
                base::prot::data_writer_be_t writer(bytes);
                frame.serialise(writer);
            }
            const uint32_t size = htobe32(bytes.readable());
            if (!write_all(sock, &size, sizeof size) ||
                !write_all(sock, bytes.read_pointer(), bytes.readable()))
                ::_exit(0);
        });
    }
}

// A desktop's GUI process as the benchmark drives it.
class side_t {
public:
    side_t(const std::string& display, int sock, bool controlled) {
        ::mkdir((home_.path() + "/.config").c_str(), 0755);
        ::mkdir((home_.path() + "/Downloads").c_str(), 0755);
        std::ofstream(home_.path() + "/.config/user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + home_.path()};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("HOME=", 0) != 0 &&
                entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(entry);
        }
        std::vector<char*> vars;
        for (std::string& e : env)
            vars.push_back(e.data());
        vars.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, sock, 3);
        posix_spawn_file_actions_adddup2(&actions, out[1], 4);
        std::string self = "/proc/self/exe", flag = "--clipboard-side",
                    role = controlled ? "controlled" : "viewer";
        char* argv[] = {self.data(), flag.data(), role.data(), nullptr};
        if (::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, vars.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        commands_ = in[1];
        lines_ = out[0];
    }
    side_t(const side_t&) = delete;
    side_t& operator=(const side_t&) = delete;
    ~side_t() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)::waitpid(pid_, nullptr, 0);
        }
        ::close(commands_);
        ::close(lines_);
    }

    void command(const std::string& line) {
        const std::string text = line + "\n";
        (void)write_all(commands_, text.data(), text.size());
    }
    // The next line starting with `prefix`, lines before it passed over;
    // "" when none comes within `ms`.
    std::string wait_for(const std::string& prefix, int ms = 60000) {
        const auto end = bench::clock_type::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (size_t at; (at = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - bench::clock_type::now());
            pollfd p{lines_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return "";
            char piece[4096];
            const ssize_t n = ::read(lines_, piece, sizeof piece);
            if (n <= 0)
                return "";
            buffer_.append(piece, size_t(n));
        }
    }
    const std::string& home() const { return home_.path(); }

private:
    bench::scratch_dir_t home_{"qx-clip-side"};
    pid_t pid_ = -1;
    int commands_ = -1, lines_ = -1;
    std::string buffer_;
};

// Two Xvfb displays, the controlled side's GUI process on the first and
// the viewer's on the second, joined by a socket pair. Made once, for
// every run of both benchmarks.
struct desktops_t {
    desktops_t() {
        if (!one.running() || !two.running() || !bare_one.running() || !bare_two.running())
            return;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        first = std::make_unique<side_t>(one.display(), pair[0], true);
        second = std::make_unique<side_t>(two.display(), pair[1], false);
        ::close(pair[0]);
        ::close(pair[1]);
        ready = !first->wait_for("clipboard started").empty() &&
                !second->wait_for("clipboard started").empty();
    }
    ::test::xvfb_server_t one, two, bare_one, bare_two;
    std::unique_ptr<side_t> first, second;
    bool ready = false;
};

desktops_t& desktops() {
    static desktops_t d;
    return d;
}

using test::xclip_copy;
using test::xclip_read;

bool desktops_usable(benchmark::State& state) {
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) {
        state.SkipWithError("xclip is not installed");
        return false;
    }
    if (!desktops().ready) {
        state.SkipWithError("the two desktops did not start");
        return false;
    }
    return true;
}

void bm_text_of_one_mib_across_two_desktops(benchmark::State& state) {
    if (!desktops_usable(state))
        return;
    desktops_t& d = desktops();
    std::string text(1u << 20, 'a');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + (i * 7 + i / 61) % 26);
    std::vector<double> ours, xclip;
    int round = 0;
    for (auto _ : state) {
        // A text the second side does not hold yet: the same text twice is
        // set once.
        const std::string head = std::to_string(++round) + " ";
        std::memcpy(text.data(), head.data(), head.size());
        auto start = bench::clock_type::now();
        if (!xclip_copy(d.one.display(), text) || d.second->wait_for("text applied").empty()) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        // The text is set on the GUI thread after the word.
        int reads = 0;
        while (xclip_read(d.two.display()) != text) {
            if (++reads == 100) {
                state.SkipWithError("the second display never gave the text");
                return;
            }
        }
        const double took = bench::seconds_since(start);
        ours.push_back(took);
        state.SetIterationTime(took);

        // The baseline on two displays of their own, with no monitor that
        // asks xclip for the text too.
        text[head.size()] = '#';
        start = bench::clock_type::now();
        bool copied =
            xclip_copy(d.bare_one.display(), text) &&
            std::system(("DISPLAY=" + d.bare_one.display() +
                         " xclip -selection clipboard -o | DISPLAY=" + d.bare_two.display() +
                         " xclip -selection clipboard -i")
                            .c_str()) == 0;
        for (int tries = 0; copied && xclip_read(d.bare_two.display()) != text;)
            copied = ++tries < 100;
        xclip.push_back(bench::seconds_since(start));
        text[head.size()] = 'a';
        if (!copied) {
            state.SkipWithError("xclip did not carry the text");
            return;
        }
    }
    // Goal: at most 3.
    state.counters["median_vs_xclip"] = bench::median(ours) / bench::median(xclip);
    state.counters["median_ms"] = bench::median(ours) * 1000.0;
    state.counters["xclip_median_ms"] = bench::median(xclip) * 1000.0;
}
BENCHMARK(bm_text_of_one_mib_across_two_desktops)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void bm_paste_of_a_large_file_across_two_desktops(benchmark::State& state) {
    if (!desktops_usable(state))
        return;
    desktops_t& d = desktops();
    bench::scratch_dir_t scratch("qx-clip-paste");
    const size_t size = size_t(state.range(0)) << 20;
    const std::string large = scratch.path() + "/large file";
    bench::write_bytes(large, size, 11);
    std::vector<double> ours, cp;
    bool checked = false;
    for (auto _ : state) {
        if (!xclip_copy(d.one.display(), ::test::file_uri(large) + "\n", "text/uri-list") ||
            d.second->wait_for("offered ").empty()) {
            state.SkipWithError("the file was not offered");
            return;
        }
        auto start = bench::clock_type::now();
        d.second->command("paste newest");
        const std::string opened = d.second->wait_for("opened ", 600000);
        const double took = bench::seconds_since(start);
        if (opened.empty()) {
            state.SkipWithError("the paste did not end");
            return;
        }
        ours.push_back(took);
        state.SetIterationTime(took);
        const std::string folder = ::test::file_uri_path(opened.substr(7));
        if (!checked) {
            checked = true;
            if (std::system(("cmp -s '" + large + "' '" + folder + "/large file'").c_str()) != 0) {
                state.SkipWithError("the pasted file differs");
                return;
            }
        }
        (void)std::system(("rm -rf '" + folder + "'").c_str());

        const std::string target = scratch.path() + "/cp copy";
        start = bench::clock_type::now();
        (void)std::system(("cp '" + large + "' '" + target + "'").c_str());
        cp.push_back(bench::seconds_since(start));
        (void)::unlink(target.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    // Above 1: faster than cp.
    state.counters["median_speed_vs_cp"] = bench::median(cp) / bench::median(ours);
    state.counters["median_ms"] = bench::median(ours) * 1000.0;
    state.counters["cp_median_ms"] = bench::median(cp) * 1000.0;
}
BENCHMARK(bm_paste_of_a_large_file_across_two_desktops)
    ->Arg(256)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks, or (--clipboard-side) one desktop's GUI process of the
// two-desktop runs.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--clipboard-side") == 0)
        return run_side(std::strcmp(argv[2], "controlled") == 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
