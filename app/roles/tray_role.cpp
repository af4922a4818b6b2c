#include "app/roles/tray_role.h"
#include "app/roles/role_usage.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/config/config.h"
#include "app/config/config_custom.h"
#include "app/config/config_store.h"
#include "app/config/paths.h"
#include "app/launcher.h"
#include "app/roles/gui_start.h"
#include "app/roles/roles.h"
#include "app/roles/tray_services.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "ipc/account_manager_packets.h"
#include "ipc/namespace.h"
#include "spine/host_services.h"
#include "telemetry/spine/cache_service.h"
#include "ui/executor.h"
#include "ui/gui_app.h"

namespace app {
namespace {

const base::logger_t& tray_role_logger() {
    static const base::logger_t log("tray_role");
    return log;
}

// The service command that stops the service (IPC 0x12 command 0).
constexpr uint8_t service_command_stop = 0;

// The user's cache service while the tray runs, keyed by the user's id
// (the key of the active desktop session when it is this user's); its
// requests for global items go on to the service's.
class per_user_cache_t {
public:
    explicit per_user_cache_t(uint32_t uid) : key_(int64_t(uid)) {
        quiver::iface_ptr_t<telemetry::cache_service_t> service(new telemetry::cache_service_t(
            spine::cache_per_user, false,
            telemetry::cache_folders_t{user_path(), global_config_path(base::string_t())}));
        if (service->folder().empty()) {
            tray_role_logger().error("no cache folder: the user's cache service is not registered");
            return;
        }
        registered_ = true;
        service_ = quiver::iface_ptr_t<spine::i_cache_service_t>(service.peek());
        (void)telemetry::register_cache_service(key_, service_);
        tray_role_logger().info("the user's cache service in %s", service->folder().c_str());
    }
    per_user_cache_t(const per_user_cache_t&) = delete;
    per_user_cache_t& operator=(const per_user_cache_t&) = delete;
    ~per_user_cache_t() {
        if (registered_)
            telemetry::unregister_cache_service(key_);
    }

    // On the host services' thread: registered there again, the service
    // goes into that runtime's object storages too, where the user's other
    // processes find it.
    spine::host_service_hooks_t hooks() {
        if (!registered_)
            return {};
        return spine::host_service_hooks_t{
            [this] {
                if (!telemetry::register_cache_service(key_, service_))
                    tray_role_logger().warning("the user's cache service is not shared");
            },
            [this] { telemetry::unregister_cache_service(key_); }};
    }

private:
    int64_t key_;
    quiver::iface_ptr_t<spine::i_cache_service_t> service_;
    bool registered_ = false;
};

}  // namespace

tray_app_t::tray_app_t(ui::gui_app_t& gui, const tray_app_options_t& options)
    : gui_(gui), options_(options), icon_(gui, this) {}

tray_app_t::~tray_app_t() {
    base::session_provider_get()->remove_listener(this);
    gui_.executor().cancel(this);
}

void tray_app_t::start() {
    if (started_)
        return;
    started_ = true;
    icon_.build(options_.custom_icon);
    base::session_provider_get()->add_listener(this);
    refresh_visibility();
    if (options_.start)
        options_.start();
}

int tray_app_t::run() {
    start();
    ui::gui_run_main_loop();
    return 0;
}

void tray_app_t::refresh_visibility() {
    // Another user's session on the screen: that user has a tray of its
    // own, and this one's menu must not show there.
    const bool active = base::active_session_uid() == int64_t(options_.uid);
    shown_ = active && !quitting_;
    if (shown_)
        icon_.show();
    else
        icon_.hide();
}

void tray_app_t::on_session_changed() {
    if (gui_.executor().is_gui_thread()) {
        refresh_visibility();
        return;
    }
    (void)gui_.executor().post([this] { refresh_visibility(); }, this);
}

void tray_app_t::on_new_session() {
    if (quitting_)
        return;
    if (!options_.launch_frontend || !options_.launch_frontend())
        tray_role_logger().warning("the front end could not be started");
}

void tray_app_t::on_quit() {
    if (quitting_)
        return;
    quitting_ = true;
    tray_role_logger().info("quit: the local service is asked to stop");
    refresh_visibility();
    if (!options_.send || !options_.send(ipc::ipc_pkt_12_t(service_command_stop, 0, 0)))
        tray_role_logger().warning("the service was not told to stop");
    ui::gui_quit_main_loop();
}

int run_tray_role(role_context_t& ctx) {
    if (!ui::gui_open_display()) {
        tray_role_logger().error("no display for the tray icon");
        fprintf(stderr, "quenlix: --tray needs a display.\n");
        return 1;
    }
    const uint32_t uid = uint32_t(getuid());
    ipc::ipc_namespace_t own_space;
    ipc::ipc_namespace_t& space = ctx.space ? *ctx.space : own_space;
    config_paths_t paths;
    paths.user_conf = user_path("user.conf");
    paths.system_conf = global_config_path("system.conf");
    std::unique_ptr<config_t> config;
    try {
        config = std::make_unique<config_t>(int32_t(ipc::process_kind_t::control),
                                            config_load_user | config_load_system, paths);
    } catch (const base::exception_t& e) {
        tray_role_logger().error("the configuration cannot be read: %s", e.what());
        return 1;
    }
    ui::gui_app_t gui(config->store());
    gui_role_start_t gui_start(gui);
    per_user_cache_t cache(uid);
    // The plug-in host services while the tray runs: the user's cache
    // service for the user's other processes, and this process's texts
    // offered to a localization service that is already published.
    spine::host_services_t host_services(gui.translator(), cache.hooks());
    // The sessions' files and scripts and the user's account cache, over
    // the tray's own channel to the service.
    tray_services_t::options_t service_options;
    service_options.reload_executor = &gui.executor();
    service_options.find_service = [&space] {
        // A live service only: the row of one that died may linger.
        return space.has_process(ipc::process_kind_t::service, ipc::any_session)
                   ? space.find_process(ipc::process_kind_t::service, ipc::any_session)
                   : base::process_handle_t();
    };
    tray_services_t services(config->store(), service_options);
    process_launcher_t own_launcher(&space, ctx.program);
    process_launcher_t* launcher = ctx.launcher ? ctx.launcher : &own_launcher;

    tray_app_options_t options;
    options.uid = uid;
    if (const custom_entry_t* icon = find_custom_entry("custom_icon"))
        options.custom_icon = base::shared_buffer_t::from_bytes(icon->data, icon->length);
    options.start = [&space, &ctx, &services] {
        // Looked for once: looking again reopens the namespace, which
        // would drop this process's row.
        const base::process_handle_t service = space.find_service(ctx.prefix);
        const base::process_handle_t own = base::process_handle_from_pid(getpid());
        if (!space.register_self(ipc::process_kind_t::control, own))
            tray_role_logger().warning("the tray could not register in the process table");
        // Registered first: the service knows the channel as the tray's
        // by this process's row.
        (void)services.start(space.base_name(), own, service);
    };
    options.send = [&services](const prot::packet_t& packet) { return services.send(packet); };
    options.launch_frontend = [launcher] {
        return base::process_handle_valid(
            launcher->launch_frontend_process(frontend_mode_plain, base::string_t()));
    };
    // Usage events go to the service on the tray's channel; the first,
    // "do_tel_check", right after the start.
    sender_sink_t usage_sink(options.send);
    role_usage_t usage(gui, nullptr);
    options.start = [first = options.start, &usage, &usage_sink] {
        first();
        usage.attach(&usage_sink, true);
    };
    tray_app_t tray(gui, options);
    return tray.run();
}

}  // namespace app
