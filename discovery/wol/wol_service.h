// discovery/wol/wol_service.h: the service's Wake-on-LAN component. While
// qx.features.wol is on it runs the fiber "wol_service", which tells the
// relay what wakes this machine (its MACs, qx.wol.mode, the allowed waker
// IDs of qx.wol.group_sync), wakes the machines the relay names (a magic
// packet per MAC to every local broadcast destination) and serves the GUI
// processes' requests to change the allowed list (IPC 0x4b kind 3,
// answered with 0x4c). Everything the relay learns is sent again each
// time the relay connection comes online: a relay that was unreachable
// when the fiber started would otherwise never hear of this machine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "discovery/messages.h"
#include "discovery/wol/wol.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "ipc/message_packets.h"
#include "vexnet/host_identity.h"

namespace base {
class config_store_t;
class config_watcher_t;
}  // namespace base
namespace vexnet {
class relay_conn_t;
}

namespace discovery {

// What the component asks of the relay connection. Each request blocks
// the calling fiber until the relay answers (at most 10000 ms).
class i_wol_relay_t {
public:
    virtual ~i_wol_relay_t();
    [[nodiscard]] virtual result_t set_wol_macs(const std::vector<vexnet::mac_address_t>& macs) = 0;
    [[nodiscard]] virtual result_t set_wol_mode(uint32_t mode) = 0;
    // The relay takes the first 25 non-zero IDs.
    [[nodiscard]] virtual result_t set_wol_allowed(std::vector<uint32_t> ids) = 0;
    // The fiber the connection posts the relay's wake messages to.
    virtual void set_wol_listener(fiber::fiber_t* fiber) = 0;
    virtual bool online() const = 0;
};

// The relay connection itself (borrowed; it must outlive the adapter).
class relay_conn_wol_t final : public i_wol_relay_t {
public:
    explicit relay_conn_wol_t(vexnet::relay_conn_t& relay) : relay_(relay) {}
    result_t set_wol_macs(const std::vector<vexnet::mac_address_t>& macs) override;
    result_t set_wol_mode(uint32_t mode) override;
    result_t set_wol_allowed(std::vector<uint32_t> ids) override;
    void set_wol_listener(fiber::fiber_t* fiber) override;
    bool online() const override;

private:
    vexnet::relay_conn_t& relay_;
};

// A GUI process's request for the fiber. Field 0: the request packet;
// field 1: the fiber that receives the answer (handle_packet_rsp_t).
class handle_packet_req_t : public fiber::msg_impl_t<handle_packet_req_t> {
public:
    static constexpr const char* class_name = "handle_packet_req_t";
    handle_packet_req_t(ipc::ipc_wol_request_pkt_t* request, fiber::fiber_t* reply)
        : packet(request), reply_to(reply) {}
    void* field(uint32_t index) override;

    base::ref_ptr_t<ipc::ipc_wol_request_pkt_t> packet;
    fiber::fiber_ref_t reply_to;
};

// The fiber's answer for the IPC connection that asked. Field 0: the
// packet to send to that process unchanged.
class handle_packet_rsp_t : public fiber::msg_impl_t<handle_packet_rsp_t> {
public:
    static constexpr const char* class_name = "handle_packet_rsp_t";
    explicit handle_packet_rsp_t(prot::packet_t* p) : packet(p) {}
    void* field(uint32_t index) override { return index == 0 ? &packet : nullptr; }

    base::locked_ref_ptr_t<prot::packet_t> packet;
};

class wol_service_t {
public:
    // `relay` and `store` are borrowed for the component's life; either may
    // be null (no relay: nothing is registered; no store, or one without
    // qx.features.wol: the component never runs). Construct and destroy on
    // the service's scheduler thread inside a fiber; starts the fiber when
    // qx.features.wol is on.
    wol_service_t(i_wol_relay_t* relay, base::config_store_t* store);
    wol_service_t(const wol_service_t&) = delete;
    wol_service_t& operator=(const wol_service_t&) = delete;
    // Joins the fiber.
    ~wol_service_t();

    void start();
    // Joins the fiber (a relay request under way ends with the quit).
    void stop();
    bool running() const;
    // Posts a relay wake message to the fiber; other messages and
    // everything while stopped are dropped. Counted either way.
    void forward(const fiber::msg_ref_t& message);
    // A GUI process's request; answered (kind 3 only) to `reply`. Dropped
    // while stopped. Counted either way.
    void post_request(ipc::ipc_wol_request_pkt_t* request, fiber::fiber_t* reply);
    // The relay connection came online: the fiber sends the mode, the
    // allowed list and the MACs again.
    void on_relay_online();

    // Called by the store's watchers (any fiber of the scheduler thread);
    // the relay requests they lead to run in the component's fiber, so
    // whoever wrote the setting never waits for the relay.
    void on_enabled_changed();
    void on_mode_changed();
    void on_allowed_changed();

    // Messages handed in so far (forward and post_request).
    uint32_t handled() const { return handled_; }
    // Magic packets sent for wake messages so far.
    uint32_t packets_sent() const { return sent_; }
    // Requests the fiber has made of the relay so far (tests wait on it).
    uint32_t relay_requests() const { return relay_requests_; }
    // The list the relay accepted last (or read when the fiber started).
    std::vector<uint32_t> allowed() const;

private:
    struct watcher_t;
    class changed_msg_t;

    void run();
    void serve_wake(const std::vector<std::array<uint8_t, 6>>& macs);
    void serve_request(handle_packet_req_t& request);
    // Sends the MAC list unless `force` is false and its salted hash
    // equals qx.wol.mac_hash; stores the hash on success.
    void register_macs(bool force);
    result_t set_allowed(const std::vector<uint32_t>& ids);
    void send_mode();
    void send_allowed_setting();
    // Mode, allowed list and MACs, when the relay is online.
    void sync_with_relay();
    bool feature_on() const;
    bool read(const char* key, base::string_t& text) const;
    void write(const char* key, const base::string_t& text);
    void post_to_fiber(const fiber::msg_ref_t& message);

    i_wol_relay_t* relay_;
    base::config_store_t* store_;
    base::logger_t logger_;
    fiber::scheduler_t* scheduler_ = nullptr;
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
    std::vector<uint32_t> allowed_;  // the fiber's; copied under the lock
    mutable std::mutex allowed_lock_;
    std::vector<std::unique_ptr<watcher_t>> watchers_;
    wol_pacer_t pacer_;  // the fiber's
    std::atomic<uint32_t> handled_{0};
    std::atomic<uint32_t> sent_{0};
    std::atomic<uint32_t> relay_requests_{0};
};

}  // namespace discovery
