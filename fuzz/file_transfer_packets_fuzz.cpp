// Bytes of a peer as file packets 0x28 / 0x29, read with this layer's
// elements: a packet that decodes writes a form that decodes again,
// whole. Decoded requests then go to a request server over a temporary
// folder and decoded replies and lists to a client with requests
// waiting: neither may crash, hang or touch anything outside the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "prot/transfer_packets.h"
#include "session/file_transfer/elements.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/safe_path.h"
#include "session/file_transfer/session.h"
#include "tests/prot/packet_wire.h"

namespace {

using namespace file_transfer;

struct dropped_sender_t final : file_packet_sender_t {
    void send(const prot::packet_t& packet, uint8_t, uint32_t) override {
        (void)::test::wire_of(packet);
    }
};

struct counter_t final : sequence_source_t {
    uint8_t next_sequence() override { return n++; }
    uint8_t n = 0;
};

struct sink_t final : file_browse_callback_t, file_transfer_callback_t, folder_watch_listener_t {
    void on_listing(int32_t, const entry_list_t&) override {}
    void on_folder(int32_t, const base::string_t&) override {}
    void on_current_folder(const base::string_t&) override {}
    void on_folder_made(int32_t) override {}
    void on_rename_result(int32_t) override {}
    void on_entries(int32_t, const entry_list_t&) override {}
    void on_chunk(int32_t, uint32_t, uint64_t, uint8_t, const base::shared_buffer_t&) override {}
    void on_result(int32_t, uint32_t) override {}
    bool on_changes(const entry_list_t&, const entry_list_t&, const entry_list_t&) override {
        return true;
    }
};

struct world_t {
    world_t() {
        base::log_set_max_level(base::log_crash);
        register_elements();
        char pattern[] = "/tmp/qx-ft-fuzz-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::mkdir((folder + "/sub").c_str(), 0755);
        FILE* f = std::fopen((folder + "/sub/file").c_str(), "w");
        std::fputs("some bytes", f);
        std::fclose(f);
        session = new file_transfer_session_t(base::string_t(folder.c_str()));
        server = new file_request_server_t(*session, sender, sequence, false);
        client = new remote_file_client_t(sender, sequence);
    }
    std::string folder;
    dropped_sender_t sender;
    counter_t sequence;
    sink_t sink;
    file_transfer_session_t* session;
    file_request_server_t* server;
    remote_file_client_t* client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world_t world;
    if (size < 2 || size > (1u << 20))
        return 0;
    const bool request = (data[0] & 1) == 0;
    // Over a block of its own, as the tray reads a frame's payload: pieces
    // become slices of it.
    const base::shared_buffer_t body =
        base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    base::prot::data_reader_be_t reader(body);
    prot::packet_ref_t packet = request
                                    ? base::prot::decode_packet<prot::file_request_pkt_t>(reader)
                                    : base::prot::decode_packet<prot::file_list_pkt_t>(reader);
    if (reader.failed())
        return 0;
    const std::vector<uint8_t> first = ::test::wire_of(*packet);
    base::prot::data_reader_be_t again(first.data() + 1, uint32_t(first.size() - 1));
    prot::packet_ref_t back = request ? base::prot::decode_packet<prot::file_request_pkt_t>(again)
                                      : base::prot::decode_packet<prot::file_list_pkt_t>(again);
    if (again.failed() || again.remaining() != 0)
        abort();
    if (request) {
        const auto& typed = static_cast<const prot::file_request_pkt_t&>(*packet);
        // Only what stays inside the folder: no deleting, renaming or
        // making, and the current folder is put back.
        if (typed.request == 15 || typed.request == 17 || typed.request == 4 || typed.request == 19)
            return 0;
        // An expansion may only name what lies beneath the folder.
        for (const base::string_t& name : typed.names)
            if (check_relative_name(name) != 0)
                return 0;
        // Requests of each kind wait for their replies at the client.
        world.client->current_folder(&world.sink);
        world.client->expand(&world.sink, {base::string_t("sub")});
        world.client->read_chunk(1000, 61439, 0, &world.sink);
        (void)world.client->on_reply(typed);
        (void)world.server->handle(typed);
        world.client->stop_all();
    } else {
        world.client->watch(&world.sink);
        (void)world.client->on_list(static_cast<const prot::file_list_pkt_t&>(*packet));
    }
    return 0;
}
