#include "service/hub/service.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "account/account_relay_client.h"
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/system/session_provider.h"
#include "base/system/version.h"
#include "base/threads/reactor.h"
#include "base/time/clock.h"
#include "collab/installation_id.h"
#include "collab/invitation_service.h"
#include "discovery/engine.h"
#include "discovery/wol/wol_service.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "quiver/app_module.h"
#include "quiver/fiber_runtime.h"
#include "quiver/scope.h"
#include "quiver/vexnet/vexnet_service_host.h"
#include "service/admission/access_list.h"
#include "service/admission/two_factor.h"
#include "service/handoff/device_identity.h"
#include "service/handoff/main_rows.h"
#include "service/hub/account_adapter.h"
#include "service/hub/config_flag.h"
#include "service/hub/desktop_accounts.h"
#include "service/hub/hub_packets.h"
#include "service/hub/hub_wrappers.h"
#include "service/hub/internal/admin_unlock.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/hub/request_router.h"
#include "service/hub/service_msgs.h"
#include "service/platform/trace_files.h"
#include "spine/spine.h"
#include "telemetry/client_events.h"
#include "telemetry/components.h"
#include "telemetry/config/vxcl_service.h"
#include "telemetry/spine/cache_service.h"
#include "telemetry/spine/notification_service.h"
#include "telemetry/spine/notifications.h"
#include "telemetry/spine/user_data_notification.h"
#include "telemetry/telemetry_service.h"
#include "telemetry/update/updater.h"
#include "vexnet/any_socket.h"
#include "vexnet/chunk_download.h"
#include "vexnet/config_overlay.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/network_monitor.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_reports.h"
#include "vexnet/relay_services.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace service {

network_side_t::~network_side_t() = default;

session_entry_t::~session_entry_t() = default;

launcher_t::~launcher_t() = default;

static_assert(
    std::is_same_v<decltype(service_options_t::row_check), ipc::ipc_namespace_t::row_check_t>);

bool process_identity_t::operator==(const process_identity_t& o) const {
    return label == o.label && handle.pid == o.handle.pid && handle.tag == o.handle.tag &&
           kind == o.kind && session == o.session;
}

void service_t::want_discovery_updates(uint32_t desktop_session) {
    discovery_sessions_.insert(desktop_session);
}

void service_t::keep_record(uint32_t key, const prot::packet_ref_t& record) {
    keyed_records_[key] = record;
}

struct service_t::signal_handle_t {
    explicit signal_handle_t(int fd) : handler(fd) {}
    base::reactor_handler_t handler;
};

// What the main fiber keeps on its stack for its whole life.
struct service_t::main_state_t {
    std::unique_ptr<quiver::run_object_t> registration;
    std::unique_ptr<telemetry::cache_service_component_t> cache;
    std::unique_ptr<telemetry::notifications_t> notifications;
    std::unique_ptr<telemetry::notification_client_t> notification_client;
    // What sends the relay's user data through the global hub.
    std::unique_ptr<telemetry::user_data_notifier_t> user_data;
    std::unique_ptr<device_identity_publisher_t> device_identity;
    std::unique_ptr<fiber::timer_t> idle_timer;
    std::unique_ptr<telemetry::update_host_t> update_host;
    std::unique_ptr<telemetry::updater_t> updater;
    std::unique_ptr<discovery::discovery_t> discovery;
    std::unique_ptr<discovery::relay_conn_wol_t> wol_relay;
    std::unique_ptr<discovery::wol_service_t> wol;
    std::unique_ptr<telemetry::vxcl_service_t> remote_config;
    std::unique_ptr<collab::invitation_service_t> invitations;
    base::string_t agent;
};

