#include "app/roles/settings_role.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/config/admin_settings.h"
#include "app/config/config.h"
#include "app/config/config_custom.h"
#include "app/config/config_store.h"
#include "app/config/paths.h"
#include "app/frontend/gui_account.h"
#include "app/frontend/wallpaper.h"
#include "app/frontend/wol_editor.h"
#include "app/launcher.h"
#include "app/roles/cli_tools.h"
#include "app/roles/gui_start.h"
#include "app/roles/roles.h"
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/namespace.h"
#include "service/hub/hub_packets.h"
#include "ui/account/account_picture.h"
#include "ui/executor.h"
#include "ui/gui_app.h"
#include "ui/settings/settings_window.h"
#include "ui/widget_map.h"

namespace app {
namespace {

const base::logger_t& settings_role_logger() {
    static const base::logger_t log("settings_role");
    return log;
}

// The layers a settings process writes: system.conf (6), user.conf (7),
// service.conf (8).
constexpr int32_t file_layers[] = {config_layer_system, config_layer_user, config_layer_service};

class settings_config_t : public config_t {
public:
    settings_config_t(int32_t kind, uint32_t flags, const config_paths_t& paths,
                      settings_notifier_t& notifier)
        : config_t(kind, flags, paths), notifier_(&notifier) {}
    void on_config_changed(int32_t layer) override { notifier_->layer_written(layer); }

private:
    settings_notifier_t* notifier_;
};

bool readable(const base::string_t& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

// The file, or its folder when the file does not exist yet.
bool writable(const base::string_t& path) {
    if (access(path.c_str(), W_OK) == 0)
        return true;
    const int32_t slash = path.rfind("/");
    const base::string_t folder = slash > 0 ? path.substr(0, slash) : base::string_t(".");
    return access(path.c_str(), F_OK) != 0 && access(folder.c_str(), W_OK) == 0;
}

}  // namespace

layer_file_watch_t::layer_file_watch_t(config_store_t& store, const std::vector<file_t>& files)
    : store_(store) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        settings_role_logger().warning("changes by other processes are not watched: %s",
                                       strerror(errno));
        return;
    }
    // The folder, not the file: a file replaced by a rename keeps being
    // seen, and one that does not exist yet is seen when it comes.
    // Written and closed, renamed into place or removed; a file still
    // being written is read once its writer closes it.
    constexpr uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE;
    for (const file_t& f : files) {
        const size_t slash = f.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : f.path.substr(0, slash);
        const std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
        const int wd = inotify_add_watch(fd_, folder.empty() ? "/" : folder.c_str(), events);
        if (wd < 0) {
            settings_role_logger().warning("%s is not watched: %s", folder.c_str(),
                                           strerror(errno));
            continue;
        }
        watched_.push_back({f.layer, wd, name});
    }
    source_ = g_unix_fd_add(
        fd_, G_IO_IN,
        +[](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<layer_file_watch_t*>(self)->read_events();
            return G_SOURCE_CONTINUE;
        },
        this);
}

layer_file_watch_t::~layer_file_watch_t() {
    if (source_)
        g_source_remove(source_);
    if (fd_ >= 0)
        close(fd_);
}

void layer_file_watch_t::read_events() {
    if (fd_ < 0)
        return;
    uint32_t layers = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->len == 0 || at > n)
                continue;
            const std::string name(e->name, strnlen(e->name, e->len));
            for (const watched_t& w : watched_)
                if (w.descriptor == e->wd && w.name == name)
                    layers |= 1u << w.layer;
        }
    }
    for (int32_t layer = 0; layer < 32; ++layer)
        if ((layers & (1u << layer)) && !store_.reload_layer(layer))
            settings_role_logger().info("layer %d could not be read again", layer);
}

settings_notifier_t::settings_notifier_t(const send_t& send)
    : send_(send), worker_([this] { run(); }) {}

settings_notifier_t::~settings_notifier_t() {
    if (idle_)
        g_source_remove(idle_);
    flush();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void settings_notifier_t::layer_written(int32_t layer) {
    if (layer == 13) {
        for (int32_t l : file_layers)
            layer_written(l);
        return;
    }
    if (layer <= 0 || layer >= 32)
        return;
    pending_ |= 1u << layer;
    if (idle_ == 0)
        idle_ = g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* n = static_cast<settings_notifier_t*>(self);
                n->idle_ = 0;
                n->flush();
                return G_SOURCE_REMOVE;
            },
            this);
}

