// tests/service/session_viewer.h: the scripted viewing side of the
// incoming-session tests: its own connection manager, a virtual socket to
// the service (by IP or through a relay), a send queue that decodes the
// service's session packets, and the steps of the password road.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prot/setup_packets.h"
#include "service/admission/access_password.h"
#include "service/admission/admission_msgs.h"
#include "service/admission/session_auth.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "tests/support/wait.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"

namespace service::viewing {

// The access password the tests set on the profile "_default".
constexpr const char* password = "Sesame-Open-42";

// The viewing side: runs on the calling thread in a fiber of its own.
class viewer_t {
public:
    // By IP to the service's TCP port on loopback.
    explicit viewer_t(uint16_t port)
        : address_(vexnet::address_t::from_ip(vexnet::test::loopback4(), port)) {}
    // To `address` with a manager that `prepare` aims (at a relay).
    viewer_t(const vexnet::address_t& address,
             const std::function<void(vexnet::test::mgr_store_t&)>& prepare)
        : address_(address), mgr_(0, 0, prepare) {}

    vexnet::connection_mgr_t* manager() { return mgr_.get(); }

    // What the service sends, in order: records no class claims as their
    // bytes and 0x05 as "#5" (other packets are skipped), until `count`
    // items or time.
    std::vector<std::string> collect(size_t count, uint32_t ms = ::test::wait_ceiling_ms) {
        std::vector<std::string> out;
        fiber::timer_t t;
        t.start(ms);
        while (out.size() < count) {
            fiber::msg_ref_t m = within(t);
            if (!m || fiber::msg_as_from<vexnet::close_msg_t>(m, socket_.get()))
                break;
            if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, queue_.get())) {
                out.emplace_back(reinterpret_cast<const char*>(blob->bytes.data()),
                                 blob->bytes.size());
            } else if (packet_from<sess_raw_05_t>(queue_.get(), m)) {
                out.push_back("#5");
            }
        }
        return out;
    }

    // Opens the socket and sends the request; false when it did not come up.
    bool open(const prot::sess_hello_pkt_t& hello) {
        if (!connect())
            return false;
        send(hello);
        return true;
    }
    void send(const prot::packet_t& packet) { (void)queue_->enqueue(packet, 3, 0); }
    // Writes what is queued now: a test that then waits off the fiber
    // would hold it back.
    void flush() { queue_->pump(); }
    // Opens the socket without a request.
    bool connect() {
        socket_ = new vexnet::any_socket_t(mgr_.get(), vexnet::framing_varint);
        socket_->connect(address_, vexnet::conn_attr_t());
        if (!vexnet::test::wait_from<vexnet::connect_msg_t>(socket_.get(), ::test::wait_ceiling_ms))
            return false;
        queue_ = new vexnet::send_queue_t(socket_.get(), true);
        admission::install_peer_link(*queue_);
        return true;
    }
    // One frame as the socket's packet, past the send queue's own checks.
    void send_frame(const std::vector<uint8_t>& frame) {
        // The test checks what the service does with the frame, not the send.
        (void)socket_->send(frame.data(), uint32_t(frame.size()));
    }
    // Whether the service closed the socket within `ms`.
    bool closed_by_service(uint32_t ms = ::test::wait_ceiling_ms) {
        fiber::timer_t t;
        t.start(ms);
        while (fiber::msg_ref_t m = within(t)) {
            if (fiber::msg_as_from<vexnet::close_msg_t>(m, socket_.get()))
                return true;
        }
        return false;
    }
    void send_raw(const void* bytes, uint32_t length, uint8_t channel) {
        (void)queue_->push(bytes, length, channel, 0);
    }

    // The next packet of class T from the service, or null (closed, time).
    // With `records`, the bytes of unclaimed records that came first are
    // kept there.
    template <typename T>
    base::ref_ptr_t<T> next(uint32_t ms = ::test::wait_ceiling_ms,
                            std::vector<std::string>* records = nullptr) {
        fiber::timer_t t;
        t.start(ms);
        while (fiber::msg_ref_t m = within(t)) {
            if (auto p = packet_from<T>(queue_.get(), m))
                return p;
            auto* blob =
                records ? fiber::msg_as_from<vexnet::blob_msg_t>(m, queue_.get()) : nullptr;
            if (blob)
                records->emplace_back(reinterpret_cast<const char*>(blob->bytes.data()),
                                      blob->bytes.size());
            if (fiber::msg_as_from<vexnet::close_msg_t>(m, socket_.get()) ||
                fiber::msg_as_from<vexnet::error_msg_t>(m, socket_.get()))
                return nullptr;
        }
        return nullptr;
    }
    // The next record the service sent that no packet class claims (the
    // echo of a feature update, which the backend also gets, is skipped).
    base::ref_ptr_t<vexnet::blob_msg_t> next_record(uint32_t ms = ::test::wait_ceiling_ms) {
        fiber::timer_t t;
        t.start(ms);
        while (fiber::msg_ref_t m = within(t)) {
            auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, queue_.get());
            if (blob && blob->bytes.size() != 0 && blob->bytes.data()[0] != 0x06)
                return blob;
            if (fiber::msg_as_from<vexnet::close_msg_t>(m, socket_.get()))
                return nullptr;
        }
        return nullptr;
    }
    // The session end's code; -1 when none came.
    int end_code(uint32_t ms = ::test::wait_ceiling_ms) {
        auto end = next<prot::sess_end_pkt_t>(ms);
        return end ? int(end->reason.code()) : -1;
    }
    void close() {
        queue_ = nullptr;
        if (socket_)
            socket_->close();
        socket_ = nullptr;
    }
    ~viewer_t() { close(); }

