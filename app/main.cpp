// app/main.cpp: the one executable of every role.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/cleanup.h"
#include "app/config/paths.h"
#include "app/crash_handler.h"
#include "app/frontend/session_display.h"
#include "app/launcher.h"
#include "app/roles/cmdline.h"
#include "app/roles/gui_start.h"
#include "app/roles/roles.h"
#include "app/roles/service_hooks.h"
#include "app/roles/service_main.h"
#include "app/roles/service_start.h"
#include "base/log/log.h"
#include "base/memory/heap.h"
#include "base/system/exe_path.h"
#include "base/system/folders.h"
#include "base/system/kernels.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "base/threads/thread.h"
#include "codec/colour_kernels.h"
#include "desktop/session_provider_scope.h"
#include "ipc/namespace.h"
#include "quiver/interproc/ipc_apartment.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "service/platform/platform.h"
#include "session/file_transfer/elements.h"
#include "ui/front_text.h"

namespace {

// How long a service on its way out waits for children that still hold
// objects of its prefix; a child ends moments after a stop signal, under
// load within a second or two.
constexpr uint32_t children_end_wait_ms = 3000;

void on_child(int) { app::reap_children(); }

void install_signal_handlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_child;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
    app::install_crash_handlers(base::log_sink().descriptor());
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = 0;
    sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Shared objects (segments, FIFOs, mailboxes) set their own modes, so
    // the mask only keeps files from being world-writable.
    umask(022);
    base::set_heap_thresholds();
    base::ensure_utf8_locale();
    base::set_thread_name("quenlix");

    if (const char* prefix = app::custom_prefix_from_environment(stderr))
        base::set_custom_prefix(prefix);
    // Framework runtimes that ask for calls between processes or to other
    // clients (after the prefix: the apartments name their objects with
    // it). A network apartment needs this process's network RPC service;
    // without one, asking for it fails with rpc_apartment_not_supported.
    quiver::register_interproc_apartment();
    quiver::register_vexnet_apartment();

    app::role_context_t ctx;
    ctx.command = app::parse_command_line(argc, argv);
    const bool is_service =
        ctx.command.mode == app::mode_t::service || ctx.command.mode == app::mode_t::local_service;
    // Stop signals are read through a descriptor: blocked before any thread
    // starts, so every later thread leaves them to it.
    if (is_service)
        ctx.signal_fd = base::block_stop_signals();

    // The trace file: one per data folder, shared by every role. Queries
    // that only read make no folder and no file: their warnings and
    // errors go to standard error.
    const bool read_only =
        ctx.command.mode == app::mode_t::version || ctx.command.mode == app::mode_t::get_alias ||
        ctx.command.mode == app::mode_t::get_id || ctx.command.mode == app::mode_t::get_status;
    base::log_sink_init(true);
    const bool system_service = ctx.command.mode == app::mode_t::service && geteuid() == 0;
    app::role_paths_t paths = app::compute_role_paths(system_service, getuid());
    base::string_t trace_folder = system_service ? paths.global_folder : paths.data_folder;
    if (!read_only) {
        base::make_directories(trace_folder);
        base::log_sink_set_path(trace_folder + "/" + base::product_name() + ".trace");
    }
    base::log_set_role_name("qx");
    // The hub's thumbnail paths live in the user's data folder, which only
    // app/ knows.
    service::set_data_folder_source(&app::data_folder);
    base::logger_t log("main");
    if (!read_only)
        base::log_write_separator(log);

    // Colour kernels for this processor: on the main thread, before any
    // other thread may read the table.
    codec::select_colour_kernels();
    // The element classes of file packets (entries, job records, status
    // items): the service relays and traces them, the tray and the front
    // end work with them; without them a packet carrying entries cannot
    // be decoded and is dropped.
    file_transfer::register_elements();
    const base::string_t version = app::record_program_version();
    // Before --version answers: "--bogus --version" still says what it
    // ignored.
    for (const base::string_t& notice : ctx.command.notices) {
        if (!read_only)
            log.warning("%s", notice.c_str());
        printf("%s\n", notice.c_str());
    }
    if (ctx.command.mode == app::mode_t::version) {
        printf("%s\n", version.c_str());
        return 0;
    }
    log.info("quenlix %s starting as %s (pid %d)", version.c_str(),
             ctx.command.mode_given ? app::mode_option(ctx.command.mode) : "--frontend (default)",
             int(getpid()));