void settings_notifier_t::flush() {
    if (pending_ == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int32_t layer = 0; layer < 32; ++layer)
            if (pending_ & (1u << layer))
                queue_.push_back(layer);
    }
    pending_ = 0;
    wake_.notify_all();
}

void settings_notifier_t::proxy_changed() {
    flush();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(proxy_change);
    }
    wake_.notify_all();
}

void settings_notifier_t::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        const int32_t layer = queue_.front();
        queue_.pop_front();
        lock.unlock();
        if (send_)
            send_(layer);
        lock.lock();
    }
}

settings::settings_paths_t user_settings_paths() {
    settings::settings_paths_t paths;
    paths.user_dir = user_path();
    paths.connection_trace = global_config_path(base::string_t("connection_trace.txt"));
    paths.recordings_dir = recordings_dir();
    paths.global_recordings_dir = global_recordings_dir();
    paths.screenshot_dir = default_screenshot_folder();
    paths.chat_dir = default_chat_folder();
    paths.user_picture = user_path(base::string_t("user.png"));
    try {
        paths.account_picture = account::account_picture_path();
    } catch (const std::exception&) {
        // No picture of the desktop account: the built-in one is shown.
    }
    return paths;
}

settings_app_t::settings_app_t(config_store_t& store, const settings_app_options_t& options)
    : ui::gui_app_t(store),
      options_(options),
      start_(std::make_unique<gui_role_start_t>(*this)),
      outside_changes_(store, options.files),
      pool_(base::thread_pool_t::default_worker_count(false)) {
    if (options_.proxy_changed)
        set_proxy_notifier(options_.proxy_changed);
    if (!options_.global && options_.launcher) {
        admin_settings_options_t host;
        host.global = options_.installed;
        host.uid = options_.uid;
        host.restart_settings = true;
        host.end_frontend = [](void*) { ui::gui_quit_main_loop(); };
        const auto send = options_.send;
        host.request_from_service = [send](uint32_t page) {
            return send && send(ipc::ipc_pkt_2a_t(uint8_t(page)));
        };
        host_ = std::make_unique<admin_settings_access_t>(*options_.launcher, host);
    }
}

settings_app_t::~settings_app_t() {
    // The pages first: they unwatch the store and drop their dialogs while
    // the executor still runs.
    window_.reset();
    usage_.detach();
    if (account_)
        account_->stop();
    pool_.stop();
}

void settings_app_t::show(uint32_t page) {
    if (window_)
        return;
    if (options_.open_account) {
        account_ = std::make_unique<gui_account_t>(config(), pool_, "account_channel");
        hand_wol_editor(account_->manager(), config());
        wol_group_ = std::make_unique<wol_group_t>(account_->manager());
    }
    window_ =
        std::make_unique<settings::settings_window_t>(*this, options_.global, host_.get(), nullptr);
    if (wol_group_)
        window_->panel().set_wol_group(wol_group_.get());
    window_->on_closed([] { ui::gui_quit_main_loop(); });
    window_->panel().set_paths(user_settings_paths());
    window_->panel().set_wallpaper_path([] { return desktop_wallpaper_path(); });
    window_->panel().set_installed(options_.installed);
    if (const custom_entry_t* icon = find_custom_entry("custom_icon"))
        window_->set_custom_icon(icon->data, icon->length);
    window_->show(page == 0 ? 1 : page);
    ui::widget_map_install(window_->window());
    pool_.start();
    if (options_.start)
        pool_.run_on_ctrl(options_.start);
    // The start routine has run once every job posted before is done.
    pool_.sync();
    const bool with_service = account_ && options_.open_account(*account_, language());
    if (account_ && !with_service)
        settings_role_logger().info("no account manager at the service: wake lists stay as stored");
    // Without a service the privacy page can still give the consent.
    usage_.attach(with_service ? &account_->channel() : nullptr, false);
    started_ = true;
    settings_role_logger().info("%s settings shown at page %u",
                                options_.global ? "machine" : "user", page);
}

int settings_app_t::run(uint32_t page) {
    show(page);
    on_started();
    ui::gui_run_main_loop();
    return 0;
}

