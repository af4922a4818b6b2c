// service/hub/service.h: the service hub: one process, one fiber scheduler.
// Its main fiber registers the service in the IPC namespace, starts the
// components in a fixed order, brings the network side up, accepts the
// local IPC connections and serves one message loop until a stop signal,
// the idle rule of a local service or the end of its loop. Every method
// runs on the scheduler thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/ipc/local_socket.h"  // peer_credential_t is held by value
#include "base/log/log.h"
#include "base/memory/hash_map.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "quiver/object.h"  // iface_ptr_t is returned by value
#include "service/admission/admission_throttle.h"
#include "service/admission/session_auth.h"
#include "service/hub/connection_hook.h"
#include "service/hub/launcher.h"  // backend_start_request_t is an alias
#include "telemetry/update/download_job.h"
#include "telemetry/update/updater_seams.h"
#include "vexnet/address.h"

namespace account {
class account_relay_client_t;
class i_account_info_cache_t;
struct account_info_t;
}  // namespace account
namespace abook {
class roster_ipc_request_t;
class roster_server_response_t;
}  // namespace abook
namespace base {
class config_store_t;
class config_watcher_t;
}  // namespace base
namespace collab {
class invitation_service_t;
}
namespace fiber {
class scheduler_t;
class timer_t;
}  // namespace fiber
namespace ipc {
class ipc_namespace_t;
class ipc_pkt_1b_t;
class ipc_socket_t;
class ipc_stream_t;
}  // namespace ipc
namespace vexnet {
class any_socket_t;
class chunk_transport_t;
class connection_mgr_t;
class relay_conn_t;
class relay_pkt_07_t;
class relay_pkt_3d_t;
}  // namespace vexnet
namespace quiver {
class vexnet_service_host_t;
}
namespace telemetry {
class notifications_t;
class client_event_sender_t;
class telemetry_service_t;
class update_source_t;
}  // namespace telemetry
namespace discovery {
class discovery_t;
class wol_service_t;
}  // namespace discovery

namespace service {

using ipc::ipc_pkt_1b_t;
class relay_request_router_t;
class service_t;
class account_adapter_t;
class account_link_t;
class admin_authority_t;
class admin_unlock_t;
class desktop_accounts_t;
struct connection_state_t;
struct roster_pending_detail_t;
struct roster_batch_state_t;

// A local process as the hub records it.
struct process_identity_t {
    base::string_t label;
    base::process_handle_t handle;
    uint32_t kind = 0;
    uint32_t session = 0;

