// quiver/vexnet/vexnet_service_host.h: what the service hub holds of the
// network RPC service: the fiber "quiver_vexnet_service" that runs it, the
// hooks on every accepted socket's queue, and the hand-over of sockets
// whose first record is a handshake.
#pragma once

#include <cstdint>
#include <functional>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/threads/lock.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "quiver/vexnet/vexnet_service.h"
#include "vexnet/any_socket.h"
#include "vexnet/send_queue.h"

namespace vexnet {
class connection_mgr_t;
}

namespace quiver {

// Used on the hub's scheduler thread only.
class vexnet_service_host_t {
public:
    vexnet_service_host_t();
    ~vexnet_service_host_t();
    vexnet_service_host_t(const vexnet_service_host_t&) = delete;
    vexnet_service_host_t& operator=(const vexnet_service_host_t&) = delete;

    // Spawns "quiver_vexnet_service" as a child of the calling fiber,
    // once; the arguments are borrowed and must outlive it. Without a
    // store the service runs offline.
    void start(vexnet::connection_mgr_t* manager, base::config_store_t* store,
               vexnet::any_socket_t* acceptor);
    // Asks the service's fiber to end and waits for it (inside a fiber).
    void stop();
    // The access list's say on a peer; called for every handshake.
    void set_admission(vexnet_service_t::admission_t admits);

    // Lets the queue of an accepted socket deliver handshakes.
    void install_rpc_hooks(vexnet::send_queue_t& queue);
    // A socket whose first message was no session request: false when
    // that message is no handshake received on `queue` (the hub closes the
    // socket); else the connection is answered and, when accepted, served
    // on the calling fiber until it ends (true).
    bool take_connection(const fiber::msg_ref_t& first, const vexnet::any_socket_ref_t& socket,
                         const vexnet::send_queue_ref_t& queue);

    // Where the stop events' FIFOs live (empty: the user's private
    // default folder); before start. A test seam.
    void set_event_folder(const base::string_t& folder) { event_folder_ = folder; }

    vexnet_service_ref_t service() const;
    bool started() const;
    // Runs `service` as if the service's fiber had made it (tests).
    void adopt_service(const vexnet_service_ref_t& service);

private:
    void main_fiber(vexnet::connection_mgr_t* manager, base::config_store_t* store,
                    vexnet::any_socket_t* acceptor);

    const uint32_t flags_ = 1;
    base::logger_t logger_;
    mutable base::spinlock_t lock_;
    base::locked_ref_ptr_t<fiber::fiber_t> main_fiber_;
    vexnet_service_ref_t service_;
    vexnet_service_t::admission_t admits_;
    base::string_t event_folder_;
};

// The named events that stop the service (FIFOs only this user can open).
inline constexpr const char* vexnet_quit_event_name = "quiver_vexnet_quit_event";
inline constexpr const char* vexnet_kill_event_name = "quiver_vexnet_kill_event";

}  // namespace quiver
