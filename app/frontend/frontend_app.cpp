#include "app/frontend/frontend_app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "app/config/admin_settings.h"
#include "app/config/config.h"
#include "app/config/config_custom.h"
#include "app/config/paths.h"
#include "app/desktop_launcher.h"
#include "app/frontend/client_stats_sender.h"
#include "app/frontend/frontend_abook.h"
#include "app/frontend/frontend_collab.h"
#include "app/frontend/frontend_invitations.h"
#include "app/frontend/frontend_panels.h"
#include "app/frontend/frontend_session_seams.h"
#include "app/frontend/gui_account.h"
#include "app/frontend/session_controls.h"
#include "app/frontend/session_files.h"
#include "app/frontend/wol_editor.h"
#include "app/launcher.h"
#include "app/roles/cli_tools.h"
#include "app/roles/gui_start.h"
#include "app/roles/roles.h"
#include "app/roles/settings_role.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "base/system/version.h"
#include "frontend/abook/abook_model.h"
#include "frontend/session/frontend_session.h"
#include "frontend/view/gl_surface.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/namespace.h"
#include "prot/session_channel.h"
#include "ui/executor.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/main/alias_panel.h"
#include "ui/main/main_window.h"
#include "ui/main/new_session_page.h"
#include "ui/main/root_warning_dialog.h"
#include "ui/session/remote_screen.h"
#include "ui/session/session_window.h"
#include "ui/widget_map.h"
#include "vexnet/address.h"

namespace app {
namespace {

const base::logger_t& frontend_logger() {
    static const base::logger_t log("frontend");
    return log;
}

// A connect's session kind is its channel set: 125 the desktop with
// clipboard, chat, sound, input and tunnels; 10 files and chat; 200 the
// VPN, tunnels and chat.
int32_t channels_of(uint32_t kind) { return int32_t(kind); }

// The remote screen of one session, subscribed to its channel for its
// whole life.
class frontend_view_t final : public ::session::session_view_t {
public:
    frontend_view_t(prot::session_channel_t& channel,
                    const ui::session::remote_screen_parts_t& parts,
                    std::shared_ptr<std::atomic<bool>> night)
        : channel_(channel), night_(std::move(night)), screen_(parts) {
        screen_.subscribe(channel_);
    }
    ~frontend_view_t() override { screen_.unsubscribe(channel_); }
    void start() override { screen_.start(); }
    void stop() override { screen_.stop(); }
    bool is_ready() const override { return screen_.is_ready(); }
    void set_view_mode(uint32_t mode) override {
        screen_.set_view_mode(mode);
        repaint();
    }
    uint32_t view_mode() const override { return screen_.view_mode(); }
    void set_follow_remote_cursor(bool on) override { screen_.set_follow_remote_cursor(on); }
    void set_follow_remote_focus(bool on) override { screen_.set_follow_remote_focus(on); }
    void set_monitor_switch_timeouts(uint64_t switch_ms, uint64_t after_mouse_ms,
                                     uint64_t after_key_ms) override {
        screen_.set_monitor_switch_timeouts(switch_ms, after_mouse_ms, after_key_ms);
    }
    void follow_monitor(int32_t index) override { screen_.follow_monitor(index); }
    bool request_full_screen(bool on) override { return screen_.request_full_screen(on); }
    bool is_full_screen() const override { return screen_.is_full_screen(); }
    int32_t current_monitor() const override { return screen_.current_monitor(); }
    void select_monitor(int32_t index) override { screen_.select_monitor(index); }
    bool write_thumbnail(const base::string_t& path) override {
        return screen_.write_thumbnail(path);
    }
    bool has_key_focus() const override { return screen_.has_key_focus(); }
    bool is_busy() const override { return screen_.is_busy(); }
    void set_night_mode(bool on) override {
        *night_ = on;
        if (auto gl = std::dynamic_pointer_cast<codec::gl_surface_t>(screen_.surface()))
            gl->set_night(on);
        repaint();
    }
    bool request_screenshot() override { return screen_.request_screenshot(); }

private:
    // Painted again at once: a still remote screen sends no new frame.
    void repaint() {
        if (const std::shared_ptr<codec::display_surface_t> surface = screen_.surface())
            (void)surface->repaint();
    }

