// The clients local processes watch through the hub, the poller that looks
// them up for a connection, and the watch requests (IPC 0x1b) that change
// the list or ask for one look-up.
#include <algorithm>

#include "base/config/config_store.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "ipc/ipc_socket.h"
#include "service/hub/config_flag.h"
#include "service/hub/dispatcher.h"
#include "service/hub/hub_packets.h"
#include "service/hub/service.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_conn.h"

namespace service {

// Answers to a local process drop the result of ipc_socket_t::send: it
// fails only after the stream reported its close, and that close message
// ends the connection's loop, so the answer has no reader left.

void service_t::watch_client(uint32_t client_id, uint32_t wake,
                             const base::shared_buffer_t& options) {
    for (watch_entry_t& e : watch_list_) {
        if (e.client_id == client_id && e.wake == wake) {
            ++e.uses;
            return;
        }
    }
    watch_entry_t entry;
    entry.client_id = client_id;
    entry.wake = wake;
    entry.uses = 1;
    entry.options = options;
    watch_list_.push_back(entry);
}

void service_t::unwatch_client(uint32_t client_id, uint32_t wake) {
    for (auto it = watch_list_.begin(); it != watch_list_.end(); ++it) {
        if (it->client_id != client_id || it->wake != wake)
            continue;
        if (it->uses <= 1)
            watch_list_.erase(it);
        else
            --it->uses;
        return;
    }
}

void service_t::watch_poller(const base::ref_ptr_t<ipc::ipc_socket_t>& socket) {
    vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr;
    const uint32_t self = fiber::id(fiber::current());
    fiber::timer_t timer;
    logger_.info("watch poller %u starts", self);
    timer.start(options_.watch_first_ms);
    bool quit = false;
    while (!quit) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            break;
        if (!fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &timer))
            continue;
        // A copy: requests of any connection during the look-ups count
        // from the next pass.
        const std::vector<watch_entry_t> pass = watch_list_;
        for (const watch_entry_t& e : pass) {
            const vexnet::address_t address = vexnet::address_t::from_client_id(e.client_id);
            vexnet::peer_info_t peer;
            const result_t r =
                relay ? relay->lookup_peer(address, peer, e.options, false) : result_relay_offline;
            if (r == result_quit) {
                quit = true;
                break;
            }
            if (r.succeeded()) {
                ipc_pkt_1c_t found;
                found.result = r;
                found.peer = peer;
                found.address = address;
                // The watcher left: a closed socket ends the connection.
                (void)socket->send(found);
            }
            if (!e.wake)
                continue;
            const uint32_t flags = r.succeeded() ? peer.flags : 0;
            if ((flags & vexnet::peer_info_t::flag_wakeable) &&
                !(flags & vexnet::peer_info_t::flag_online))
                (void)relay->woa_wake_peer(e.client_id);
            else
                unwatch_client(e.client_id, 1);
        }
        if (!quit)
            timer.start(options_.watch_period_ms);
    }
    logger_.info("watch poller %u ends", self);
}

void service_t::on_watch_request(const ipc_pkt_1b_t& request, connection_state_t& state,
                                 ipc::ipc_socket_t& socket) {
    logger_.debug("watch request op %u", request.op);
    const bool woa = options_.store && config_flag_or(*options_.store, "qx.features.woa", false);
    auto lookup = [&](const vexnet::address_t& address) {
        vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr;
        if (!relay) {
            logger_.info("look-up of %s without a relay connection: dropped",
                         address.text().c_str());
            return;
        }
        const uint32_t id = relay->lookup_peer_async(address, request.options);
        if (id != 0)
            expect_lookup_answer(id, address);
    };
    switch (request.op) {
    case 0: lookup(vexnet::address_t::from_alias(request.alias)); break;
    case 1:
        logger_.info("watching client %u", request.client_id);
        watch_client(request.client_id, 0, request.options);
        break;
    case 2:
        logger_.info("no longer watching client %u", request.client_id);
        unwatch_client(request.client_id, 0);
        break;
    case 3:
        if (woa)
            watch_client(request.client_id, 1, request.options);
        break;
    case 4:
        if (woa)
            unwatch_client(request.client_id, 1);
        break;
    case 5:
        logger_.info("looking client %u up", request.client_id);
        lookup(vexnet::address_t::from_client_id(request.client_id));
        break;
    default: break;
    }
    if (!watch_list_.empty() && !state.poller.load()) {
        base::ref_ptr_t<ipc::ipc_socket_t> held(&socket);
        state.poller.assign(
            fiber::spawn_child(
                *fiber::current_scheduler(), [this, held] { watch_poller(held); }, "watch_poller")
                .get());
    } else if (watch_list_.empty() && state.poller.load()) {
        logger_.info("the watch list is empty: the poller stops");
        fiber::join_and_reset(state.poller);
    }
}

void service_t::expect_lookup_answer(uint32_t request_id, const vexnet::address_t& address) {
    pending_lookups_.push_back({request_id, address});
}

}  // namespace service