namespace {

uint32_t now_ms() { return uint32_t(base::monotonic_ms()); }

// What the updater reads of the service to stay out of its way.
class update_host_of_t : public telemetry::update_host_t {
public:
    explicit update_host_of_t(const service_t& service) : service_(service) {}
    uint32_t last_activity_ms() const override { return service_.last_activity_ms(); }
    uint32_t session_count() const override { return service_.session_count(); }

private:
    const service_t& service_;
};

// The kinds whose live process of the active desktop session keeps a
// local service running. The tray counts: while it runs, the installation
// stays reachable for incoming sessions (its menu's quit stops the
// service). The global settings window does not.
bool keeps_service_alive(uint32_t kind) {
    switch (ipc::process_kind_t(kind)) {
    case ipc::process_kind_t::backend:
    case ipc::process_kind_t::frontend:
    case ipc::process_kind_t::control:
    case ipc::process_kind_t::settings:
    case ipc::process_kind_t::message_system:
    case ipc::process_kind_t::hub: return true;
    default: return false;
    }
}

bool session_matches(uint32_t wanted, uint32_t entry) {
    return wanted == any_desktop_session || wanted == entry;
}

// The main relay connection is up: discovery gets the network's key and
// the remote configuration is fetched again. False when the fiber was
// told to quit while it waited for the key: the quit went to the request,
// so the caller ends its loop as a quit would.
bool on_relay_connected(vexnet::relay_conn_t& relay, discovery::discovery_t* discovery,
                        telemetry::vxcl_service_t* remote_config) {
    base::logger_t log("service");
    if (discovery) {
        base::shared_buffer_t key;
        const result_t r = relay.request_value("discovery.key", key);
        if (r == result_quit)
            return false;
        if (r.succeeded()) {
            if (key.size() == 0)
                log.error("the relay's discovery key is empty");
            log.info("discovery key from the relay (%u bytes)", key.size());
            discovery->set_key(
                base::string_t::from_bytes(reinterpret_cast<const char*>(key.data()), key.size()));
        } else {
            log.warning("the relay gave no discovery key: %s", r.to_name().c_str());
        }
    }
    if (remote_config)
        remote_config->request_update();
    return true;
}

bool is_connect_of(const fiber::msg_ref_t& m, vexnet::relay_conn_t* relay) {
    auto* up = fiber::msg_as<vexnet::conn::connect_msg_t>(m);
    return up && relay && up->connection() == static_cast<vexnet::client_conn_t*>(relay);
}

}  // namespace

// Watches qx.wol.auto_add for the service.
class wol_auto_add_watcher_t final : public base::config_watcher_t {
public:
    explicit wol_auto_add_watcher_t(service_t& service) : service_(service) {}
    void on_key_changed(const base::string_t&, int32_t) override { service_.reload_wol_auto_add(); }

private:
    service_t& service_;
};

service_t::service_t(service_options_t options)
    : options_(std::move(options)),
      logger_("service"),
      telemetry_(std::make_unique<telemetry::telemetry_service_t>()),
      rpc_service_(std::make_unique<quiver::vexnet_service_host_t>()) {
    process_identity_ = base::process_handle_from_pid(getpid());
    if (options_.store) {
        base::string_t text;
        bool on = true;
        if (options_.store->get_from(base::config_store_t::all_layers, "qx.features.discovery",
                                     text, nullptr, nullptr) &&
            base::string_to_bool(text, on))
            discovery_enabled_ = on;
        uint32_t value = 1;
        if (options_.store->get_from(base::config_store_t::all_layers, "qx.wol.auto_add", text,
                                     nullptr, nullptr) &&
            base::string_to_u32(text, value))
            wol_auto_add_ = value;
        wol_watcher_ = std::make_unique<wol_auto_add_watcher_t>(*this);
        if (!options_.store->watch_keys("qx.wol.auto_add", wol_watcher_.get()))
            wol_watcher_.reset();
    }
    last_activity_ms_ = now_ms();
}

service_t::~service_t() {
    if (wol_watcher_)
        options_.store->unwatch_keys(wol_watcher_.get());
}

admin_unlock_t& service_t::admin_unlock() {
    if (!admin_unlock_) {
        std::shared_ptr<admin_authority_t> authority = options_.admin_authority;
        if (!authority && options_.is_system)
            authority = std::make_shared<polkit_authority_t>(options_.program);
        admin_unlock_ = std::make_unique<admin_unlock_t>(std::move(authority));
    }
    return *admin_unlock_;
}

void service_t::reload_wol_auto_add() {
    base::string_t text;
    if (!options_.store || !options_.store->get_from(base::config_store_t::all_layers,
                                                     "qx.wol.auto_add", text, nullptr, nullptr))
        logger_.explode("qx.wol.auto_add cannot be read");
    uint32_t value = 0;
    if (!base::string_to_u32(text, value)) {
        logger_.warning("qx.wol.auto_add is not a number: \"%s\"", text.c_str());
        throw base::strconv_exception_t(text, "uint32_t");
    }
    on_wol_auto_add(value);
}

int service_t::run() {
    // A hang-up from a closing terminal changes nothing.
    signal(SIGHUP, SIG_IGN);
    quiver::set_scope(options_.is_system ? quiver::scope_global : quiver::scope_local);
    spine::spine_module_register();
    if (options_.is_system && options_.autostart)
        autostart_written_ = options_.autostart(true);
    if (options_.store)
        migrate_two_factor_key(*options_.store);
    scheduler_ = std::make_unique<fiber::scheduler_t>();
    main_fiber_.assign(fiber::spawn(
                           *scheduler_, [this] { main_fiber_body(); }, "")
                           .load()
                           .get());
    const int code = scheduler_->run();
    if (state_) {
        // The shut-down was cut short (a fiber did not end on the quit):
        // what it did not release still refers to the scheduler.
        logger_.warning("the shut-down was cut short: releasing what is left");
        release_scheduler_bound();
        state_.reset();
    }
    main_fiber_.reset();
    scheduler_.reset();
    if (autostart_written_)
        options_.autostart(false);
    autostart_written_ = false;
    logger_.info("the service stops with code %d", code);
    return code;
}