    prot::session_channel_t& channel_;
    // Shared with the surface maker: a surface made later starts dark too.
    const std::shared_ptr<std::atomic<bool>> night_;
    ui::session::remote_screen_t screen_;
};

}  // namespace

frontend_app_t::frontend_app_t(ui::gui_app_t& gui, const frontend_links_t& links)
    : gui_(gui), links_(links), collab_(std::make_unique<frontend_collab_t>(gui)) {
    collab_->add_companions(companions_);
    // A peer's line while its popup is hidden: the bar's chat button blinks.
    collab_->set_attention([this] {
        if (window_)
            window_->bar().start_chat_blink();
    });
    pool_.start();
}

frontend_app_t::~frontend_app_t() {
    // The stop event goes while the account's channel stands.
    usage_.detach();
    // Controllers go on their own thread, before the window they use.
    pool_.ctrl_executor().invoke([this] {
        std::lock_guard lock(sessions_mutex_);
        for (auto& s : sessions_)
            s->disconnect(false, false);
        for (auto& [session, guard] : guards_)
            guard->forget();
        guards_.clear();
        sessions_.clear();
    });
    invitations_.reset();
    // The store and the channel end on the control thread; the objects
    // stay until every window part that reads them has gone.
    if (messages_)
        messages_->stop();
    usage_.detach();
    if (account_)
        account_->stop();
    if (abook_) {
        abook_->stop();
        abook_->set_window(nullptr, nullptr);
    }
    pool_.stop();
    window_.reset();
    // After the window, whose bar calls it, and the sessions, which
    // deliver to its popover.
    popover_.reset();
    // Before the address book: its panel's discovered section follows the
    // address book's discovery link.
    new_session_page_.reset();
    // After the window: its address-book panel listens to the model.
    abook_.reset();
    clipboard_.reset();
    recent_.reset();
    if (registered_ && links_.space)
        links_.space->unregister_self();
}

base::config_store_t& frontend_app_t::config() { return gui_.config(); }
base::executor_t& frontend_app_t::gui_executor() { return gui_.executor(); }

prot::ipc_user_identity_t frontend_app_t::own_identity() {
    // What the privacy settings let peers see: the chosen name and picture.
    prot::ipc_user_identity_t own;
    own.number = identity_.client_id();
    own.name = identity_.name();
    own.picture = identity_.picture();
    return own;
}

::session::frontend_main_window_t* frontend_app_t::main_window() { return window_.get(); }

std::shared_ptr<service::session_chat_t> frontend_app_t::make_chat(
    ::session::i_session_controller_t& controller) {
    return collab_->make_chat(controller);
}

::session::i_inapp_message_store_t* frontend_app_t::inapp_messages() {
    return messages_ ? &messages_->sessions() : nullptr;
}

account::account_manager_t* frontend_app_t::account_manager() {
    return account_ ? &account_->manager() : nullptr;
}

void frontend_app_t::start(const frontend_start_t& start) {
    if (links_.space && !registered_)
        registered_ = links_.space->register_self(ipc::process_kind_t::frontend,
                                                  base::process_handle_from_pid(getpid()));
    if (!registered_)
        frontend_logger().warning("the front end is not in the process table");
    invitations_ = std::make_unique<frontend_invitations_t>(gui_.config(), &gui_.executor(), pool_);
    if (registered_)
        (void)invitations_->start(links_.space->base_name(),
                                  base::process_handle_from_pid(getpid()),
                                  service_of(*links_.space), gui_.language());

    account_ = std::make_unique<gui_account_t>(gui_.config(), pool_, "account_channel");
    // What the service writes (the relay's state, the alias...) reaches the
    // windows: without it a window kept what the files held at its start.
    account_->read_layers_on(gui_.executor());
    // The settings tab's Wake-on-LAN page edits the list of clients
    // allowed to wake this machine through the manager, as the settings
    // window does; without it the page's list stayed insensitive.
    hand_wol_editor(account_->manager(), gui_.config());
    wol_group_ = std::make_unique<wol_group_t>(account_->manager());
    frontend_messages_t::options_t message_options;
    message_options.data_folder = data_folder();
    message_options.language = gui_.language();
    const ui::display_scale_t& scale = gui_.display_scale();
    message_options.dpi = uint16_t(std::max(scale.dpi_x, scale.dpi_y));
    // Its handlers go on the account's channel before the channel opens.
    messages_ =
        std::make_unique<frontend_messages_t>(*account_, pool_, gui_.config(), message_options);
    const bool with_service =
        registered_ &&
        account_->start(links_.space->base_name(), base::process_handle_from_pid(getpid()),
                        service_of(*links_.space), gui_.language());
    usage_.attach_user(with_service ? &account_->channel() : nullptr);
    if (with_service)
        (void)pool_.ctrl_executor().post([this] { send_client_stats(account_->channel()); }, this);
    messages_->start();

    abook_ = std::make_unique<frontend_abook_t>(gui_, pool_);
    abook_->follow_account(account_.get());
    if (registered_)
        (void)abook_->start(links_.space->base_name(), base::process_handle_from_pid(getpid()),
                            service_of(*links_.space), gui_.language());
    abook_->add_panel(panels_);

    recent_ = std::make_unique<frontend_recent_sessions_t>(gui_.config());
    clipboard_ = std::make_unique<frontend_clipboard_service_t>(gui_);
    ui::main::main_window_parts_t parts;
    parts.frontend = this;
    parts.panels = &panels_;
    parts.messages = &messages_->source();
    popover_ = std::make_unique<frontend_status_popover_t>(
        gui_, &abook_->link(), [this] { return window_.get(); }, [this] { return active_guard(); });
    parts.bar_delegate = popover_.get();
    add_session_companions(companions_, gui_);
    // The folder button opens the file manager of the session in the
    // active tab; the session outlives its page.
    companions_.file_manager =
        [this](
            const ::session::session_status_t*) -> std::unique_ptr<ui::session::i_session_panel_t> {
        ::session::frontend_session_t* active = nullptr;
        {
            std::lock_guard lock(sessions_mutex_);
            for (const auto& s : sessions_)
                if (window_ && window_->page_of(*s) == window_->active_session())
                    active = s.get();
        }
        return active ? make_session_file_manager(gui_, files_of(*active)) : nullptr;
    };
    parts.companions = &companions_;
    parts.session_controls = [this](::session::i_session_controller_t& controller) {
        ui::main::session_controls_t out;
        if (auto* c = dynamic_cast<::session::frontend_session_t*>(&controller)) {
            session_control_links_t links;
            links.page = [this, c]() -> ::session::i_session_window_t* {
                return window_ ? window_->page_of(*c) : nullptr;
            };
            links.open_vpn = [this, c] { open_vpn_panel(*c); };
            links.view_size = [this, c](uint32_t& width, uint32_t& height) {
                ui::session::session_window_t* page = window_ ? window_->page_of(*c) : nullptr;
                base::rect_t shown;
                if (!page || !page->remote_view().size(shown) || shown.width() <= 0 ||
                    shown.height() <= 0)
                    return false;
                width = uint32_t(shown.width());
                height = uint32_t(shown.height());
                return true;
            };
            links.config = &gui_.config();
            out.controls = std::make_unique<session_controls_t>(*c, std::move(links));
            out.status = std::make_shared<frontend_session_status_t>(guard_for(*c));
        }
        return out;
    };
    parts.window_closed = [this] { shut_down(); };
    parts.start_settings = [this](uint32_t page) {
        if (!links_.launcher)
            return false;
        // The launcher belongs to the control thread.
        return pool_.ctrl_executor().post(
            [this, page] { (void)links_.launcher->start_settings(page); }, this);
    };
    frontend_panel_links_t panel_links;
    panel_links.window = [this]() -> ui::main::i_panel_switch_t* { return window_.get(); };
    panel_links.play = launcher_player(links_.launcher, pool_.ctrl_executor(), this);
    panel_links.recordings_folder = recordings_dir();
    panel_links.installed = ui::installation_flag_get();
    panel_links.wol_group = wol_group_.get();
    if (links_.launcher && !settings_host_) {
        admin_settings_options_t host;
        host.global = links_.space && links_.space->is_global();
        host.uid = uint32_t(getuid());
        host.request_from_service = [this](uint32_t page) {
            return registered_ && links_.space &&
                   send_to_service(*links_.space, service_of(*links_.space),
                                   ipc::ipc_pkt_2a_t(uint8_t(page)));
        };
        host.end_frontend = [](void* self) { static_cast<frontend_app_t*>(self)->shut_down(); };
        host.end_context = this;
        settings_host_ = std::make_unique<admin_settings_access_t>(*links_.launcher, host);
    }
    panel_links.settings_host = settings_host_.get();
    panel_links.settings_paths = user_settings_paths();
    add_feature_panels(panels_, gui_, panel_links);
    alias_client_ = std::make_unique<ui::main::alias_client_t>(&account_->manager());
    ui::main::main_panel_factory_t::entry_t alias_entry;
    alias_entry.title_key = base::string_t("qx.alias.title");
    alias_entry.icon = ui::images::logo;
    alias_entry.make = [this]() -> std::unique_ptr<ui::widget_t> {
        ui::main::claim_alias_panel_t::options_t options;
        options.close = [this] {
            if (window_)
                window_->close_panel(ui::main::panel_alias);
        };
        return std::make_unique<ui::main::claim_alias_panel_t>(gui_, alias_client_.get(),
                                                               std::move(options));
    };
    panels_.add(ui::main::panel_alias, std::move(alias_entry));
    window_ = std::make_unique<ui::main::main_window_t>(gui_, parts);
    ui::main::new_session_page_parts_t page;
    page.frontend = this;
    page.messages = &messages_->source();
    page.discovery = &abook_->discovery();
    page.write_launcher = [](const abook::abook_item_t& item) {
        (void)write_desktop_launcher(item);
    };
    const base::version_t& version = base::program_version();
    page.own_version = (uint64_t(version.major & 0xffff) << 32) |
                       (uint64_t(version.minor & 0xffff) << 16) | (version.patch & 0xffff);
    if (const custom_entry_t* logo = find_custom_entry("custom_logo"))
        page.logo.assign(logo->data, logo->data + logo->length);
    new_session_page_ = std::make_unique<ui::main::new_session_page_t>(gui_, *window_, page);
    window_->set_new_session_page(new_session_page_->widget());
    ui::main::main_window_flags_t flags;
    flags.with_recording = !start.recording.empty();
    abook_->link().set_panels(window_.get());
    abook_->link().set_frontend(this);
    window_->build(flags);
    popover_->window_built();
    (void)show_welcome_after_update(gui_.config(), *window_, welcome_version_text());
    abook_->set_window(window_.get(), this);
    ui::widget_map_install(window_->window());
    gui_.on_started();

    if (!start.recording.empty())
        (void)pool_.ctrl_executor().post(
            [this, start] { open_session(start.recording, 1, base::string_t(), start.recording); },
            this);
    else if (!start.address.empty())
        (void)pool_.ctrl_executor().post(
            [this, start] {
                open_session(start.address,
                             int32_t(start.file_transfer ? ui::main::session_kind_file_transfer
                                                         : ui::main::session_kind_remote),
                             base::string_t(), base::string_t());
            },
            this);
}

int frontend_app_t::run(const frontend_start_t& start) {
    this->start(start);
    ui::gui_run_main_loop();
    return 0;
}

void frontend_app_t::shut_down() {
    if (shutting_down_)
        return;
    shutting_down_ = true;
    (void)pool_.ctrl_executor().post(
        [this] {
            std::vector<std::unique_ptr<::session::frontend_session_t>> ending;
            {
                std::lock_guard lock(sessions_mutex_);
                ending.swap(sessions_);
                for (auto& [session, guard] : guards_)
                    guard->forget();
                guards_.clear();
            }
            for (auto& s : ending)
                s->disconnect(false, false);
            ending.clear();
            (void)gui_.executor().post(
                [this] {
                    if (window_)
                        window_->quit(true);
                    ui::gui_quit_main_loop();
                },
                this);
        },
        this);
}

base::process_handle_t frontend_app_t::service_of(ipc::ipc_namespace_t& space) const {
    // find_service opens the table anew, which drops this process's own
    // row: the service would then refuse the session as a stranger's.
    if (!registered_)
        return space.find_service(links_.prefix);
    const base::process_handle_t service =
        space.find_process(ipc::process_kind_t::service, ipc::any_session);
    if (service.pid > 0 && base::process_is_alive(service))
        return service;
    return base::process_handle_t();
}

size_t frontend_app_t::session_count() const {
    std::lock_guard lock(sessions_mutex_);
    return sessions_.size();
}

void frontend_app_t::open_session(const base::string_t& address, int32_t feature_flags,
                                  const base::string_t& password, const base::string_t& recording) {
    ::session::connect_request_t request;
    request.address = vexnet::address_t::from_text(address);
    if (recording.empty() && !request.address.is_valid()) {
        frontend_logger().info("an invalid address was typed");
        if (window_)
            window_->show_invalid_address();
        return;
    }
    request.typed_address = address;
    request.prefix = links_.prefix;
    request.own = base::process_handle_from_pid(getpid());
    if (links_.space)
        request.service = service_of(*links_.space);
    request.password = password;
    request.feature_flags = feature_flags;
    request.recording = recording;
    try {
        auto controller = std::make_unique<::session::frontend_session_t>(*this, request);
        ::session::frontend_session_t& c = *controller;
        (void)guard_for(c);
        {
            std::lock_guard lock(sessions_mutex_);
            sessions_.push_back(std::move(controller));
        }
        c.start();
    } catch (const base::construct_exception_t& e) {
        frontend_logger().error("no session: %s", e.what());
        // A page may have asked for the guard of the controller that was
        // never made.
        std::lock_guard lock(sessions_mutex_);
        std::erase_if(guards_, [&](const auto& entry) {
            const bool made = std::any_of(sessions_.begin(), sessions_.end(),
                                          [&](const auto& s) { return s.get() == entry.first; });
            if (!made)
                entry.second->forget();
            return !made;
        });
    }
}

bool frontend_app_t::connect(const base::string_t& address_text, int32_t feature_flags, int32_t) {
    if (shutting_down_)
        return false;
    return pool_.ctrl_executor().post(
        [this, address_text, feature_flags] {
            open_session(address_text, feature_flags, base::string_t(), base::string_t());
        },
        this);
}

void frontend_app_t::release_session(::session::i_session_controller_t& controller) {
    const void* key = &controller;
    (void)pool_.ctrl_executor().post(
        [this, key] {
            std::unique_ptr<::session::frontend_session_t> gone;
            {
                std::lock_guard lock(sessions_mutex_);
                for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
                    if (it->get() == key) {
                        gone = std::move(*it);
                        sessions_.erase(it);
                        break;
                    }
            }
            forget_guard(key);
            gone.reset();
        },
        this);
}

std::shared_ptr<session_guard_t> frontend_app_t::active_guard() const {
    if (!window_ || !window_->active_session())
        return nullptr;
    const void* active = nullptr;
    {
        std::lock_guard lock(sessions_mutex_);
        for (const auto& s : sessions_)
            if (window_->page_of(*s) == window_->active_session())
                active = s.get();
    }
    return active ? guard_of(active) : nullptr;
}

std::shared_ptr<session_guard_t> frontend_app_t::guard_for(::session::frontend_session_t& session) {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [key, g] : guards_)
        if (key == &session)
            return g;
    return guards_.emplace_back(&session, std::make_shared<session_guard_t>(session)).second;
}

