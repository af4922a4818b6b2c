// vexnet/direct_setup.h: the set-up of the direct link of a managed
// connection: it takes over a TLS link that the peer opened to this
// client, checks that it comes from the looked-up peer, and reports it to
// its owner fiber. Its outgoing attempts make that link: the connecting
// side dials the peer's listening candidates, then both sides punch a TCP
// connection from their relay links' ports (a simultaneous open through
// NATs that keep the port, or a connect that meets the other side's
// listener there).
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/endpoint.h"
#include "vexnet/tls_context.h"

namespace vexnet {

class connection_mgr_t;
class direct_setup_t;
class tcp_socket_t;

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
    // Punching: each connect's deadline, and the pause after a connect
    // that failed at once (chosen at random in this range), while the port
    // listens; a connect that timed out is repeated at once.
    static constexpr uint32_t punch_timeout_ms = 1000;
    static constexpr uint32_t punch_pause_min_ms = 200;
    static constexpr uint32_t punch_pause_max_ms = 500;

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
    // `attempt_port` is the local port of this client's relay link
    // (direct_attempt_port; 0 when punching must not run, as through a
    // proxy), `candidates` the peer's endpoint candidates. A started set-up
    // attempts on a fiber of its own, one link at a time: the connecting
    // side (flag 0) dials the kind-1 candidates in order (at most
    // max_dialled); then, or at once on the accepting side, both punch
    // towards the peer's first kind-2 candidate from `attempt_port` and
    // listen there for it. Every TCP connection goes to the manager's
    // incoming side (punched), which brings the link back through
    // take_over; the next attempt starts only when that hand-over ended
    // without a take-over. The attempts run once per set-up, from the
    // first target of a started set-up (or from start after a target); a
    // later target, as from a further socket to the peer, changes nothing.
    void target(uint16_t attempt_port, const std::vector<ip_endpoint_t>& candidates);
    uint32_t dial_attempts() const { return dial_attempts_; }
    uint32_t punch_attempts() const { return punch_attempts_; }
    // True while the punch listener is open.
    bool punch_listening() const { return punch_listening_; }
    // An incoming link offered for this peer (already detached from its
    // fiber): with the expected fingerprint the owner gets connect_msg_t,
    // else error_msg_t result_invalid_state and the link is closed. After
    // the set-up ended, the link is refused likewise.
    void take_over(const buffered_stream_ref_t& stream, const base::shared_buffer_t& fingerprint);
    // Ends the set-up; nothing more is posted.
    void stop(result_t result);

    bool is_finished() const { return finished_; }
    uint16_t attempt_port() const { return attempt_port_; }
    const std::vector<ip_endpoint_t>& candidates() const { return candidates_; }
    uint8_t flag() const { return flag_; }
    // Tests shorten the wait.
    void set_link_timeout(uint32_t ms) { link_timeout_ms_ = ms; }

private:
    void run_timer();
    void spawn_attempts();
    void attempt();
    void dial();
    void punch();
    // Gives a connected socket to the manager's incoming side and waits
    // for that hand-over to end; false when this fiber must quit.
    bool hand_over(const base::ref_ptr_t<tcp_socket_t>& socket);
    void finish(fiber::msg_t* message);

    base::logger_t logger_;
    uint8_t flag_;
    tls_context_ref_t tls_context_;
    base::shared_buffer_t fingerprint_;
    base::string_t client_source_;
    fiber::fiber_ref_t owner_;
    base::locked_ref_ptr_t<fiber::fiber_t> timer_fiber_;
    base::locked_ref_ptr_t<fiber::fiber_t> attempt_fiber_;
    connection_mgr_t* manager_ = nullptr;
    uint32_t dial_attempts_ = 0;
    uint32_t punch_attempts_ = 0;
    bool punch_listening_ = false;
    uint16_t attempt_port_ = 0;
    std::vector<ip_endpoint_t> candidates_;
    uint32_t link_timeout_ms_ = default_link_timeout_ms;
    bool started_ = false;
    bool targeted_ = false;
    bool finished_ = false;
};

using direct_setup_ref_t = base::ref_ptr_t<direct_setup_t>;

}  // namespace vexnet