    bool operator==(const process_identity_t& o) const;
};

// Desktop session argument of the posting operations that matches every
// desktop session.
constexpr uint32_t any_desktop_session = 0xffffff;

// The network side of the hub: connection manager with its TCP acceptor,
// the virtual-socket acceptor and the main relay connection (the default:
// make_manager_network).
class network_side_t {
public:
    virtual ~network_side_t();
    // Builds and starts it on the main fiber; false when it cannot.
    [[nodiscard]] virtual bool start(service_t& service) = 0;
    // The main relay connection, null when there is none.
    virtual vexnet::relay_conn_t* relay_conn() = 0;
    // The relay connector's short (front end present) or long back-offs.
    virtual void set_short_timeouts(bool on) = 0;
    // The connection manager and the listening virtual socket (raw mode)
    // whose accept_msg_t reach the main fiber; null when there are none.
    virtual vexnet::connection_mgr_t* connection_mgr() { return nullptr; }
    virtual vexnet::any_socket_t* vsock_acceptor() { return nullptr; }
    // Ends everything it started, on the main fiber.
    virtual void stop() = 0;
};

// The connection manager over the configuration store: the client's TLS
// identity, the main relay connection (relay addresses, methods, the
// trusted certificates of qx.vexnet.ca_certs) and the TCP acceptor.
// `agent`: the text the relay sees ("quenlix/<version>/linux").
std::unique_ptr<network_side_t> make_manager_network(base::config_store_t& store,
                                                     const base::string_t& custom_client_id,
                                                     const base::string_t& agent);

// One session as the hub lists it; the session records derive from it.
class session_entry_t : public base::ref_counted_t {
public:
    ~session_entry_t() override;
    // The fiber that drives the session, null before it started.
    fiber::fiber_t* session_fiber() const { return fiber_.get(); }
    void set_session_fiber(fiber::fiber_t* f) { fiber_ = f; }
    uint32_t flags = 0;
    uint32_t kind = 0;  // 1 incoming, 2 outgoing
    uint32_t desktop_session = 0;

private:
    fiber::fiber_ref_t fiber_;
};

struct service_options_t {
    base::string_t prefix;  // the IPC namespace's base name
    bool is_system = false;
    // Readable on SIGTERM and SIGINT (base::block_stop_signals); closed by
    // the caller after run.
    int signal_fd = -1;
    base::string_t program;
    base::string_t data_folder;
    // Where the installation's ID file lives (the data folder of a local
    // service); empty: the ID is kept in the configuration only.
    base::string_t global_folder;
    base::string_t custom_client_id;
    // The process's layered configuration; may be null (nothing watched).
    base::config_store_t* store = nullptr;
    // Builds the launcher over the opened namespace.
    std::function<std::unique_ptr<launcher_t>(ipc::ipc_namespace_t&)> make_launcher;
    // Finds a desktop session's account-information cache; empty: through
    // the framework runtime of the calling fiber.
    std::function<quiver::iface_ptr_t<account::i_account_info_cache_t>(uint32_t)> account_cache;
    // Writes (true) or removes (false) the desktop's tray autostart entry
    // of the system service; returns whether it wrote.
    std::function<bool(bool)> autostart;
    // Builds the network side; null: make_manager_network when a store is
    // given, else none.
    std::function<std::unique_ptr<network_side_t>()> make_network;
    // The D-Bus bus where the connectivity monitor asks NetworkManager;
    // empty: the system bus (tests name a private one).
    base::string_t network_bus;
    // The idle rule's delay after a process stop.
    uint32_t idle_ms = 10000;
    // Replaces the namespace's row check (tests whose processes run other
    // executables); the type of ipc::ipc_namespace_t::row_check_t.
    bool (*row_check)(const base::process_handle_t& handle) = nullptr;
    // A line on standard output once the service serves.
    bool banner = false;
    // The watch-list poller's first pass and the pause between passes.
    uint32_t watch_first_ms = 1000;
    uint32_t watch_period_ms = 5000;
    // The hub packet 0x3e that tells front ends of a download job's state;
    // without it the download listener only logs.
    std::function<prot::packet_ref_t(const telemetry::download_job_t&)> make_download_packet;
    // The steps of a download job's transfer; empty: the main relay
    // connection's file service.
    std::function<std::unique_ptr<vexnet::chunk_transport_t>()> download_transfer;
    // Who decides that a user may open the machine's settings window (IPC
    // 0x2a); null: polkit for a system service, nobody for a local one.
    std::shared_ptr<admin_authority_t> admin_authority;
    // The updater stays disabled in the product; tests enable it here, with
    // their own executable, launcher and clock, and their own relay
    // requests (empty: the main relay connection's).
    bool enable_updater = false;
    telemetry::updater_seams_t updater_seams;
    std::function<std::unique_ptr<telemetry::update_source_t>()> update_source;
};

// Hub packet 0x3e of a download job for its front ends: file name,
// folder, announced size, state and progress (at most 100); the bytes are
// in the folder.
prot::packet_ref_t download_packet(const telemetry::download_job_t& job);

class service_t : public telemetry::download_job_listener_t, private telemetry::download_owner_t {
public:
    explicit service_t(service_options_t options);
    service_t(const service_t&) = delete;
    service_t& operator=(const service_t&) = delete;
    ~service_t() override;

    // Runs the scheduler on the calling thread until it quits; returns its
    // exit code (1 after a stop signal, 0 otherwise). A set-up failure
    // (namespace, registration, a live service) sets failed().
    int run();
    bool failed() const { return failed_; }

    // Signal 15: a flush_telemetry_msg_t to the main fiber, then the
    // scheduler quits with code 1; a second one only logs a warning.
    void on_signal(int signal);
    // From any thread: posts connectivity_changed_msg_t to the main fiber.
    void connectivity_changed(int32_t state);
    virtual void on_acceptors_ready() {}
    // From any thread: a layer this process wrote; the main fiber tells
    // every connection (settings_update_msg_t, IPC 0x07 to its process).
    void settings_changed(int32_t layer);
    // A front end's job goes to every front end of its desktop session; the
    // service's own jobs are only logged.
    void on_state_changed(telemetry::download_job_t& job) override;
    void on_info_received(telemetry::download_job_t& job) override;
    // Fetches `file_name` from the relay's file service into `folder` for a
    // process of `requester_kind` in `requester_session`: a job for the same
    // name and folder that is downloading makes this a no-op, one in any
    // other state starts again, else a new job (told to `listener`, or to
    // the service) joins download_jobs. With `folder_owner` the folder must
    // exist, be no link and belong to that user, who gets the file. On the
    // service's fiber.
    telemetry::download_job_t* start_download(
        const base::string_t& file_name, const base::string_t& folder, int32_t requester_session,
        int32_t requester_kind, telemetry::download_job_listener_t* listener,
        const base::peer_credential_t* folder_owner = nullptr);
    std::vector<std::unique_ptr<telemetry::download_job_t>> download_jobs;

