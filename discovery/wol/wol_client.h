// discovery/wol/wol_client.h: a GUI process's editor of the client IDs
// allowed to wake this machine. It never writes qx.wol.group_sync itself:
// it reads the stored list, changes it and sends the whole new list to
// the service (IPC 0x4b kind 3); the service asks the relay and stores
// the list it accepted. The service's answer (0x4c) goes to the
// observers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "ipc/message_packets.h"
#include "ipc/wol_allowed_list.h"

namespace base {
class config_store_t;
}
namespace base::prot {
class packet_handler_t;
}
namespace prot {
class packet_sink_t;
class packet_source_t;
}  // namespace prot

namespace discovery {

using wol_response_observer_t = ipc::wol_response_observer_t;

class wol_client_t final : public ipc::i_wol_allowed_list_t {
public:
    // A request carries at most this many IDs.
    static constexpr size_t max_ids = 25;
    // What every request is sent with (the sender's priority; -1 the
    // link's own channel).
    static constexpr uint8_t send_class = 3;

    // `store` is borrowed for the object's life and must hold
    // qx.wol.group_sync (a missing key ends the process).
    explicit wol_client_t(base::config_store_t& store);
    wol_client_t(const wol_client_t&) = delete;
    wol_client_t& operator=(const wol_client_t&) = delete;
    ~wol_client_t() override;

    // Takes the service's answers (0x4c) from `source` and sends requests
    // to `sink`; both borrowed until detach or destruction.
    void attach(prot::packet_source_t& source, prot::packet_sink_t& sink) override;
    void detach() override;

    // The stored list; empty when its text does not parse.
    std::vector<uint32_t> allowed() const override;
    bool is_allowed(uint32_t id) const override;
    // Each sends the changed list, cut to its first 25 IDs; nothing when
    // the stored text does not parse, the list would not change, or no
    // link is attached. True when a request was sent.
    bool add_allowed(uint32_t id) override;
    bool remove_allowed(uint32_t id) override;

    void on_response(ipc::ipc_wol_reply_pkt_t& response);
    // Borrowed until removed.
    void add_observer(wol_response_observer_t* observer) override;
    void remove_observer(wol_response_observer_t* observer) override;

private:
    // False when the stored text does not parse.
    bool read_list(std::vector<uint32_t>& ids) const;
    bool send_list(std::vector<uint32_t> ids);

    base::logger_t log_;
    base::config_store_t& store_;
    mutable std::mutex link_lock_;
    prot::packet_source_t* source_ = nullptr;
    prot::packet_sink_t* sink_ = nullptr;
    std::unique_ptr<base::prot::packet_handler_t> handler_;
    std::recursive_mutex lock_;
    std::vector<wol_response_observer_t*> observers_;
};

}  // namespace discovery
