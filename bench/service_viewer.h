// bench/service_viewer.h: the viewing side of the session benchmarks: a
// virtual socket to an in-process service (by IP or through a relay), the
// password road up to the backend's capability words, and the waits for
// the service's packets and records.
#pragma once

#include <cstdint>

#include "base/ref_counted.h"
#include "bench/service_served.h"
#include "bench/vsock_pair.h"
#include "fiber/timer.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "service/access_password.h"
#include "service/admission_msgs.h"
#include "service/packet_msg.h"
#include "service/raw_packets.h"
#include "service/session_auth.h"
#include "vexnet/blob_msg.h"

namespace bench {

template <typename T>
base::ref_ptr_t<T> next_packet(const void* queue) {
    fiber::timer_t t;
    t.start(20000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
            return nullptr;
        if (auto p = service::packet_from<T>(queue, m))
            return p;
    }
}

inline base::ref_ptr_t<vexnet::blob_msg_t> next_record(const void* queue) {
    fiber::timer_t t;
    t.start(20000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
            return nullptr;
        if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, queue))
            return blob;
    }
}

// The viewing side of one session: the password road up to the backend's
// capability words. False when a step did not come.
struct viewer_t {
    explicit viewer_t(const bench::relay_settings_t& relay = {}) : mgr(0, 0, relay) {}
    bench::bench_mgr_t mgr;
    vexnet::any_socket_ref_t socket;
    vexnet::send_queue_ref_t queue;

    bool connect(uint16_t port) {
        return connect_to(vexnet::address_t::from_ip(vexnet::ip_address_t::v4(127, 0, 0, 1), port));
    }
    bool connect_to(const vexnet::address_t& address) {
        socket = new vexnet::any_socket_t(mgr.mgr.get(), vexnet::framing_varint);
        socket->connect(address, vexnet::conn_attr_t());
        if (!bench::wait_for<vexnet::connect_msg_t>(socket.get(), 20000))
            return false;
        queue = new vexnet::send_queue_t(socket.get(), true);
        service::admission::install_peer_link(*queue);
        return true;
    }
    bool admit(uint16_t port, uint32_t client_id) { return connect(port) && prove(client_id); }
    bool prove(uint32_t client_id) {
        prot::ipc_user_identity_t id;
        id.flag = true;
        id.number = client_id;
        (void)queue->enqueue(
            prot::sess_hello_pkt_t(id, 0, prot::client_caps_t::own(), prot::ipc_properties_t(), 1),
            3, 0);
        auto challenge = next_packet<prot::sess_pkt_03_t>(queue.get());
        if (!challenge)
            return false;
        const base::shared_buffer_t digest = service::password_digest(
            password, base::shared_buffer_t::from_bytes(challenge->second.data(), 16));
        const base::shared_buffer_t client_nonce = base::shared_buffer_t::from_bytes("01234567", 8);
        (void)queue->enqueue(
            prot::sess_pkt_04_t(client_nonce,
                                service::password_proof(digest, challenge->first, client_nonce),
                                false),
            3, 0);
        return next_packet<service::sess_raw_05_t>(queue.get()) &&
               next_packet<ipc::session_peer_features_pkt_t>(queue.get());
    }
    void close() {
        queue = nullptr;
        if (socket)
            socket->close();
        socket = nullptr;
    }
};

}  // namespace bench