    bool is_system() const { return options_.is_system; }
    uint32_t last_activity_ms() const { return last_activity_ms_; }
    ipc::ipc_namespace_t* ipc_namespace() const { return space_.get(); }
    launcher_t* launcher() const { return launcher_.get(); }
    network_side_t* network() const { return network_.get(); }
    relay_request_router_t* request_router() const { return router_.get(); }
    ipc_connection_hook_t& connection_hook() { return connection_hook_; }
    telemetry::telemetry_service_t& telemetry() { return *telemetry_; }
    // The reporter of in-app messages' client events, made on first use.
    telemetry::client_event_sender_t& client_events();
    fiber::fiber_ref_t main_fiber() const { return main_fiber_.load(); }
    // Set by run; tests of the posting operations set it themselves.
    void set_main_fiber(fiber::fiber_t* fiber) { main_fiber_.assign(fiber); }
    base::config_store_t* store() const { return options_.store; }
    // Has the remote-configuration component fetch the configuration again.
    void refresh_remote_config();

    int32_t start_backend_process(uint32_t desktop_session, const backend_start_request_t& request);
    void mark_restart_pending();
    bool restart_pending() const { return restart_pending_; }
    void unblock_input();
    // The checks behind IPC 0x2a (made on first use).
    admin_unlock_t& admin_unlock();
    std::vector<int32_t> blocked_input_devices;
    // Failed incoming session attempts by client ID and source address.
    admission_throttle_t admission_throttle;
    // Time steps of the two-factor codes already accepted (replays refused).
    two_factor_steps_t two_factor_steps;
    // The body of a "vexnet_connection" fiber: takes the waiting virtual
    // socket, passes its session request through the admission gates and
    // runs the admitted session to its end.
    void on_session_request();

    // Sessions.
    std::vector<base::ref_ptr_t<session_entry_t>> sessions;
    uint32_t session_count() const { return uint32_t(sessions.size()); }
    // The scheduler while run() runs, else null.
    fiber::scheduler_t* scheduler() const { return scheduler_.get(); }
    uint32_t count_sessions(uint32_t mask, uint32_t kind) const;
    session_entry_t* find_session(uint32_t fiber_id) const;

    // The connection registry. `credential`: what the kernel said of the
    // peer process.
    struct connection_t {
        fiber::fiber_ref_t fiber;
        process_identity_t identity;
        base::peer_credential_t credential;
    };
    std::vector<connection_t> connections;
    void add_connection(fiber::fiber_t* fiber, const process_identity_t& identity,
                        const base::peer_credential_t& credential = {});
    void remove_connection(fiber::fiber_t* fiber);
    [[nodiscard]] bool post_to_connections(uint32_t kind, uint32_t session,
                                           const prot::packet_ref_t& packet, bool all);
    [[nodiscard]] bool post_to_all_connections(uint32_t kind, uint32_t session,
                                               const prot::packet_ref_t& packet);
    [[nodiscard]] bool post_to_process(const process_identity_t& identity,
                                       const prot::packet_ref_t& packet);
    [[nodiscard]] bool forward_to_connection(uint32_t kind, uint32_t session, uint32_t value,
                                             const prot::packet_ref_t& packet);
    // A message made by `make` to the fiber of every entry (each its own:
    // a message sits in one mailbox at a time).
    void post_to_every_connection(const std::function<fiber::msg_ref_t()>& make);
    void broadcast_settings_update(int32_t layer, const fiber::fiber_t* excluded);
    // IPC 0x6e {3, desktop session, session fiber id} to the first control
    // process of that desktop session.
    void notify_session_ended(const session_entry_t& session);