void service_t::on_signal(int signal) {
    if (signal != SIGTERM && signal != SIGINT) {
        logger_.debug("signal %d ignored", signal);
        return;
    }
    if (stop_signalled_ || (scheduler_ && scheduler_->quit_code() != 0)) {
        logger_.warning("stop signal %d again: the service is stopping already", signal);
        return;
    }
    stop_signalled_ = true;
    logger_.debug("stop signal %d", signal);
    if (fiber::fiber_ref_t f = main_fiber_.load())
        fiber::post(f.get(), fiber::msg_ref_t(new flush_telemetry_msg_t));
    if (scheduler_)
        scheduler_->request_quit(1);
}

void service_t::read_signals() {
    signalfd_siginfo info;
    while (read(signals_->handler.fd(), &info, sizeof(info)) == ssize_t(sizeof(info))) {
        logger_.info("signal %u from process %u", info.ssi_signo, info.ssi_pid);
        on_signal(int(info.ssi_signo));
    }
}

struct service_t::connectivity_watch_t final : vexnet::connectivity_listener_t {
    connectivity_watch_t(service_t& owner, const base::string_t& bus)
        : service(owner), monitor(this, bus) {}
    void on_connectivity(int32_t value) override { service.connectivity_changed(value); }
    service_t& service;
    vexnet::network_monitor_t monitor;  // last: its thread calls the above
};

void service_t::connectivity_changed(int32_t state) {
    if (fiber::fiber_ref_t f = main_fiber_.load())
        fiber::post(f.get(), fiber::msg_ref_t(new connectivity_changed_msg_t(state)));
}

void service_t::settings_changed(int32_t layer) {
    logger_.debug("configuration layer %d changed", layer);
    // The writer may be on any thread; the connections belong to the main
    // fiber's scheduler.
    if (fiber::fiber_ref_t f = main_fiber_.load())
        fiber::post(f.get(), fiber::msg_ref_t(new local_settings_msg_t(layer)));
}

void service_t::on_state_changed(telemetry::download_job_t& job) {
    if (job.requester_kind() == int32_t(ipc::process_kind_t::frontend)) {
        if (!options_.make_download_packet) {
            logger_.debug("download state %u: no packet to tell the front ends", job.state());
            return;
        }
        (void)post_to_all_connections(uint32_t(ipc::process_kind_t::frontend),
                                      uint32_t(job.requester_session()),
                                      options_.make_download_packet(job));
    } else if (job.requester_kind() == int32_t(ipc::process_kind_t::service)) {
        if (job.state() == telemetry::download_job_t::state_complete ||
            job.state() == telemetry::download_job_t::state_failed)
            logger_.debug(
                "the service's download %s",
                job.state() == telemetry::download_job_t::state_complete ? "finished" : "failed");
    } else {
        logger_.debug("download of a process of kind %d: state %u", job.requester_kind(),
                      job.state());
    }
}

void service_t::on_info_received(telemetry::download_job_t& job) { on_state_changed(job); }

prot::packet_ref_t download_packet(const telemetry::download_job_t& job) {
    auto* p = new ipc_pkt_3e_t;
    prot::packet_ref_t ref(p);
    p->file_name = job.file_name();
    p->folder = job.folder();
    p->number = job.size();
    p->state = job.state();
    p->progress = uint32_t(std::clamp<int32_t>(job.progress(), 0, 100));
    return ref;
}

std::unique_ptr<vexnet::chunk_transport_t> service_t::transfer() {
    if (options_.download_transfer)
        return options_.download_transfer();
    return vexnet::make_relay_transport(network_ ? network_->relay_conn() : nullptr);
}

telemetry::download_job_t* service_t::start_download(const base::string_t& file_name,
                                                     const base::string_t& folder,
                                                     int32_t requester_session,
                                                     int32_t requester_kind,
                                                     telemetry::download_job_listener_t* listener,
                                                     const base::peer_credential_t* folder_owner) {
    telemetry::download_job_t* job = nullptr;
    for (const auto& j : download_jobs)
        if (j->matches(file_name, folder))
            job = j.get();
    if (job && job->is_downloading()) {
        logger_.warning("%s is being downloaded already", file_name.c_str());
        return job;
    }
    if (!job) {
        download_jobs.push_back(std::make_unique<telemetry::download_job_t>(
            static_cast<telemetry::download_owner_t*>(this), listener ? listener : this));
        job = download_jobs.back().get();
    }
    if (folder_owner)
        job->set_folder_owner(folder_owner->uid, folder_owner->gid);
    job->start(file_name, folder, requester_session, requester_kind);
    return job;
}