std::shared_ptr<session_guard_t> frontend_app_t::guard_of(const void* session) const {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [key, g] : guards_)
        if (key == session)
            return g;
    return nullptr;
}

void frontend_app_t::open_vpn_panel(::session::frontend_session_t& session) {
    std::shared_ptr<session_guard_t> guard = guard_of(&session);
    ui::session::session_window_t* page = window_ ? window_->page_of(session) : nullptr;
    if (!guard || !page)
        return;
    // The page's VPN maker reads the status during the call.
    const frontend_session_status_t status(guard);
    page->show_vpn_panel(&status);
}

void frontend_app_t::forget_guard(const void* session) {
    std::shared_ptr<session_guard_t> guard;
    {
        std::lock_guard lock(sessions_mutex_);
        for (auto it = guards_.begin(); it != guards_.end(); ++it)
            if (it->first == session) {
                guard = std::move(it->second);
                guards_.erase(it);
                break;
            }
    }
    if (guard)
        guard->forget();
}

void frontend_app_t::add_recent_session(const base::string_t& address, uint32_t client_id) {
    if (recent_)
        recent_->add(address, client_id);
}

::session::i_clipboard_service_t* frontend_app_t::clipboard_service() { return clipboard_.get(); }

base::string_t frontend_app_t::translate(const char* key) { return ui::translate(gui_, key); }

