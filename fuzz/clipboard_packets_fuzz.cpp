// Bytes of a peer as clipboard file packets: lists (0x17) and data
// (0x16) decoded with prot's classes and fed, in the order the input
// gives, to the pasting side of one offer over a temporary download
// folder, with pastes in between. Nothing may crash or hang, no file may
// be written outside the paste folder, and a paste folder holds only
// files whole at their announced size.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

namespace {

struct dropped_t final : prot::packet_sink_t {
    void send(const prot::packet_t&, uint8_t, int32_t) override {}
    prot::traffic_stats_t statistics() const override { return {}; }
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
    }
    std::string root;
    std::string downloads;
    dropped_t channel;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world_t world;
    if (size > (1u << 20))
        return 0;
    {
        clipboard::clip_file_sink_t::hooks_t hooks{nullptr,
                                                   base::string_t(world.downloads.c_str())};
        clipboard::clip_file_sink_t sink(world.channel, 1, 0, hooks);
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
            base::prot::data_reader_be_t reader(body);
            switch (selector % 3) {
            case 0: {
                prot::packet_ref_t p =
                    base::prot::decode_packet<prot::sess_clip_file_list_pkt_t>(reader);
                if (!reader.failed())
                    sink.on_list(static_cast<const prot::sess_clip_file_list_pkt_t&>(*p));
                break;
            }
            case 1: {
                prot::packet_ref_t p =
                    base::prot::decode_packet<prot::sess_clip_file_data_pkt_t>(reader);
                if (reader.failed())
                    break;
                const auto& d = static_cast<const prot::sess_clip_file_data_pkt_t&>(*p);
                if (d.kind == 1)
                    sink.on_error(d.request_id);
                else
                    (void)sink.on_data(d.request_id, d.part_value, d.data);
                break;
            }
            default: sink.paste(); break;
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