int32_t service_t::start_backend_process(uint32_t desktop_session,
                                         const backend_start_request_t& request) {
    if (!launcher_)
        return 0;
    logger_.info("backend start for desktop session %u", desktop_session);
    return launcher_->start_backend(request);
}

void service_t::mark_restart_pending() {
    logger_.info("a restart is pending");
    restart_pending_ = true;
}

void service_t::unblock_input() {
    logger_.info("unblocking %u input devices", uint32_t(blocked_input_devices.size()));
    if (launcher_)
        (void)launcher_->start_unblock_input(blocked_input_devices);
    blocked_input_devices.clear();
}

uint32_t service_t::count_sessions(uint32_t mask, uint32_t kind) const {
    uint32_t n = 0;
    for (const auto& s : sessions)
        if ((s->flags & mask) == mask && s->kind == kind)
            ++n;
    return n;
}

session_entry_t* service_t::find_session(uint32_t fiber_id) const {
    for (const auto& s : sessions)
        if (s->session_fiber() && fiber::id(s->session_fiber()) == fiber_id)
            return s.get();
    return nullptr;
}

void service_t::add_connection(fiber::fiber_t* fiber, const process_identity_t& identity,
                               const base::peer_credential_t& credential) {
    connections.push_back({fiber::fiber_ref_t(fiber), identity, credential});
}

void service_t::remove_connection(fiber::fiber_t* fiber) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->fiber.get() == fiber) {
            connections.erase(it);
            return;
        }
    }
}

bool service_t::post_to_connections(uint32_t kind, uint32_t session,
                                    const prot::packet_ref_t& packet, bool all) {
    bool posted = false;
    for (const connection_t& c : connections) {
        if (c.identity.kind != kind || !session_matches(session, c.identity.session))
            continue;
        fiber::post(c.fiber.get(), fiber::msg_ref_t(new send_packet_msg_t(packet.get())));
        posted = true;
        if (!all)
            break;
    }
    return posted;
}

bool service_t::post_to_all_connections(uint32_t kind, uint32_t session,
                                        const prot::packet_ref_t& packet) {
    return post_to_connections(kind, session, packet, true);
}

bool service_t::post_to_process(const process_identity_t& identity,
                                const prot::packet_ref_t& packet) {
    for (const connection_t& c : connections) {
        if (c.identity == identity) {
            fiber::post(c.fiber.get(), fiber::msg_ref_t(new send_packet_msg_t(packet.get())));
            return true;
        }
    }
    return false;
}

bool service_t::forward_to_connection(uint32_t kind, uint32_t session, uint32_t value,
                                      const prot::packet_ref_t& packet) {
    for (const connection_t& c : connections) {
        // The desktop session must be equal: 0xffffff names no wildcard
        // here.
        if (c.identity.kind == kind && c.identity.session == session) {
            fiber::post(c.fiber.get(), fiber::msg_ref_t(new forward_packet_msg_t(
                                           value, packet.get(), int32_t(kind))));
            return true;
        }
    }
    return false;
}

void service_t::post_to_every_connection(const std::function<fiber::msg_ref_t()>& make) {
    for (const connection_t& c : connections)
        if (fiber::msg_ref_t m = make())
            fiber::post(c.fiber.get(), m);
}

void service_t::broadcast_settings_update(int32_t layer, const fiber::fiber_t* excluded) {
    for (const connection_t& c : connections)
        if (c.fiber.get() != excluded)
            fiber::post(c.fiber.get(), fiber::msg_ref_t(new settings_update_msg_t(layer)));
    if (fiber::fiber_ref_t f = main_fiber_.load())
        fiber::post(f.get(), fiber::msg_ref_t(new settings_update_msg_t(layer)));
}

void service_t::notify_session_ended(const session_entry_t& session) {
    const uint32_t id = session.session_fiber() ? fiber::id(session.session_fiber()) : 0;
    prot::packet_ref_t p(new ipc::svc_session_notice_pkt_t(
        ipc::svc_session_notice_pkt_t::kind_session_ended, session.desktop_session, id));
    (void)post_to_connections(uint32_t(ipc::process_kind_t::control), session.desktop_session, p,
                              false);
}

void service_t::clean_up_process(const base::process_handle_t& handle) {
    for (auto it = backend_items_by_process.begin(); it != backend_items_by_process.end(); ++it) {
        if (it->owner.handle.pid != handle.pid || it->owner.handle.tag != handle.tag)
            continue;
        for (uint64_t item : it->items)
            backend_broadcast_items.erase(item);
        prot::packet_ref_t p(new ipc::svc_id_list_pkt_t(0, 1, it->items));
        (void)post_to_connections(uint32_t(ipc::process_kind_t::backend), any_desktop_session, p,
                                  false);
        backend_items_by_process.erase(it);
        break;
    }
    std::erase_if(pending_backend_requests, [&](const pending_request_t& r) {
        return r.requester.handle.pid == handle.pid && r.requester.handle.tag == handle.tag;
    });
}

