// tests/vexnet/link_stand_in.h: stand-in links for virtual-socket tests.
// A link runs a fiber of its own, records the relay packets and port
// bytes it is asked to send, and, when joined to a partner link, delivers
// the bytes to the partner's observers as that partner's recv_msg_t,
// after a delay of its own (a slow relay beside a fast direct link). With
// `closes` set it also delivers its 0x0d as the port-end notice of that
// kind of link, in line with the bytes sent before it.
#pragma once

#include <deque>
#include <vector>

#include "base/time/clock.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "vexnet/client_conn.h"
#include "vexnet/conn_mgr_types.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_port_msgs.h"

namespace vexnet::test {

class stand_in_link_t : public client_conn_t {
public:
    struct packet_t {
        uint8_t type;
        uint16_t port;
        uint16_t flags = 0;  // 0x0f: notice flags and value
        uint32_t value = 0;
    };
    struct blob_t {
        uint16_t peer_port;
        base::shared_buffer_t bytes;
    };
    // What a 0x0d sent here becomes at the partner: nothing, the relay's
    // port-end notice, or a peer connection's.
    enum class closes_t { kept, as_relay, as_peer };

    explicit stand_in_link_t(uint32_t delay_ms = 0) : client_conn_t(nullptr), delay_ms_(delay_ms) {}
    ~stand_in_link_t() override { stop(); }

    void start() override {
        base::ref_ptr_t<stand_in_link_t> self(this);
        set_fiber(fiber::spawn(
                      *fiber::current_scheduler(), [self] { self->run(); }, "stand_in")
                      .load()
                      .get());
    }
    void send_blob(uint16_t, uint16_t peer_port, const base::shared_buffer_t& bytes) override {
        blobs.push_back({peer_port, bytes});
        // Due from the moment it was sent, as on a real link.
        if (partner && post_blob(peer_port, bytes))
            due_.push_back(base::monotonic_ms() + delay_ms_);
    }
    // Ends the link for good with `result` (observers get close_msg_t).
    void close_with(result_t result) {
        fiber::post(own_fiber().get(), fiber::msg_ref_t(new close_order_t(result)));
    }

    std::vector<packet_t> packets;
    std::vector<blob_t> blobs;
    stand_in_link_t* partner = nullptr;
    closes_t closes = closes_t::kept;

private:
    class close_order_t : public fiber::msg_impl_t<close_order_t, fiber::base_msg_t<result_t>> {
    public:
        static constexpr const char* class_name = "close_order_t";
        using msg_impl_t::msg_impl_t;
    };

    void record(const prot::packet_t& p) {
        packet_t r{p.type_code(), 0};
        if (auto* c = dynamic_cast<const relay_pkt_0d_t*>(&p)) {
            r.port = c->stream_id;
        } else if (auto* k = dynamic_cast<const relay_pkt_29_t*>(&p)) {
            r.port = k->stream_id;
        } else if (auto* n = dynamic_cast<const relay_pkt_0f_t*>(&p)) {
            r.port = n->stream_id;
            r.flags = n->report_flags;
            r.value = n->status_value;
        }
        packets.push_back(r);
    }

    // Waits until `due_ms`, then hands the partner's observers what
    // `make` builds for each.
    template <typename F>
    void deliver(uint64_t due_ms, const F& make) {
        const uint64_t now = base::monotonic_ms();
        if (due_ms > now) {
            fiber::timer_t t;
            t.start(uint32_t(due_ms - now));
            fiber::msg_stash_t kept;
            for (;;) {
                fiber::msg_ref_t m = fiber::receive(false);
                if (!m || (m->is<fiber::timer_t::expired_msg_t>() &&
                           fiber::msg_field0<fiber::timer_t*>(*m) == &t))
                    break;
                kept.stash(m);
            }
        }
        for (const fiber::fiber_ref_t& f : partner->observers())
            fiber::post(f.get(), make());
    }

    // A 0x0d for the partner's port, behind the bytes sent before it.
    void pass_close(const prot::packet_t& p) {
        auto* c = dynamic_cast<const relay_pkt_0d_t*>(&p);
        if (!c || !partner || closes == closes_t::kept)
            return;
        stand_in_link_t* to = partner;
        const bool relay = closes == closes_t::as_relay;
        const uint16_t port = c->stream_id;
        deliver(base::monotonic_ms() + delay_ms_, [to, relay, port] {
            if (relay)
                return fiber::msg_ref_t(
                    new relay_side::vconn_close_msg_t(static_cast<void*>(to), result_success));
            return fiber::msg_ref_t(new peer_side::vconn_close_msg_t(to, port));
        });
    }

    void run() {
        on_connected(nullptr);
        for (;;) {
            fiber::msg_ref_t m = fiber::receive(true);
            if (!m)
                break;
            if (m->is<close_order_t>()) {
                on_disconnected(fiber::msg_field0<result_t>(*m), true);
                return;
            }
            if (m->is<conn::send_packet_msg_t>()) {
                record(*static_cast<conn::send_packet_msg_t*>(m.get())->packet);
                pass_close(*static_cast<conn::send_packet_msg_t*>(m.get())->packet);
            } else if (m->is<conn::send_prefixed_packet_msg_t>())
                record(*static_cast<conn::send_prefixed_packet_msg_t*>(m.get())->packet);
            else if (m->is<conn::send_blob_msg_t>() && !due_.empty()) {
                const uint64_t due = due_.front();
                due_.pop_front();
                auto* b = static_cast<conn::send_blob_msg_t*>(m.get());
                stand_in_link_t* to = partner;
                const uint16_t port = uint16_t(b->stream_id);
                const base::shared_buffer_t bytes = b->bytes;
                deliver(due, [to, port, bytes] {
                    return fiber::msg_ref_t(new conn::recv_msg_t(to, port, bytes));
                });
            } else if (m->is<conn::request_send_msg_t>())
                fiber::post(static_cast<conn::request_send_msg_t*>(m.get())->requester.get(),
                            fiber::msg_ref_t(new conn::send_ntf_msg_t(this)));
        }
        on_disconnected(result_quit, true);
    }

    uint32_t delay_ms_;
    std::deque<uint64_t> due_;
};

using stand_in_ref_t = base::ref_ptr_t<stand_in_link_t>;

// Two stand-ins joined both ways.
inline void join_links(stand_in_link_t& a, stand_in_link_t& b) {
    a.partner = &b;
    b.partner = &a;
}

}  // namespace vexnet::test