    // Requests of the installation's processes (filled by the dispatcher).
    struct owner_items_t {
        process_identity_t owner;
        std::vector<uint64_t> items;
    };
    struct pending_request_t {
        uint32_t key = 0;
        process_identity_t requester;
    };
    std::set<uint64_t> backend_broadcast_items;
    std::vector<owner_items_t> backend_items_by_process;
    std::vector<pending_request_t> pending_backend_requests;
    std::vector<pending_request_t> pending_tray_requests;
    // A local process's connection, from the connect request to its end
    // (service/hub/ipc_connection.cpp); the body of each "ipc_connection"
    // fiber.
    void on_connection(ipc::ipc_stream_t* listener);
    // Serves an announced local process until its connection closes or the
    // fiber is told to quit (service/hub/dispatcher.cpp).
    void dispatch(const process_identity_t& peer, const base::peer_credential_t& credential,
                  ipc::ipc_stream_t& stream, ipc::ipc_socket_t& socket);
    // The steps of dispatch. The signed configuration handed over: false
    // when the fiber was told to quit meanwhile.
    [[nodiscard]] bool hand_over_configuration(const char* label, ipc::ipc_socket_t& socket);
    // The greeting packets of the process's kind; `state` set up for
    // serving.
    void greet(const process_identity_t& peer, connection_state_t& state,
               ipc::ipc_socket_t& socket);
    void send_greeting_packet(uint8_t code, const connection_state_t& state,
                              ipc::ipc_socket_t& socket);
    // Until the connection closes (false) or the fiber is told to quit
    // (true).
    [[nodiscard]] bool serve(const process_identity_t& peer,
                             const base::peer_credential_t& credential, ipc::ipc_stream_t& stream,
                             ipc::ipc_socket_t& socket, connection_state_t& state);
    // Watches, look-up answers, online and connection states, and the
    // packets a greeted process may repeat; false when `m` is none.
    [[nodiscard]] bool serve_watch_and_state(const fiber::msg_ref_t& m, const char* label,
                                             connection_state_t& state, ipc::ipc_socket_t& socket);
    // What the connection leaves behind goes: with `quit`, the requests it
    // still waits on too.
    void end_connection(const process_identity_t& peer, bool quit, connection_state_t& state,
                        ipc::ipc_socket_t& socket);
    // The signed client configuration handed to local processes before
    // their greeting while qx.features.vexnet_config_layer is on; none
    // skips that step.
    std::function<base::ref_ptr_t<vexnet::relay_pkt_3d_t>()> signed_configuration;
    // How long a process's confirmation (IPC 0x63) of that configuration is
    // waited for.
    uint32_t config_handover_ms = 5000;
    // Set once a tray was greeted.
    bool tray_seen = false;
    // Flags the trays set and read (IPC 0x6d, 0x6f).
    base::hash_map_t<uint32_t, uint8_t> flag_table;
    // Desktop sessions whose account information is to be refreshed when
    // their next process is greeted.
    std::vector<uint32_t> account_refresh_pending;
    desktop_accounts_t& desktop_accounts();
    base::ref_ptr_t<account_link_t> desktop_account_link(uint32_t desktop_session);
    // Drops the cached account information of a desktop session that has
    // no connection left.
    void forget_account_info(uint32_t desktop_session);
    void refresh_session_accounts(uint32_t desktop_session);
    // IPC 0x2a {0} for a greeting.
    prot::packet_ref_t build_account_packet(uint32_t desktop_session);
    // The account-information cache of a desktop session; null when none
    // is reachable.
    quiver::iface_ptr_t<account::i_account_info_cache_t> get_desktop_account_cache(
        uint32_t desktop_session);
    // The service's account relay client, made on first use with the main
    // relay connection (unbound without one); scheduler thread.
    account::account_relay_client_t& account_client();
    // The account adapter of a session key, made on first use (inside a
    // fiber of the scheduler) and handed the key's account link.
    account_adapter_t& account_adapter(uint32_t key);
    // The key's record: kept for the key, and handed to the key's cache
    // when it is published.
    void set_account_info(uint32_t key, const account::account_info_t& info);
    // IPC 0x74 to every front end, backend and settings connection of the
    // desktop session, after its cache was written.
    void notify_account_changed(uint32_t desktop_session);
    [[nodiscard]] bool get_account_info(uint32_t key, account::account_info_t& info);
    // The notifications component while the main fiber runs, else null.
    telemetry::notifications_t* notifications() const { return notifications_; }