void service_t::on_wol_auto_add(uint32_t value) {
    wol_auto_add_ = value;
    if (value != 1 || !wol_ || !discovery_)
        return;
    wol_->forward(fiber::msg_ref_t(new discovery::list_updated_msg_t(discovery_->peers())));
}

void service_t::main_fiber_body() {
    // The framework's app module (the server-time interface and its value
    // classes): calls of other processes into the service find its
    // factories from the first fiber on.
    app::register_module();
    // Without a bus it retries quietly; the service serves on either way.
    connectivity_ = std::make_unique<connectivity_watch_t>(*this, options_.network_bus);
    if (!connectivity_->monitor.start())
        logger_.warning("the connectivity monitor does not run");
    state_ = std::make_unique<main_state_t>();
    const bool served = start_up();
    if (served)
        serve();
    shut_down();
    state_.reset();
    connectivity_.reset();  // joins the monitor's thread
}

bool service_t::start_up() {
    main_state_t& st = *state_;
    st.registration = quiver::run_object(quiver::apartment_fiber);
    if (options_.signal_fd >= 0) {
        signals_ = std::make_unique<signal_handle_t>(options_.signal_fd);
        scheduler_->watch_fd(
            &signals_->handler, 1, [this](uint32_t) { read_signals(); }, "stop signals");
        watching_signals_ = true;
    }
    const char* scope = options_.is_system ? "global" : "local";
    logger_.info("opening the %s IPC namespace %s", scope, options_.prefix.c_str());
    space_ = std::make_unique<ipc::ipc_namespace_t>(true);
    if (options_.row_check)
        space_->set_row_check(options_.row_check);
    if (!space_->open(options_.prefix, options_.is_system)) {
        logger_.error("the %s IPC namespace %s cannot be opened", scope, options_.prefix.c_str());
        fprintf(stderr, "quenlix: the %s IPC namespace %s cannot be opened (see the trace)\n",
                scope, options_.prefix.c_str());
        failed_ = true;
        return false;
    }
    if (space_->has_process(ipc::process_kind_t::service, ipc::any_session)) {
        const base::string_t holder = space_->describe_process_text(
            space_->find_process(ipc::process_kind_t::service, ipc::any_session));
        logger_.error("a service runs already: %s", holder.c_str());
        fprintf(stderr, "quenlix: a service runs already in this namespace: %s\n", holder.c_str());
        failed_ = true;
        return false;
    }
    logger_.info("registering as the service");
    if (!space_->register_self(ipc::process_kind_t::service, process_identity_)) {
        failed_ = true;
        return false;
    }
    st.cache = std::make_unique<telemetry::cache_service_component_t>(
        options_.is_system,
        telemetry::cache_folders_t{options_.data_folder, options_.global_folder});
    st.cache->start();
    st.notifications = std::make_unique<telemetry::notifications_t>();
    st.notifications->start();
    notifications_ = st.notifications.get();
    st.notification_client = std::make_unique<telemetry::notification_client_t>();
    st.notification_client->start();
    st.device_identity = std::make_unique<device_identity_publisher_t>(
        options_.store, options_.custom_client_id, base::program_version());
    st.device_identity->start();
    logger_.info("watching the processes of the installation");
    space_->watch();
    if (!options_.is_system && space_->is_alone()) {
        logger_.info("no other process of the installation runs: the local service ends");
        // Whoever started it by hand must learn why it ended at once.
        fprintf(stderr,
                "quenlix: the local service ends: no other process of the installation runs in "
                "namespace \"%s\"; start a front end, a tray or quenlix-keepalive first and "
                "wait until it has registered\n",
                options_.prefix.c_str());
        return false;
    }
    if (options_.make_launcher)
        launcher_ = options_.make_launcher(*space_);
    const base::version_t& v = base::program_version();
    st.agent = base::string_t::format("quenlix/%u.%u.%u%s/linux", v.major, v.minor, v.patch,
                                      v.suffix ? v.suffix : "");
    logger_.info("launcher ready; agent %s", st.agent.c_str());

    // The connection manager with its TCP acceptor and the virtual-socket
    // acceptor belong to the network side; without one the service serves
    // local processes only.
    if (options_.make_network)
        network_ = options_.make_network();
    else if (options_.store)
        network_ = make_manager_network(*options_.store, options_.custom_client_id, st.agent);
    if (network_ && !network_->start(*this)) {
        logger_.error("the network side did not start; the service serves local processes only");
        network_.reset();
    }
    logger_.info("network side %s", network_ ? "started" : "absent");
    try {
        ipc_acceptor_ = ipc::ipc_stream_ref_t(new ipc::ipc_stream_t(vexnet::framing_raw));
        ipc_acceptor_->listen(*space_, process_identity_);
    } catch (const vexnet::socket_exception_t& e) {
        logger_.error("the service cannot listen: %s", e.what());
        fprintf(stderr, "quenlix: the service cannot listen: %s\n", e.what());
        failed_ = true;
        return false;
    }
    logger_.info("acceptors ready");
    on_acceptors_ready();
    st.idle_timer = std::make_unique<fiber::timer_t>();
    vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr;
    st.update_host = std::make_unique<update_host_of_t>(*this);
    st.updater = std::make_unique<telemetry::updater_t>(
        st.update_host.get(),
        options_.update_source ? options_.update_source()
                               : telemetry::make_relay_update_source(relay),
        options_.store, options_.updater_seams);
    if (options_.enable_updater)
        st.updater->enable();
    const base::string_t installation =
        collab::ensure_installation_id(options_.store, options_.global_folder);
    logger_.info("installation %s", installation.empty() ? "without an ID" : "ID stored");
    st.user_data = std::make_unique<telemetry::user_data_notifier_t>(relay);
    st.user_data->start();
    if (relay) {
        // The device identity started before the network side: it takes
        // the relay connection and the ID now.
        st.device_identity->attach(relay, installation);
        relay->subscribe(fiber::current());
    }
    if (discovery_enabled_) {
        // A store without discovery's keys (one made for a narrow purpose)
        // gets an engine that never starts instead of a fatal read.
        base::string_t probe;
        base::config_store_t* settings =
            options_.store &&
                    options_.store->get_from(base::config_store_t::all_layers,
                                             "qx.discovery.enabled", probe, nullptr, nullptr)
                ? options_.store
                : nullptr;
        st.discovery = std::make_unique<discovery::discovery_t>(fiber::current(), settings);
        discovery_ = st.discovery.get();
        discovery_->set_identity(discovery::identity_t{});
    }
    if (relay)
        st.wol_relay = std::make_unique<discovery::relay_conn_wol_t>(*relay);
    st.wol = std::make_unique<discovery::wol_service_t>(st.wol_relay.get(), options_.store);
    wol_ = st.wol.get();
    telemetry_->start(relay, options_.store);
    router_ = std::make_unique<relay_request_router_t>(relay_answer_fn(relay), relay);
    account_client().subscribe();
    // The connection manager's messages go to its own fiber from its
    // construction on: nothing is left to bind to this one.
    st.invitations = std::make_unique<collab::invitation_service_t>(
        *router_, options_.store,
        [system = options_.is_system, store = options_.store](
            const base::string_t& text, uint32_t number, uint32_t kind, bool incoming) {
            // The same switch as the session lines of the file.
            if (store && !config_flag_or(*store, "qx.features.trace.connection", true))
                return;
            conn_trace_write(trace_location_t{system}, text, number, kind, incoming);
        });
    st.invitations->start();
    st.invitations->subscribe(fiber::current());
    invitations_ = st.invitations.get();
    // Requests of other clients and servers reach the router through the
    // main fiber.
    if (relay)
        relay->set_notification_receiver(fiber::current());
    // The signed client configuration lives in the store's overlay; a store
    // without one (tests) keeps none.
    st.remote_config = std::make_unique<telemetry::vxcl_service_t>(
        options_.store, dynamic_cast<vexnet::config_overlay_t*>(options_.store), relay);
    // Its configurations reach every connection through this fiber.
    if (options_.store &&
        config_flag_or(*options_.store, "qx.features.vexnet_config_layer", false)) {
        st.remote_config->start();
        st.remote_config->subscribe(fiber::current());
        telemetry::vxcl_service_t* vxcl = st.remote_config.get();
        // Without entries there is nothing to hand over: an installation
        // without an operator key greets its processes as before.
        if (!signed_configuration)
            signed_configuration = [vxcl] {
                base::ref_ptr_t<vexnet::relay_pkt_3d_t> held = vxcl->current();
                return held && !held->entries.empty() ? held : nullptr;
            };
    }
    quiver::start_remote();
    // Framework calls from other clients pass the same access list as
    // sessions.
    if (options_.store) {
        base::config_store_t* store = options_.store;
        rpc_service_->set_admission([store](uint32_t client_id, const base::string_t& alias) {
            try {
                return acl_allows_peer(*store, client_id, alias);
            } catch (const base::exception_t&) {
                return false;
            }
        });
    }
    rpc_service_->start(network_ ? network_->connection_mgr() : nullptr, options_.store,
                        network_ ? network_->vsock_acceptor() : nullptr);
    logger_.info("service %d serves in the %s namespace %s", process_identity_.pid, scope,
                 options_.prefix.c_str());
    if (options_.banner) {
        // Whoever started it from a terminal learns what runs and how to
        // end it.
        printf(
            "quenlix: the %s service (pid %d) is up in namespace \"%s\"; trace: %s; stop it "
            "with Ctrl+C or kill %d\n",
            options_.is_system ? "system" : "local", int(process_identity_.pid),
            options_.prefix.c_str(), base::log_sink_path().c_str(), int(process_identity_.pid));
        fflush(stdout);
    }
    return true;
}