    install_signal_handlers();
    // The backend is stopped by its service.
    if (app::role_of(ctx.command.mode).gui && ctx.command.mode != app::mode_t::backend)
        app::quit_gui_on_stop_signals();

    // The desktop session: logind's, else ConsoleKit's, else the own
    // user's (none for the root system service, which must not start
    // children as root for a desktop it cannot see). Processes without a
    // GLib main loop rescan when asked instead of following signals.
    const bool rescan_on_query = is_service || ctx.command.mode == app::mode_t::unblock_input;
    const std::unique_ptr<desktop::session_provider_scope_t> desktop_sessions =
        desktop::install_session_provider(rescan_on_query, system_service);
    // A GUI role opens the display its environment names; the session's
    // own only when none is named and the session is this user's (a
    // process started over ssh or by another user must not reach into the
    // active desktop).
    if (!is_service) {
        const std::string display =
            app::gui_display(getenv("DISPLAY"), *base::session_provider_get(), uint32_t(getuid()));
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
    }

    base::executable_path_t exe;
    base::executable_path(exe);
    ctx.program = exe.full_path();
    ctx.prefix = base::product_prefix();

    // What processes of this installation that were killed left behind
    // (their mailboxes, queues and FIFOs) goes before anything new is
    // made beside it.
    if (!read_only) {
        const uint32_t stale = app::remove_stale_objects(ctx.prefix);
        if (stale)
            log.info("%u objects of ended processes removed at the start", stale);
    }

    // Service roles open their namespace themselves; the others look for a
    // running service, installed first.
    auto space = std::make_unique<ipc::ipc_namespace_t>();
    bool installed = system_service;
    if (!is_service) {
        const base::process_handle_t service = space->find_service(ctx.prefix);
        installed = space->is_global();
        if (base::process_handle_valid(service))
            log.info("service %d found in the %s namespace", service.pid,
                     installed ? "global" : "local");
        else
            log.info("no service runs");
    }
    // The front end's texts tell an installed copy from a portable one.
    ui::installation_flag_set(installed);
    // Every process keeps its own home, except the elevated backend: a
    // root process serving the active desktop session's user.
    uint32_t paths_user = getuid();
    if (ctx.command.mode == app::mode_t::backend && ctx.command.elevated) {
        const int64_t active = base::active_session_uid();
        if (active >= 0)
            paths_user = uint32_t(active);
    }
    paths = app::compute_role_paths(installed, paths_user);
    app::role_paths_set(paths, !read_only);
    app::register_permission_conversions();
    app::set_service_trace_folders(paths);

    int code = 0;
    {
        app::process_launcher_t launcher(space.get(), ctx.program);
        ctx.space = space.get();
        ctx.launcher = &launcher;
        // A GUI role that finds no service starts a local one, and the
        // front end and the settings a tray in their desktop session.
        (void)app::start_role_needs(ctx.command.mode, uint32_t(geteuid()), *space, launcher,
                                    ctx.prefix);
        code = app::run_role(ctx);
    }
    space.reset();
    base::log_set_role_name("qx");
    // The service starts the backends and tells them to go: one that ends
    // after this last scan would leave its objects to nobody.
    if (is_service)
        (void)app::await_named_children(ctx.prefix, children_end_wait_ms);
    const uint32_t removed = app::remove_stale_objects(ctx.prefix, true);
    if (removed)
        log.info("%u objects of ended processes removed", removed);
    log.info("quenlix stops with exit code %d", code);
    return code;
}