int run_settings_role(role_context_t& ctx, bool global) {
    if (global && geteuid() != 0) {
        settings_role_logger().error("the machine's settings window runs as root only");
        fprintf(stderr, "quenlix: --admin-settings runs as root only; use --settings.\n");
        return 1;
    }
    const ipc::process_kind_t kind =
        global ? ipc::process_kind_t::global_settings : ipc::process_kind_t::settings;
    ipc::ipc_namespace_t own_space;
    ipc::ipc_namespace_t& space = ctx.space ? *ctx.space : own_space;
    // The service as the start routine found it; sends before that (none
    // are expected: the main loop has not run) go nowhere.
    struct service_link_t {
        std::mutex mutex;
        base::process_handle_t service;
    };
    auto link = std::make_shared<service_link_t>();
    auto send = [&space, link](const prot::packet_t& packet) {
        base::process_handle_t service;
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            service = link->service;
        }
        if (!base::process_handle_valid(service))
            return false;
        return send_to_service(space, service, packet);
    };
    settings_notifier_t notifier([send](int32_t layer) {
        if (layer == settings_notifier_t::proxy_change) {
            if (!send(ipc::ipc_pkt_16_t(0)))
                settings_role_logger().info("the service was not told of the proxy change");
            return;
        }
        if (!send(service::ipc_pkt_07_t(uint32_t(layer))))
            settings_role_logger().info("the service was not told of layer %d", layer);
    });

    // Only files this user may read; writes go where the user may write.
    config_paths_t paths;
    uint32_t flags = config_load_user;
    paths.user_conf = user_path("user.conf");
    const base::string_t system_conf = global_config_path("system.conf");
    const base::string_t service_conf = global_config_path("service.conf");
    if (readable(system_conf) || writable(system_conf)) {
        paths.system_conf = system_conf;
        flags |= config_load_system;
    }
    if (readable(service_conf) || writable(service_conf)) {
        paths.service_conf = service_conf;
        flags |= config_load_service;
    }
    std::unique_ptr<settings_config_t> config;
    try {
        config = std::make_unique<settings_config_t>(int32_t(kind), flags, paths, notifier);
    } catch (const base::exception_t& e) {
        settings_role_logger().error("the configuration cannot be read: %s", e.what());
        return 1;
    }
    if (global) {
        base::string_t text;
        bool enabled = false;
        if (!config->store().get(base::string_t("qx.ui.cfg_enabled"), text) ||
            !base::string_to_bool(text, enabled) || !enabled) {
            settings_role_logger().error("settings are switched off here (qx.ui.cfg_enabled)");
            fprintf(stderr, "quenlix: the settings are switched off on this machine.\n");
            return 1;
        }
    }
    if (!ui::gui_open_display()) {
        settings_role_logger().error("no display for the settings window");
        fprintf(stderr, "quenlix: the settings window needs a display.\n");
        return 1;
    }
    process_launcher_t own_launcher(&space, ctx.program);
    settings_app_options_t options;
    options.global = global;
    options.installed = space.is_global();
    options.uid = uint32_t(getuid());
    options.launcher = ctx.launcher ? ctx.launcher : &own_launcher;
    options.send = send;
    options.proxy_changed = [&notifier] { notifier.proxy_changed(); };
    options.open_account = [&space, link](gui_account_t& account, const base::string_t& language) {
        base::process_handle_t service;
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            service = link->service;
        }
        return account.start(space.base_name(), base::process_handle_from_pid(getpid()), service,
                             language);
    };
    options.start = [&space, &ctx, link, kind] {
        // Looked for once: looking again reopens the namespace, which
        // would drop this process's row.
        const base::process_handle_t service = space.find_service(ctx.prefix);
        if (!space.register_self(kind, base::process_handle_from_pid(getpid())))
            settings_role_logger().warning(
                "this settings process could not register in the process table");
        std::lock_guard<std::mutex> lock(link->mutex);
        link->service = service;
    };
    if (flags & config_load_system)
        options.files.push_back({config_layer_system, paths.system_conf.c_str()});
    if (flags & config_load_service)
        options.files.push_back({config_layer_service, paths.service_conf.c_str()});
    options.files.push_back({config_layer_user, paths.user_conf.c_str()});
    int code = 0;
    {
        settings_app_t app(config->store(), options);
        code = app.run(ctx.command.page);
    }
    notifier.flush();
    return code;
}

}  // namespace app