base::string_t frontend_app_t::address_book_name(const vexnet::address_t& address) {
    if (!abook_)
        return base::string_t();
    const uint32_t client_id = address.client_id();
    const base::string_t text = address.to_string();
    base::string_t name;
    gui_.executor().invoke([&] {
        for (const abook::abook_view_entry_t& entry : abook_->model().entries()) {
            const bool same = client_id != 0 ? entry.client_id() == client_id
                                             : !text.empty() && entry.address() == text;
            if (same) {
                name = entry.item.display_name();
                return;
            }
        }
    });
    return name;
}

bool frontend_app_t::local_layout_changed(::session::i_session_controller_t& controller,
                                          uint32_t& id) {
    return page_layout_changed(gui_, window_.get(), controller, id);
}

std::unique_ptr<::session::session_view_t> frontend_app_t::make_view(
    prot::session_channel_t& channel, ::session::i_session_controller_t& controller) {
    ui::session::session_window_t* page = window_ ? window_->page_of(controller) : nullptr;
    ui::session::remote_screen_parts_t parts;
    parts.host = page;
    parts.controller = &controller;
    parts.window = page;
    parts.sender = &channel;
    base::executor_t* gui = &gui_.executor();
    auto night = std::make_shared<std::atomic<bool>>(false);
    parts.make_surface = [gui, page, night]() -> std::shared_ptr<codec::display_surface_t> {
        if (!page)
            return nullptr;
        page->remote_view().request_rebind();
        auto surface = std::make_shared<codec::gl_surface_t>(
            gui, &page->remote_view(), &page->remote_view(), codec::view_mode_actual);
        surface->set_night(night->load());
        return surface;
    };
    parts.screenshots.config = &gui_.config();
    parts.screenshots.pictures_folder = [] {
        // The folder itself: the screenshot adds its own file name.
        const base::string_t with_slash = pictures_folder_path(base::string_t());
        return with_slash.substr(0, int32_t(with_slash.length()) - 1);
    };
    parts.screenshots.expand_words = [](const base::string_t& text) {
        return expand_path_words(text);
    };
    return std::make_unique<frontend_view_t>(channel, parts, std::move(night));
}