private:
    // The next message of this fiber, null once `deadline` expired.
    static fiber::msg_ref_t within(fiber::timer_t& deadline) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &deadline))
            return nullptr;
        return m;
    }

    vexnet::address_t address_;
    vexnet::test::mgr_t mgr_{0};
    vexnet::any_socket_ref_t socket_;
    vexnet::send_queue_ref_t queue_;
};

inline prot::sess_hello_pkt_t request(uint32_t client_id, uint32_t low = 1, uint32_t high = 4,
                                      uint64_t channels = 1) {
    prot::ipc_user_identity_t id;
    id.flag = true;
    id.number = client_id;
    id.name = "viewer";
    prot::sess_hello_pkt_t hello(id, 0, prot::client_caps_t::own(), prot::ipc_properties_t(),
                                 channels);
    hello.min_version = low;
    hello.max_version = high;
    return hello;
}

// Answers the challenge with the proof of `pw`; true when it came.
inline bool prove(viewer_t& v, const char* pw, bool* accepted) {
    auto challenge = v.next<prot::sess_pkt_03_t>();
    if (!challenge)
        return false;
    const base::shared_buffer_t salt = challenge->second;
    const base::shared_buffer_t digest =
        password_digest(pw, base::shared_buffer_t::from_bytes(salt.data(), 16));
    const uint8_t cn[8] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    const base::shared_buffer_t client_nonce = base::shared_buffer_t::from_bytes(cn, 8);
    v.send(prot::sess_pkt_04_t(client_nonce, password_proof(digest, challenge->first, client_nonce),
                               false));
    if (accepted)
        *accepted = bool(v.next<sess_raw_05_t>(5000));
    return true;
}

inline void as_viewer(const std::function<void()>& body) {
    vexnet::test::run_in_fiber([&](fiber::scheduler_t&) { body(); });
}

// `blob` holds exactly `bytes` and came on `channel`.
inline bool same_record(const base::ref_ptr_t<vexnet::blob_msg_t>& blob,
                        const std::vector<uint8_t>& bytes, uint8_t channel) {
    return blob && blob->channel == channel &&
           std::vector<uint8_t>(blob->bytes.data(), blob->bytes.data() + blob->bytes.size()) ==
               bytes;
}

}  // namespace service::viewing
