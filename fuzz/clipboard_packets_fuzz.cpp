// Bytes of a peer as clipboard packets: lists (0x17) and data (0x16)
// decoded with prot's classes and fed, in the order the input gives, to
// the pasting side of one offer over a temporary download folder, with
// pastes in between; and texts (0x11), offers, lists, requests (0x19) and
// data fed to a whole clipboard channel that has offered a small local
// tree of its own. Nothing may crash or hang, no file may be written
// outside the paste folder, and a paste folder holds only files whole at
// their announced size.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "base/system/folders.h"
#include "base/text/string_containers.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/transfer_packets.h"
#include "session/clipboard/clip_file_sink.h"
#include "session/clipboard/clipboard.h"
#include "session/clipboard/clipboard_channel.h"

namespace {

struct dropped_t final : prot::packet_sink_t {
    void send(const prot::packet_t&, uint8_t, int32_t) override {}
    prot::traffic_stats_t statistics() const override { return {}; }
};

// Receives subscriptions and nothing else: the target calls the channel's
// handlers itself.
struct quiet_end_t final : prot::packet_sink_t, prot::packet_source_t {
    void send(const prot::packet_t&, uint8_t, int32_t) override {}
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t&) override {}
    void unsubscribe(const base::prot::packet_handler_t&) override {}
};

// Every reading a second later than the one before: no quiet period.
struct racing_clock_t final : base::clock_source_t {
    int64_t now_us() const override { return now += 1000000; }
    mutable int64_t now = 0;
};

struct gui_port_t final : clipboard::clipboard_port_t {
    bool is_gui_thread() const override { return true; }
    void post(std::function<void()> work) override { work(); }
    void invoke(std::function<void()> work) override { work(); }
    void connect_owner_change(owner_handler_t) override {}
    void disconnect_owner_change() override {}
    std::optional<window_t> own_window() const override { return std::nullopt; }
    void request_targets(targets_handler_t) override {}
    void request_text(text_handler_t) override {}
    void request_contents(const std::string&, text_handler_t) override {}
    void set_text(const std::string& utf8) override { text = utf8; }
    std::string text;
};

// The temporary folder, removed when the process ends.
std::string& root_folder() {
    static std::string root;
    return root;
}

struct world_t {
    world_t() {
        base::log_set_max_level(base::log_crash);
        ::setenv("TZ", "UTC", 1);
        char pattern[] = "/tmp/qx-clip-fuzz-XXXXXX";
        root = ::mkdtemp(pattern);
        root_folder() = root;
        std::atexit([] { base::remove_tree(base::string_t(root_folder().c_str())); });
        downloads = root + "/downloads";
        ::mkdir(downloads.c_str(), 0700);
        // A neighbour no pasted path may reach.
        ::mkdir((root + "/outside").c_str(), 0700);
        // What the channel offers of its own.
        ::mkdir((root + "/own").c_str(), 0700);
        ::mkdir((root + "/own/sub").c_str(), 0700);
        std::ofstream(root + "/own/big") << std::string(300000, 'b');
        std::ofstream(root + "/own/sub/small") << "s";
    }
    std::string root;
    std::string downloads;
    dropped_t channel;
    quiet_end_t end;
    gui_port_t port;
    clipboard::clipboard_t monitor{port, 3};
};

// A low transfer id stands for one of the channel's own: the peer's real
// ones are random.
uint64_t own_or(const clipboard::clipboard_channel_t& channel, uint64_t id) {
    if (id >= 256)
        return id;
    return id & 1 ? channel.newest_own_offer() : channel.newest_offer();
}

template <typename P>
prot::packet_ref_t decoded(const base::shared_buffer_t& body) {
    base::prot::data_reader_be_t reader(body);
    prot::packet_ref_t p = base::prot::decode_packet<P>(reader);
    return reader.failed() ? prot::packet_ref_t() : p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world_t world;
    if (size > (1u << 20))
        return 0;
    {
        clipboard::clip_file_sink_t::hooks_t hooks{nullptr,
                                                   base::string_t(world.downloads.c_str())};
        clipboard::clip_file_sink_t sink(world.channel, 1, 0, hooks);
        racing_clock_t clock;
        clipboard::clipboard_channel_t channel(world.end, world.port, world.monitor, hooks, &clock);
        channel.on_files({base::string_t((world.root + "/own").c_str())});
        // Records: a selector byte, a 16-bit length, then that many bytes.
        size_t at = 0;
        while (at + 3 <= size) {
            const uint8_t selector = data[at];
            const size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
            at += 3;
            if (length > size - at)
                break;
            const base::shared_buffer_t body =
                base::shared_buffer_t::from_bytes(data + at, uint32_t(length));
            at += length;
            switch (selector % 8) {
            case 0:
                if (prot::packet_ref_t p = decoded<prot::sess_clip_file_list_pkt_t>(body))
                    sink.on_list(static_cast<const prot::sess_clip_file_list_pkt_t&>(*p));
                break;
            case 1:
                if (prot::packet_ref_t p = decoded<prot::sess_clip_file_data_pkt_t>(body)) {
                    const auto& d = static_cast<const prot::sess_clip_file_data_pkt_t&>(*p);
                    if (d.kind == 1)
                        sink.on_error(d.request_id);
                    else
                        (void)sink.on_data(d.request_id, d.part_value, d.data);
                }
                break;
            case 2: sink.paste(); break;
            case 3:
                if (prot::packet_ref_t p = decoded<prot::sess_clipboard_pkt_t>(body))
                    channel.on_text_packet(static_cast<prot::sess_clipboard_pkt_t&>(*p));
                break;
            case 4:
                if (prot::packet_ref_t p = decoded<prot::sess_clip_file_data_pkt_t>(body)) {
                    auto& d = static_cast<prot::sess_clip_file_data_pkt_t&>(*p);
                    d.transfer_id = own_or(channel, d.transfer_id);
                    channel.on_data_packet(d);
                }
                break;
            case 5:
                if (prot::packet_ref_t p = decoded<prot::sess_clip_file_list_pkt_t>(body)) {
                    auto& l = static_cast<prot::sess_clip_file_list_pkt_t&>(*p);
                    if (l.kind != 1)
                        l.transfer_id = own_or(channel, l.transfer_id);
                    channel.on_files_packet(l);
                }
                break;
            case 6:
                if (prot::packet_ref_t p = decoded<prot::sess_clip_file_request_pkt_t>(body)) {
                    auto& r = static_cast<prot::sess_clip_file_request_pkt_t&>(*p);
                    r.transfer_id = own_or(channel, r.transfer_id);
                    channel.on_request_packet(r);
                }
                break;
            default: channel.paste(channel.newest_offer()); break;
            }
        }
    }
    // Nothing beside the download folder.
    if (base::list_directory(base::string_t((world.root + "/outside").c_str())).count() > 2)
        abort();
    base::remove_tree(base::string_t(world.downloads.c_str()));
    ::mkdir(world.downloads.c_str(), 0700);
    return 0;
}
