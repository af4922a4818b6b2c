// vexnet/direct_setup.h: the set-up of the direct link of a managed
// connection: it takes over a TLS link that the peer opened to this
// client, checks that it comes from the looked-up peer, and reports it to
// its owner fiber. Outgoing attempts towards the peer's candidates are
// recorded by `target` for the dialling that builds on it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log.h"
#include "base/ref_counted.h"
#include "base/result.h"
#include "base/shared_buffer.h"
#include "base/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/endpoint.h"
#include "vexnet/tls_context.h"

namespace vexnet {

class connection_mgr_t;
class direct_setup_t;

namespace setup {

// Field 0 the set-up (not counted), 1 the established stream.
class connect_msg_t : public fiber::msg_impl_t<connect_msg_t, fiber::base_msg_t<direct_setup_t*>> {
public:
    static constexpr const char* class_name = "connect_msg_t";
    connect_msg_t(direct_setup_t* source, const buffered_stream_ref_t& link);
    ~connect_msg_t() override;
    void* field(uint32_t index) override;
    buffered_stream_ref_t stream;
};

// Field 0 the set-up, 1 the result_t.
class error_msg_t : public fiber::msg_impl_t<error_msg_t, fiber::base_msg_t<direct_setup_t*>> {
public:
    static constexpr const char* class_name = "error_msg_t";
    error_msg_t(direct_setup_t* source, result_t outcome);
    ~error_msg_t() override;
    void* field(uint32_t index) override;
    result_t result;
};

}  // namespace setup

class direct_setup_t : public base::ref_counted_t {
public:
    // How long a started set-up waits for a link before it gives up.
    static constexpr uint32_t default_link_timeout_ms = 30000;
    // Candidates dialled per set-up at most, and the wait for each.
    static constexpr size_t max_dialled = 32;
    static constexpr uint32_t dial_timeout_ms = 5000;

    // `fingerprint` is the peer certificate's SHA-1 that a taken-over
    // link must show.
    direct_setup_t(uint8_t flag, const tls_context_ref_t& tls_context,
                   const base::shared_buffer_t& fingerprint, const base::string_t& client_source);
    direct_setup_t(const direct_setup_t&) = delete;
    direct_setup_t& operator=(const direct_setup_t&) = delete;
    ~direct_setup_t() override;

    // The calling fiber becomes the owner; the link time-out starts. A
    // second start does nothing.
    void start();
    // The manager that notes the dialled peers and serves the links.
    void set_manager(connection_mgr_t* manager) { manager_ = manager; }
    // The peer's virtual port and endpoint candidates. On the connecting
    // side (flag 0) of a started set-up, dials the kind-1 candidates in
    // order (at most max_dialled) on a fiber of its own and hands each TCP
    // connection to the manager's incoming side (punched), which brings
    // the link back through take_over; the next candidate is dialled only
    // when that hand-over ended without a take-over.
    void target(uint16_t peer_port, const std::vector<ip_endpoint_t>& candidates);
    uint32_t dial_attempts() const { return dial_attempts_; }
    // An incoming link offered for this peer (already detached from its
    // fiber): with the expected fingerprint the owner gets connect_msg_t,
    // else error_msg_t result_invalid_state and the link is closed. After
    // the set-up ended, the link is refused likewise.
    void take_over(const buffered_stream_ref_t& stream, const base::shared_buffer_t& fingerprint);
    // Ends the set-up; nothing more is posted.
    void stop(result_t result);

    bool is_finished() const { return finished_; }
    uint16_t peer_port() const { return peer_port_; }
    const std::vector<ip_endpoint_t>& candidates() const { return candidates_; }
    uint8_t flag() const { return flag_; }
    // Tests shorten the wait.
    void set_link_timeout(uint32_t ms) { link_timeout_ms_ = ms; }

private:
    void run_timer();
    void dial();
    void finish(fiber::msg_t* message);

    base::logger_t logger_;
    uint8_t flag_;
    tls_context_ref_t tls_context_;
    base::shared_buffer_t fingerprint_;
    base::string_t client_source_;
    fiber::fiber_ref_t owner_;
    base::locked_ref_ptr_t<fiber::fiber_t> timer_fiber_;
    base::locked_ref_ptr_t<fiber::fiber_t> dial_fiber_;
    connection_mgr_t* manager_ = nullptr;
    uint32_t dial_attempts_ = 0;
    uint16_t peer_port_ = 0;
    std::vector<ip_endpoint_t> candidates_;
    uint32_t link_timeout_ms_ = default_link_timeout_ms;
    bool started_ = false;
    bool finished_ = false;
};

using direct_setup_ref_t = base::ref_ptr_t<direct_setup_t>;

}  // namespace vexnet