    // The clients local processes watch, shared by every connection: one
    // entry per (client ID, wake flag) with its use count and the options
    // of its first request (service/hub/watch_list.cpp).
    struct watch_entry_t {
        uint32_t client_id = 0;
        uint32_t wake = 0;
        int32_t uses = 0;
        base::shared_buffer_t options;
    };
    const std::vector<watch_entry_t>& watch_list() const { return watch_list_; }
    void watch_client(uint32_t client_id, uint32_t wake, const base::shared_buffer_t& options);
    void unwatch_client(uint32_t client_id, uint32_t wake);
    // A connection's poller: every watched client looked up through the
    // relay, IPC 0x1c for each found, wake watches served, pass after
    // pass until the fiber is told to quit.
    void watch_poller(const base::ref_ptr_t<ipc::ipc_socket_t>& socket);
    // The body of the child fiber of IPC 0x21: registers (or removes) this
    // client in the namespace and answers IPC 0x22.
    void register_namespace(const base::string_t& name, ipc::ipc_socket_t& socket);
    // IPC 0x1b of a connection: watch changes or a look-up, then its poller
    // started or stopped as the list needs.
    void on_watch_request(const ipc_pkt_1b_t& request, connection_state_t& state,
                          ipc::ipc_socket_t& socket);
    // A look-up on its way: its relay request id and the address asked
    // for, which the answer (send_lookup_answer) takes back.
    void expect_lookup_answer(uint32_t request_id, const vexnet::address_t& address);
    size_t pending_lookup_count() const { return pending_lookups_.size(); }
    // A relay request of a local process waiting for its answer, by
    // request id, with the IPC type of the request (0x31 or 0x33).
    void expect_relay_answer(uint32_t request_id, uint8_t ipc_type);
    size_t pending_relay_request_count() const { return pending_relay_requests_.size(); }
    // A relay request of a local process or its answer, or a relay
    // notification for it (service/hub/relay_requests.cpp); false when `m` is
    // none of those.
    [[nodiscard]] bool on_relay_message(const fiber::msg_ref_t& m, connection_state_t& state,
                                        ipc::ipc_socket_t& socket);
    // Address-book requests of local processes waiting for the server's
    // answer (service/hub/roster_requests.cpp): the request's kind, the query
    // of a kind-5 request (answers do not carry it), and the entries a
    // kind-14 request had rejected locally.
    // An address-book request sent under `request_id`; a second entry for
    // the same id is not made.
    void expect_roster_answer(uint32_t request_id, uint32_t kind,
                              std::shared_ptr<const roster_pending_detail_t> detail);
    size_t pending_roster_request_count() const { return pending_roster_requests_.size(); }
    // An address-book request (IPC 0x1f) of a local process, the server's
    // answer to one, or the time-out of a batch; false when `m` is none.
    [[nodiscard]] bool on_roster_message(const fiber::msg_ref_t& m, connection_state_t& state,
                                         ipc::ipc_socket_t& socket);
    // The batch of address-book operations waiting for answers (one at a
    // time: `batch` replaces what waits).
    void replace_roster_batch(std::shared_ptr<roster_batch_state_t> batch);
    void start_roster_batch(vexnet::relay_conn_t& relay,
                            const abook::roster_ipc_request_t& request);
    // An answer to one of the batch's requests: marks its entry, and once
    // every entry is done stops `timeout` and sends the batch's result.
    // False when no entry was sent under the answer's request id.
    [[nodiscard]] bool on_roster_batch_response(const abook::roster_server_response_t& answer,
                                                ipc::ipc_socket_t& socket, fiber::timer_t* timeout);
    // The batch's result (IPC 0x20, kind 24) as it stands; the batch is
    // emptied.
    void send_roster_batch(ipc::ipc_socket_t& socket);
    // The relay's answer to a look-up as IPC 0x1c, with the address its
    // pending entry names (empty when none waits for it).
    void send_lookup_answer(const vexnet::relay_pkt_07_t& answer, ipc::ipc_socket_t& socket);

    // Drops what a stopped process left: its items (0x66 {0, 1, items} to
    // the first backend connection) and its pending backend requests.
    void clean_up_process(const base::process_handle_t& handle);