void frontend_app_t::connect(const base::string_t& address, uint32_t kind,
                             const base::string_t* password, uint32_t, const std::vector<uint8_t>&,
                             const base::string_t&, const base::string_t&) {
    // One session per window: another one runs in a front end of its own.
    // A controller made here would reach the peer only to be closed again.
    if (window_ && window_->has_session_tab()) {
        launch_frontend(address, kind == ui::main::session_kind_file_transfer ? 1 : 0);
        return;
    }
    const base::string_t secret = password ? *password : base::string_t();
    const int32_t channels = channels_of(kind);
    (void)pool_.ctrl_executor().post(
        [this, address, channels, secret] {
            open_session(address, channels, secret, base::string_t());
        },
        this);
}

bool frontend_app_t::has_session() const { return session_count() != 0; }

void frontend_app_t::launch_frontend(const base::string_t& address, uint32_t mode) {
    if (!links_.launcher)
        return;
    const uint32_t how = mode == 1 ? frontend_mode_file_transfer : frontend_mode_plain;
    (void)pool_.ctrl_executor().post(
        [this, how, address] {
            if (!base::process_handle_valid(links_.launcher->launch_frontend_process(how, address)))
                frontend_logger().warning("a further front end could not be started");
        },
        this);
}

int run_frontend_role(role_context_t& ctx) {
    if (!ui::gui_open_display()) {
        frontend_logger().error("no display for the main window");
        fprintf(stderr, "quenlix: %s needs a display.\n", mode_option(ctx.command.mode));
        return 1;
    }
    config_paths_t paths;
    paths.user_conf = user_path("user.conf");
    paths.system_conf = global_config_path("system.conf");
    std::unique_ptr<config_t> config;
    try {
        config = std::make_unique<config_t>(int32_t(ipc::process_kind_t::frontend),
                                            config_load_user | config_load_system, paths);
    } catch (const base::exception_t& e) {
        frontend_logger().error("the configuration cannot be read: %s", e.what());
        return 1;
    }
    ui::gui_app_t gui(config->store());
    gui_role_start_t gui_start(gui);
    if (getuid() == 0) {
        // Nothing of the user's is touched: no process-table row, no window.
        ui::main::root_warning_dialog_t warning(gui);
        warning.show();
        ui::gui_run_main_loop();
        return 0;
    }
    ipc::ipc_namespace_t own_space;
    frontend_links_t links;
    links.space = ctx.space ? ctx.space : &own_space;
    links.prefix = ctx.prefix;
    process_launcher_t own_launcher(links.space, ctx.program);
    links.launcher = ctx.launcher ? ctx.launcher : &own_launcher;
    frontend_start_t start;
    switch (ctx.command.mode) {
    case mode_t::file_transfer:
        start.address = ctx.command.argument;
        start.file_transfer = true;
        break;
    case mode_t::play: start.recording = ctx.command.argument; break;
    default: start.address = ctx.command.argument; break;
    }
    frontend_app_t app(gui, links);
    // A stop signal ends the sessions first, as closing the window does.
    set_gui_stop_action([&app] { app.shut_down(); });
    const int code = app.run(start);
    set_gui_stop_action(nullptr);
    return code;
}

}  // namespace app