void service_t::refresh_remote_config() {
    if (state_ && state_->remote_config)
        state_->remote_config->request_update();
}

void service_t::serve() {
    main_state_t& st = *state_;
    vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr;
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (is_connect_of(m, relay)) {
            if (!on_relay_connected(*relay, discovery_, st.remote_config.get()))
                break;
            // What wakes this machine goes to every relay session: the one
            // the component started beside was usually not online yet.
            if (wol_)
                wol_->on_relay_online();
        } else if (fiber::msg_as<flush_telemetry_msg_t>(m)) {
            telemetry_->logoff();
        } else if (auto* status = fiber::msg_as<account::status_changed_msg_t>(m)) {
            logger_.info("account server: status %d -> %d", status->previous, status->current);
        } else if (fiber::msg_as_from<ipc::accept_msg_t>(m, ipc_acceptor_.get())) {
            last_activity_ms_ = now_ms();
            logger_.info("a local process connects");
            ipc::ipc_stream_t* listener = ipc_acceptor_.get();
            fiber::spawn_child(
                *scheduler_, [this, listener] { on_connection(listener); }, "ipc_connection");
        } else if (network_ && network_->vsock_acceptor() &&
                   fiber::msg_as_from<vexnet::accept_msg_t>(m, network_->vsock_acceptor())) {
            last_activity_ms_ = now_ms();
            logger_.info("a peer opens a virtual socket");
            fiber::spawn_child(
                *scheduler_, [this] { on_session_request(); }, "vexnet_connection");
        } else if (auto* start = fiber::msg_as<ipc::process_start_msg_t>(m)) {
            on_process_start(start->handle);
        } else if (auto* stop = fiber::msg_as<ipc::process_stop_msg_t>(m)) {
            on_process_stop(stop->handle);
        } else if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, st.idle_timer.get())) {
            if (!keeps_alive()) {
                telemetry_->logoff();
                logger_.info(
                    "no process of the active desktop session needs the local service: "
                    "it stops");
                break;
            }
            logger_.info(
                "idle check: a session or a process of the active desktop session "
                "keeps the local service");
        } else if (auto* user = fiber::msg_as<vexnet::relay_ntf::user_data_msg_t>(m)) {
            logger_.info("main relay connection online: client %u", user->client_id);
        } else if (auto* update = fiber::msg_as<force_update_msg_t>(m)) {
            st.updater->force_update(uint32_t(update->argument), uint32_t(update->value));
        } else if (handle_admin_verdict(*this, m)) {
            // The machine's settings window: started when authorised.
        } else if (handle_update_row(*this, m)) {
            // Discovery, configuration and GUI packets: passed on.
        } else if (fiber::msg_as<vexnet::relay_ntf::wol_wake_msg_t>(m)) {
            if (wol_)
                wol_->forward(m);
        } else if (auto* conn = fiber::msg_as<connectivity_changed_msg_t>(m)) {
            logger_.info("connectivity %d", conn->state);
            if (discovery_)
                discovery_->set_connectivity(conn->state != 0);
        } else if (fiber::msg_as<reconnect_msg_t>(m)) {
            if (network_ && network_->connection_mgr())
                network_->connection_mgr()->reconnect();
        } else if (auto* local = fiber::msg_as<local_settings_msg_t>(m)) {
            // This process wrote it: the store here has it already.
            for (const connection_t& c : connections)
                fiber::post(c.fiber.get(),
                            fiber::msg_ref_t(new settings_update_msg_t(local->layer)));
        } else if (auto* settings = fiber::msg_as<settings_update_msg_t>(m)) {
            // Another process wrote the layer: read it again, so that the
            // watchers here see what changed.
            if (options_.store) {
                if (options_.store->reload_layer(settings->layer))
                    logger_.info("configuration layer %d read again", settings->layer);
                else
                    logger_.debug("configuration layer %d has no source to read again",
                                  settings->layer);
            }
        } else if (fiber::msg_as_from<vexnet::relay_ntf::relay_type_changed_msg_t>(m, relay)) {
            logger_.debug("relay type %u", relay->relay_type());
        } else if (auto* note = fiber::msg_as<vexnet::relay_ntf::client_notification_msg_t>(m)) {
            base::ref_ptr_t<vexnet::relay_pkt_3a_t> request = note->get();
            if (router_ && request)
                router_->deliver(request->request_id, uint32_t(request->origin),
                                 request->packet.data(), request->packet.size());
        } else if (auto* server = fiber::msg_as<vexnet::relay_ntf::server_notification_msg_t>(m)) {
            base::ref_ptr_t<vexnet::relay_pkt_2e_t> pushed = server->get();
            if (pushed && pushed->notification_kind == vexnet::relay_pkt_2e_t::kind_attached &&
                pushed->attached)
                logger_.warning("server notification around relay packet %u: nobody takes it",
                                pushed->attached->type_code());
        } else if (auto* request = fiber::msg_as<req_received_msg_t>(m)) {
            logger_.info("server request %u of a type no component serves", request->number);
        }
    }
    // A stop signal posts the log-off before the quit: record it even when
    // the quit overtook it.
    fiber::fiber_t* self = fiber::current();
    while (fiber::msg_ref_t m = fiber::poll(self, false))
        if (fiber::msg_as<flush_telemetry_msg_t>(m))
            telemetry_->logoff();
}

