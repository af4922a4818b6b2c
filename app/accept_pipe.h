// app/accept_pipe.h: the local user's part of the accept window played
// over a folder, while the window itself is not built. Each session shown
// to the local user is announced as the line
//   "waiting <session number> <peer client id>"
// appended to <folder>/requests; lines "accept <number>" or
// "refuse <number>" written into the FIFO <folder>/answers decide it.
// The folder comes from QX_ACCEPT_PIPE in the backend's environment, read
// once at start; without it nobody answers and a shown session waits for
// the peer or the service to end it.
//
// Whoever can write the FIFO admits peers: it is used only when it is a
// FIFO of the process's own user that no other user may write.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/sessions/accept_item.h"

namespace app {

class accept_pipe_t final : public service::accept_item_listener_t {
public:
    // What an answer does: `accept` true admits session `number`, false
    // refuses it. Called on the pipe's reader thread.
    using answer_t = std::function<void(uint32_t number, bool accept)>;

    // The folder of QX_ACCEPT_PIPE, or null without one or when its FIFO
    // is missing or not safe (logged).
    static std::unique_ptr<accept_pipe_t> from_environment(answer_t answer);

    accept_pipe_t(const std::string& folder, int fifo, answer_t answer);
    accept_pipe_t(const accept_pipe_t&) = delete;
    accept_pipe_t& operator=(const accept_pipe_t&) = delete;
    // Stops and joins the reader; every entry must have been detached
    // (forget) or destroyed before.
    ~accept_pipe_t() override;

    // Starts the reader thread.
    void start();
    // The entry `item` belongs to session `number`; its announcement
    // follows its first request. Any thread.
    void watch(service::accept_item_t& item, uint32_t number);
    void forget(service::accept_item_t& item);

    // One answer line; false when it is not one.
    [[nodiscard]] static bool parse_answer(const std::string& line, uint32_t& number, bool& accept);

    // --- service::accept_item_listener_t.
    void on_state_changed(service::accept_item_t& item) override;
    void on_switch_sides_changed(service::accept_item_t&) override {}
    void on_connection_kind_changed(service::accept_item_t&) override {}
    void on_session_time(service::accept_item_t&) override {}
    void on_cipher_changed(service::accept_item_t&) override {}
    void on_chat_changed(service::accept_item_t&, bool) override {}
    void on_transfer_added(service::accept_item_t&, const prot::packet_ref_t&, uint64_t) override {}
    uint64_t query_decision(service::accept_item_t&) override { return 0; }
    std::vector<uint64_t> list_own_windows(service::accept_item_t&) override { return {}; }
    void on_tab_mark(service::accept_item_t&, bool) override {}

private:
    void read_loop();

    const std::string folder_;
    const int fifo_;
    int wake_[2] = {-1, -1};
    answer_t answer_;
    std::mutex mutex_;
    // Entries watched: their session number, and whether announced.
    std::map<const service::accept_item_t*, std::pair<uint32_t, bool>> entries_;
    std::thread reader_;
};

}  // namespace app