    // The wol auto-add setting changed to `value` (1 pushes discovery's
    // peer list to Wake-on-LAN when both exist).
    void on_wol_auto_add(uint32_t value);
    // qx.wol.auto_add read again over all layers: a value that is not a
    // number logs a warning and throws base::strconv_exception_t to the
    // store's notifier.
    void reload_wol_auto_add();
    uint32_t wol_auto_add() const { return wol_auto_add_; }
    discovery::discovery_t* discovery() const { return discovery_; }
    discovery::wol_service_t* wol_service() const { return wol_; }
    // The session invitations while the main fiber runs, else null.
    collab::invitation_service_t* invitation_service() const { return invitations_; }
    // Set by the main fiber; tests take the component away with null.
    void set_invitation_service(collab::invitation_service_t* s) { invitations_ = s; }
    // Desktop sessions whose front ends asked for discovery's updates
    // (the hand-off rows add them, the main loop's rows serve them).
    void want_discovery_updates(uint32_t desktop_session);
    const std::set<uint32_t>& discovery_sessions() const { return discovery_sessions_; }
    // The identity records local processes announce (IPC 0x25), by key; a
    // new record replaces the key's old one.
    void keep_record(uint32_t key, const prot::packet_ref_t& record);
    const std::map<uint32_t, prot::packet_ref_t>& keyed_records() const { return keyed_records_; }

private:
    // The main relay connection's file service, or the options' seam.
    std::unique_ptr<vexnet::chunk_transport_t> transfer() override;
    void main_fiber_body();
    bool start_up();
    void serve();
    void shut_down();
    // The members bound to the scheduler (acceptors, network side,
    // launcher, watches, namespace, main-fiber components), closed and
    // dropped; on the scheduler's thread while the scheduler exists.
    void release_scheduler_bound();
    void on_accept();
    void on_process_start(const base::process_handle_t& handle);
    void on_process_stop(const base::process_handle_t& handle);
    // Whether the idle rule lets the local service go on.
    bool keeps_alive();
    void read_signals();

    struct pending_lookup_t {
        uint32_t request_id = 0;
        vexnet::address_t address;
    };
    struct pending_roster_t {
        uint32_t request_id = 0;
        uint32_t kind = 0;
        std::shared_ptr<const roster_pending_detail_t> detail;
    };

    service_options_t options_;
    base::logger_t logger_;
    // The data of the relay, look-up and address-book rows
    // (service/hub/watch_list.cpp, relay_requests.cpp, roster_requests.cpp):
    // only their handlers change it.
    std::vector<watch_entry_t> watch_list_;
    std::vector<pending_lookup_t> pending_lookups_;
    std::map<uint32_t, uint8_t> pending_relay_requests_;
    std::vector<pending_roster_t> pending_roster_requests_;
    std::shared_ptr<roster_batch_state_t> roster_batch_;
    std::set<uint32_t> discovery_sessions_;
    std::map<uint32_t, prot::packet_ref_t> keyed_records_;
    base::process_handle_t process_identity_;
    std::unique_ptr<fiber::scheduler_t> scheduler_;
    base::locked_ref_ptr_t<fiber::fiber_t> main_fiber_;
    std::unique_ptr<ipc::ipc_namespace_t> space_;
    std::unique_ptr<launcher_t> launcher_;
    std::unique_ptr<admin_unlock_t> admin_unlock_;
    std::unique_ptr<network_side_t> network_;
    base::ref_ptr_t<ipc::ipc_stream_t> ipc_acceptor_;
    std::unique_ptr<relay_request_router_t> router_;
    ipc_connection_hook_t connection_hook_{*this};
    std::unique_ptr<telemetry::telemetry_service_t> telemetry_;
    std::unique_ptr<telemetry::client_event_sender_t> client_events_;
    std::unique_ptr<quiver::vexnet_service_host_t> rpc_service_;
    discovery::discovery_t* discovery_ = nullptr;
    telemetry::notifications_t* notifications_ = nullptr;
    discovery::wol_service_t* wol_ = nullptr;
    collab::invitation_service_t* invitations_ = nullptr;
    uint32_t wol_auto_add_ = 1;
    bool discovery_enabled_ = true;
    uint32_t last_activity_ms_ = 0;
    bool failed_ = false;
    bool restart_pending_ = false;
    bool stop_signalled_ = false;
    bool watching_signals_ = false;
    bool autostart_written_ = false;
    struct signal_handle_t;
    std::unique_ptr<signal_handle_t> signals_;
    // The host's connectivity as NetworkManager reports it: every value
    // goes to the main fiber (connectivity_changed). Built and started by
    // the main fiber, stopped when it ends.
    struct connectivity_watch_t;
    std::unique_ptr<connectivity_watch_t> connectivity_;
    struct main_state_t;
    std::unique_ptr<main_state_t> state_;
    std::unique_ptr<base::config_watcher_t> wol_watcher_;
    std::unique_ptr<desktop_accounts_t> desktop_accounts_;
    std::unique_ptr<account::account_relay_client_t> account_client_;
    std::map<uint32_t, std::unique_ptr<account_adapter_t>> account_adapters_;
};

}  // namespace service