void service_t::on_process_start(const base::process_handle_t& handle) {
    last_activity_ms_ = now_ms();
    ipc::process_info_t info;
    const bool known = space_->describe_process_locked(handle, info);
    logger_.info("process %s started", info.text.c_str());
    if (known && info.kind == uint32_t(ipc::process_kind_t::frontend) && network_)
        network_->set_short_timeouts(true);
}

void service_t::on_process_stop(const base::process_handle_t& handle) {
    last_activity_ms_ = now_ms();
    logger_.info("process %d ended", handle.pid);
    if (network_ && !space_->has_process(ipc::process_kind_t::frontend, ipc::any_session))
        network_->set_short_timeouts(false);
    clean_up_process(handle);
    if (!options_.is_system) {
        logger_.info("idle check in %u ms", options_.idle_ms);
        state_->idle_timer->start(options_.idle_ms);
    }
}

bool service_t::keeps_alive() {
    // A running session is never cut by the idle rule, whichever desktop
    // session (or user) its processes belong to.
    if (!sessions.empty())
        return true;
    // Without an active desktop session the number is no_session, which
    // is "any desktop session": any live process counts.
    const uint32_t session = base::session_provider_get()->current_session();
    for (uint32_t kind = 1; kind <= 8; ++kind)
        if (keeps_service_alive(kind) && space_->has_process(ipc::process_kind_t(kind), session))
            return true;
    return false;
}

void service_t::shut_down() {
    main_state_t& st = *state_;
    // The adapters' fibers end before the relay connection goes.
    if (desktop_accounts_)
        for (auto& [key, adapter] : account_adapters_)
            if (desktop_accounts_->link(key)->handler() == adapter.get())
                desktop_accounts_->link(key)->set_handler(nullptr);
    account_adapters_.clear();
    if (account_client_)
        account_client_->unsubscribe();
    logger_.info("account client stopped");
    if (st.notification_client) {
        st.notification_client->stop();
        st.notification_client.reset();
    }
    if (st.device_identity)
        st.device_identity->stop();
    if (st.user_data)
        st.user_data->stop();
    notifications_ = nullptr;
    if (st.notifications)
        st.notifications->stop();
    if (st.cache)
        st.cache->stop();
    if (st.remote_config)
        st.remote_config->stop();
    logger_.info("components stopped");
    signed_configuration = nullptr;
    st.remote_config.reset();
    invitations_ = nullptr;
    if (st.invitations) {
        st.invitations->stop();
        st.invitations.reset();
    }
    rpc_service_->stop();
    router_.reset();
    wol_ = nullptr;
    st.wol.reset();
    st.wol_relay.reset();
    discovery_ = nullptr;
    st.discovery.reset();
    st.updater.reset();
    st.update_host.reset();
    if (network_ && network_->relay_conn()) {
        network_->relay_conn()->set_notification_receiver(nullptr);
        network_->relay_conn()->unsubscribe(fiber::current(), true);
    }
    st.idle_timer.reset();
    fiber::join_children(fiber::current());
    release_scheduler_bound();
    scheduler_->request_quit();
}

void service_t::release_scheduler_bound() {
    main_state_t& st = *state_;
    st.idle_timer.reset();
    if (ipc_acceptor_)
        ipc_acceptor_->close();
    ipc_acceptor_ = ipc::ipc_stream_ref_t();
    if (network_)
        network_->stop();
    network_.reset();
    launcher_.reset();
    if (desktop_accounts_)
        desktop_accounts_->clear_links();
    st.device_identity.reset();
    st.user_data.reset();
    telemetry::withdraw_notification_services();
    st.notifications.reset();
    st.cache.reset();
    if (watching_signals_)
        scheduler_->unwatch_fd(&signals_->handler);
    watching_signals_ = false;
    if (space_)
        space_->close();
    space_.reset();
    st.registration.reset();
}

}  // namespace service
