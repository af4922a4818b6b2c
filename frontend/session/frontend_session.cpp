// frontend/session/frontend_session.cpp: the viewer's session controller.
#include "frontend/session/frontend_session.h"

#include <chrono>

#include "base/config/config_binding.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "base/time/timer.h"
#include "frontend/session/chat_seams.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_handlers.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_view.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/capability_record.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/session_channel.h"
#include "prot/session_codes.h"
#include "prot/transfer_packets.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/accept_item.h"
#include "service/sessions/session_components.h"
#include "session/audio/playback_device.h"
#include "session/file_transfer/remote.h"

namespace session {
namespace {

// The class of the session's usage events, and of the pages a session
// opens beside its screen.
constexpr uint16_t usage_class_desktop = 0x0103;
constexpr uint16_t usage_class_pages = 0x0203;

// The service's send class for the controller's own channel.
constexpr uint8_t service_priority = 3;
// Start flags of the application's connect operation: a reconnect.
constexpr int32_t start_flags_reconnect = 8;
// The main window's entry is refreshed once a second.
constexpr uint32_t ticks_per_second = 1;
// The request kind of a recording's playback.
constexpr uint32_t local_playback_request = 3;
// The session channel's send class of options; the peer's backend takes
// input from the same one.
constexpr uint8_t class_options = 0;

// The viewer's own file-manager switch; a missing or unreadable key
// leaves it on.
bool file_manager_on(base::config_store_t& store) {
    base::config_entry_t entry(store, 0, "qx.features.file_manager");
    try {
        return entry.get_bool_all();
    } catch (const std::exception&) {
        return true;
    }
}

bool audio_off(base::config_store_t& store) {
    base::config_value_t mode(store, "qx.audio.playback_mode");
    try {
        return *mode.load_u32() == 0;
    } catch (const base::strconv_exception_t&) {
        return false;
    }
}

}  // namespace

namespace {

// What the accept road knows before the session information: every
// channel but the printer's, no address.
connect_request_t accept_request() {
    connect_request_t request;
    request.feature_flags = 125;
    return request;
}

}  // namespace

class frontend_session_t::link_t final : public i_session_link_t {
public:
    explicit link_t(frontend_session_t& host) : host_(host) {}
    void send_option(uint32_t code, int32_t value) override { host_.send_option(code, value); }
    void send_to_peer(const prot::packet_t& packet, uint8_t send_class) override {
        host_.session_channel_->send(packet, send_class, -1);
    }
    void send_to_service(const prot::packet_t& packet, uint8_t priority) override {
        host_.channel_->send(packet, priority, -1);
    }
    bool post_to_ctrl(const base::closure_t& job) override {
        return host_.app_.pool().ctrl_executor().post(job, &host_);
    }
    bool post_to_gui(const base::closure_t& job) override {
        return host_.app_.gui_executor().post(job, &host_);
    }
    bool playback() const override { return host_.road_ == road_playback; }
    bool closing() const override { return host_.state_.load() >= state_closing; }
    bool running() const override { return host_.state_.load() == state_running; }
    bool given_up() const override { return host_.close_requested_.load(); }
    std::shared_ptr<i_session_window_t> window() const override { return host_.window(); }
    void log_usage(const char* name, const base::string_t& parameters) override {
        host_.log_usage(name, parameters);
    }

private:
    frontend_session_t& host_;
};

const base::logger_t& frontend_logger() {
    static const base::logger_t log("session.frontend");
    return log;
}

const base::logger_t& frontend_session_t::logger() { return frontend_logger(); }

frontend_session_t::frontend_session_t(i_frontend_app_t& app, const connect_request_t& request)
    : frontend_session_t(app, request, request.recording.empty() ? road_connect : road_playback,
                         nullptr) {}

frontend_session_t::frontend_session_t(i_frontend_app_t& app, ipc::ipc_channel_t& listener)
    : frontend_session_t(app, accept_request(), road_accept, &listener) {}

frontend_session_t::frontend_session_t(i_frontend_app_t& app, const connect_request_t& request,
                                       session_road_t road, ipc::ipc_channel_t* listener)
    : app_(app),
      link_(std::make_unique<link_t>(*this)),
      handlers_(std::make_unique<handlers_t>(*this)),
      request_(request),
      road_(road),
      state_(road == road_accept ? state_accept : state_connect),
      session_clock_(std::make_unique<base::stopwatch_t>()),
      app_service_(road == road_playback ? nullptr : app.clipboard_service()),
      settings_(app.config()),
      preferences_(settings_, app.config()),
      features_(road, road == road_connect && audio_off(app.config())),
      handover_(&app.config(), "session_channel"),
      channel_(std::make_unique<ipc::ipc_channel_t>(app.pool())),
      // The service queues a frame for the peer on the send channel its
      // channel byte names; the session's own is 0.
      session_channel_(std::make_unique<prot::session_channel_t>(*channel_, 0, false)),
      auth_(app.config(), *this, request.password, request.connect_blob),
      file_sender_(std::make_unique<file_transfer::channel_sender_t>(*session_channel_)),
      files_(std::make_unique<file_transfer::file_channel_t>(*file_sender_,
                                                             file_manager_on(app.config()))),
      input_(*link_, features_, preferences_, input_facts()),
      view_ops_(view_ops_context()),
      switches_(
          app, *link_, settings_, preferences_, features_, viewing_, view_ops_,
          [this] { return caps_.load(); }, [this] { return facts(); }),
      chat_(app, *link_, chat_facts()) {
    const base::logger_t& log = logger();
    if (listener) {
        log.info("accepting the service's session (channels %d)", request_.feature_flags);
        if (!channel_->accept(*listener)) {
            log.error("no pending session to accept");
            throw base::construct_exception_t("Unable to accept.");
        }
    } else {
        log.info("connecting to %s (channels %d)", request_.address.to_string().c_str(),
                 request_.feature_flags);
        if (!base::process_handle_valid(request_.service) ||
            !channel_->connect(request_.prefix, request_.own, request_.service)) {
            log.error("no channel to the service");
            throw base::construct_exception_t("Service connection failed.");
        }
    }
    switches_.apply_lock_remote_account();
    clipboard_.apply_sync();
    chat_.set_model(app.make_chat(*this));
    if (road != road_playback)
        ticker_ = std::make_unique<base::periodic_timer_t>(app.pool(), ticks_per_second,
                                                           [this] { on_tick(); });
    setup();
    // A new global choice reaches a session that has none of its own.
    show_keyboard_watch_ = std::make_unique<base::config_binding_t>(
        app.config(), 0, "qx.keyboard.show_keyboard", [this] {
            set_show_keyboard(settings_.load_own_session_bool("qx.keyboard.show_keyboard",
                                                              "qx.session.show_keyboard"));
        });
    suppress_keys_watch_ = std::make_unique<base::config_binding_t>(
        app.config(), 0, "qx.image.suppress_keys", [this] { on_suppress_keys_changed(); });
}

frontend_session_t::~frontend_session_t() {
    // A wake-up dialog still up sends nothing through the controller that
    // goes.
    wake_road_->detach();
    restart_.stop();
    // A close still queued never runs on the controller that went.
    app_.pool().ctrl_executor().cancel(this);
    // A controller destroyed without a close still lets go of everything.
    if (teardowns_.load() == 0) {
        state_ = state_closing;
        teardown();
    }
    // The start message's time limit may have posted a start until the
    // teardown stopped it.
    app_.pool().ctrl_executor().cancel(this);
    app_.gui_executor().cancel(this);
    // The page leaves the main window's session list with its controller.
    if (std::shared_ptr<i_session_window_t> w = window()) {
        // Sides switched: the session goes on the other way round, so the
        // page asks for no comment on it.
        if (switched_sides_.load())
            w->set_session_id(0);
        if (frontend_main_window_t* main = app_.main_window())
            main->remove_session_window(*w);
    }
    base::string_t wiped = request_.password;
    wiped.wipe();
}

void frontend_session_t::setup() {
    frontend_main_window_t* main = app_.main_window();
    if (!main)
        return;
    std::shared_ptr<i_session_window_t> window = main->create_session_window(*this);
    if (!window)
        return;
    const base::string_t title = tab_title();
    const int32_t flags = request_.feature_flags;
    if (flags & 2)
        main->add_page(*window, view_file_manager, title);
    if (flags & 1)
        main->add_page(*window, 0, title);
    if (flags & 0x80)
        main->add_page(*window, view_vpn, title);
    if (road_ == road_playback) {
        main->add_page(*window, view_playback, title);
        window->show_playback_controls(&playback_);
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        window_ = window;
        listener_ = main->session_listener(*this);
    }
    // On the GUI loop: the page shows its content and takes the keyboard,
    // and the main window's entry learns of the session.
    if (!app_.gui_executor().post(
            [this] {
                if (std::shared_ptr<i_session_window_t> w = this->window())
                    w->show();
                session_listener_t* listener = nullptr;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    listener = listener_;
                }
                const uint32_t state = state_.load();
                if (listener && state != state_closing && state != state_closed)
                    listener->refresh(this);
            },
            this))
        logger().error("the GUI thread takes no work");
}

std::shared_ptr<i_session_window_t> frontend_session_t::window() const {
    std::lock_guard<std::mutex> hold(lock_);
    return window_;
}

void frontend_session_t::start() {
    const uint32_t state = state_.load();
    if (state != state_connect && state != state_accept)
        return;
    if (!inapp_.begin_start())
        return;
    const base::logger_t& log = logger();
    log.info("session starts");
    channel_->set_disconnect_handler([this] {
        logger().info("the service's channel closed");
        request_close(false);
    });
    using base::prot::make_packet_handler;
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_credential));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_auth_request));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_event));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_session_info));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_connected));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_result));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_session_end));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_connection_info));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_send_rate));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_queue_notice));
    channel_->subscribe(
        make_packet_handler(&actions_, &frontend_service_actions_t::on_terminal_sessions));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_command));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_session_option));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_vpn_status));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_peer_capabilities));
    channel_->subscribe(
        make_packet_handler(handlers_.get(), &handlers_t::on_remote_restart_request));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_clipboard_ready));
    channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_bandwidth_limit));
    handover_.subscribe(*channel_);
    session_channel_->subscribe(
        make_packet_handler(handlers_.get(), &handlers_t::on_feature_state));
    session_channel_->subscribe(make_packet_handler(&chat_, &frontend_chat_t::on_chat));
    session_channel_->subscribe(
        make_packet_handler(&input_, &frontend_input_t::on_keyboard_layout));
    session_channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_option_reply));
    session_channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_state_notice));
    session_channel_->subscribe(
        make_packet_handler(handlers_.get(), &handlers_t::on_monitor_index));
    session_channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_file_request));
    session_channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_file_list));
    session_channel_->subscribe(make_packet_handler(&sound_, &frontend_sound_t::on_sound));
    session_channel_->subscribe(make_packet_handler(handlers_.get(), &handlers_t::on_sysinfo));
    // With a screen the view takes the markers and passes the sound's on.
    if ((request_.feature_flags & 1) == 0)
        session_channel_->subscribe(
            make_packet_handler(handlers_.get(), &handlers_t::on_sound_marker));

    // The accepted session names this side once the service announced it
    // (on_connected).
    if (road_ == road_playback) {
        // The service's player plays the file as a peer would send it;
        // the session starts at once.
        send_to_service(ipc::ipc_session_request_pkt_t(local_playback_request, request_.recording));
        if (!app_.pool().ctrl_executor().post([this] { on_session_started(); }, this))
            log.error("the control thread takes no work");
    } else if (road_ != road_accept) {
        // The first answer's nonce, drawn while the request travels (a
        // process's first random draw takes milliseconds), on the GUI
        // thread, where the answer is built: the answer then never waits
        // for a draw of its own.
        const std::function<void()> draw = auth_.nonce_job();
        (void)app_.gui_executor().post([draw] { draw(); }, this);
        const uint32_t flags =
            request_.np_flag ? ipc::ipc_session_request_pkt_t::flag_no_direct : 0;
        send_to_service(ipc::ipc_session_request_pkt_t(request_.address, app_.own_identity(), flags,
                                                       uint32_t(request_.feature_flags),
                                                       app_.account_record()));
    }
    channel_->start();
    // While the request travels: the main window's refresh timer, which
    // attaches to every worker.
    if (ticker_)
        ticker_->start();
    if (std::shared_ptr<i_session_window_t> w = window()) {
        w->set_delegate(&window_delegate_);
        if (auto* observer = dynamic_cast<i_permission_listener_t*>(w.get()))
            features_.add_observer(observer);
    }
}

// --- Authentication ------------------------------------------------------------

void frontend_session_t::send_to_service(const prot::packet_t& packet) {
    channel_->send(packet, service_priority, -1);
}

void frontend_session_t::ask_password(bool prompt_flag, uint32_t prompt_value) {
    std::shared_ptr<i_session_window_t> w = window();
    if (w && auth_.password_refused())
        w->show_password_refused_dialog(prompt_flag, prompt_value);
    else if (w)
        w->show_password_dialog(prompt_flag, prompt_value);
}

void frontend_session_t::ask_two_factor_code() {
    if (std::shared_ptr<i_session_window_t> w = window())
        w->show_two_factor_dialog();
}

void frontend_session_t::show_wait_for_accept() {
    if (std::shared_ptr<i_session_window_t> w = window())
        w->show_state_dialog(5, result_t{0, 0});
}

void frontend_session_t::submit_given_password(const base::string_t& password, bool remember) {
    submit_password_impl(password, remember);
}

void frontend_session_t::submit_password(const base::string_t& text, bool remember) {
    submit_password_impl(text, remember);
}

void frontend_session_t::submit_password_impl(const base::string_t& password, bool remember) {
    // The copy lives in the job until the answer is built; the job wipes it.
    auto copy = std::make_shared<base::string_t>(password);
    const bool posted = app_.gui_executor().post(
        [this, copy, remember] {
            if (std::shared_ptr<i_session_window_t> w = window())
                w->show_state_dialog(3, result_t{0, 0});
            (void)auth_.answer_password(*copy, remember);
            copy->wipe();
        },
        this);
    if (!posted)
        copy->wipe();
}

void frontend_session_t::submit_two_factor_code(const base::string_t& text) {
    if (std::shared_ptr<i_session_window_t> w = window())
        w->show_state_dialog(3, result_t{0, 0});
    auth_.submit_two_factor_code(text);
}

void frontend_session_t::handlers_t::on_auth_request(ipc::ipc_auth_request_pkt_t& packet) {
    host_.auth_.on_auth_request(packet);
}

void frontend_session_t::handlers_t::on_credential(ipc::ipc_auth_pkt_t& packet) {
    host_.auth_.on_credential(packet);
}

// --- Peer information and start ---------------------------------------------------

void frontend_session_t::handlers_t::on_session_info(ipc::ipc_session_features_pkt_t& packet) {
    host_.caps_ = packet.caps.caps;
    host_.remote_os_kind_ = packet.caps.os_kind;
    host_.conn_attr_ = packet.attributes.get();
    host_.preferences_.set_caps(packet.caps.caps);
    host_.auth_.set_peer_caps(packet.caps.caps);
    if (packet.identity.number != 0)
        host_.settings_.set_client_id(packet.identity.number);
    host_.switches_.apply_lock_remote_account();
    host_.clipboard_.apply_sync();
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        host_.remote_alias_ = packet.identity.name;
    }
    host_.logger().info("peer %u: %s", packet.identity.number,
                        prot::capability_text(packet.caps.caps).c_str());
    if (!host_.is_playback())
        host_.app_.add_recent_session(host_.recent_session_text(), host_.settings_.client_id());
    const prot::ipc_user_identity_t own = host_.app_.own_identity();
    chat_peer_t self;
    self.client_id = own.number;
    self.alias = own.name;
    host_.add_chat_line(chat_line_request_sent, own.number, chat_display_name(self));
    host_.refresh_actions();
}

void frontend_session_t::handlers_t::on_connected(ipc::ipc_session_info_pkt_t& packet) {
    const uint32_t state = host_.state_.load();
    if (state != state_connect && state != state_accept)
        return;
    host_.caps_ = packet.caps.caps;
    host_.remote_os_kind_ = packet.caps.os_kind;
    host_.conn_attr_ = packet.attributes.get();
    host_.preferences_.set_caps(packet.caps.caps);
    if (packet.identity.number != 0) {
        host_.settings_.set_client_id(packet.identity.number);
        std::lock_guard<std::mutex> hold(host_.lock_);
        host_.remote_alias_ = packet.identity.name;
    }
    if (std::shared_ptr<i_session_window_t> w = host_.window())
        w->set_session_id(packet.value2);
    if (host_.road_ == road_accept)
        host_.send_to_service(
            ipc::ipc_session_request_pkt_t(vexnet::address_t(), host_.app_.own_identity(), 0,
                                           uint32_t(host_.request_.feature_flags), {}));
    // Before the start is posted, so the start's own refresh comes last.
    host_.refresh_actions();
    if (!host_.app_.pool().ctrl_executor().post([this] { host_.on_session_started(); }, &host_))
        host_.logger().error("the control thread takes no work");
}

void frontend_session_t::on_session_started() {
    const uint32_t state = state_.load();
    if (state != state_connect && state != state_accept)
        return;
    const base::logger_t& log = logger();
    log.info(state == state_accept ? "accept" : "connect");
    const int32_t flags = request_.feature_flags;
    if (flags & 1) {
        std::unique_ptr<session_view_t> view;
        try {
            view = app_.make_view(*session_channel_, *this);
        } catch (const base::out_of_memory_exception_t&) {
            log.error("no memory for the session's view");
            if (std::shared_ptr<i_session_window_t> w = window()) {
                w->dismiss_dialog();
                w->show_failure_dialog(1, 0);
            }
            return;
        }
        session_view_t* started = view.get();
        {
            std::lock_guard<std::mutex> hold(view_lock_);
            view_ = std::move(view);
        }
        if (started)
            started->start();
    }
    // The clipboard channel's own clipboard, when the application has a
    // clipboard service; else the service keeps the session's clipboard.
    if ((flags & 4) && app_service_ && !is_playback())
        clipboard_.start_channel();
    // The pages beside the screen count once per session that has them.
    if (!is_playback())
        if (base::telemetry_t* t = app_.telemetry()) {
            if (flags & 2)
                t->log_event(usage_class_pages, base::string_t("file_manager"), base::string_t());
            if (flags & 0x80)
                t->log_event(usage_class_pages, base::string_t("vpn"), base::string_t());
        }
    view_ops_.apply_image_settings();
    // Sound needs its channel (bit 4; a recording carries it), and a
    // session with this very client would only hear itself.
    const bool self = !is_playback() && settings_.client_id() != 0 &&
                      settings_.client_id() == app_.own_identity().number;
    sound_.start(is_playback() || (flags & 0x10) != 0, self, viewing_.view_settings().audio_wanted);
    viewing_.send_start_options();
    if (flags & 1) {
        log.info("asking for the screen");
        send_option(prot::option_streaming, 1);
        apply_start_presentation();
    }
    actions_.send_recording_settings(remote_os_kind_.load(), caps_.load());
    state_ = state_running;
    log.info("session runs");
    run_start_us_ = session_clock_->elapsed_us();
    if (ticker_)
        ticker_->start_ticking();
    add_chat_line(chat_line_session_started, settings_.client_id(), peer_display_text());
    refresh_actions();
    std::lock_guard<std::mutex> hold(lock_);
    if (listener_)
        listener_->set_session(this);
}

void frontend_session_t::send_option(uint32_t code, int32_t value) {
    if (is_playback())
        return;
    session_channel_->send(prot::sess_option_pkt_t(uint8_t(code), value), class_options, -1);
}

// --- Events and the end -------------------------------------------------------------

void frontend_session_t::handlers_t::on_event(ipc::ipc_value_pkt_t<0x14, uint8_t>& packet) {
    const base::logger_t& log = host_.logger();
    std::shared_ptr<i_session_window_t> w = host_.window();
    // The woken peer is connected again.
    if (packet.value == ipc::ipc_14_connected || packet.value == ipc::ipc_14_authenticating)
        host_.wake_road_->session_goes_on();
    switch (packet.value) {
    case ipc::ipc_14_peer_backend_new:
        if (w)
            w->show_failure_dialog(4, 0);
        break;
    case ipc::ipc_14_peer_backend_restarts: {
        // The peer's backend goes away: its screen stream ends with it,
        // and the next one numbers input from the start.
        log.info("the peer's backend restarts");
        std::unique_ptr<session_view_t> view;
        {
            std::lock_guard<std::mutex> hold(host_.view_lock_);
            view = std::move(host_.view_);
        }
        if (view)
            view->stop();
        view.reset();
        if (w && w->has_dialog())
            w->dismiss_dialog();
        host_.input_.restart_numbering();
        host_.auth_.set_restart_mode(0);
        host_.send_to_service(ipc::ipc_pkt_14_t(ipc::ipc_14_backend_back));
        break;
    }
    case ipc::ipc_14_switch_ended:
        // Switching sides belongs to the session page's actions.
        log.info("the switch of sides ended");
        break;
    case 8:
        if (w)
            w->show_failure_dialog(2, 0);
        break;
    case 9:
        if (w)
            w->dismiss_dialog();
        break;
    case 10:
        // The remote computer restarts: the session ends and the page
        // waits for the peer to come back.
        log.info("the remote computer restarts");
        host_.restart_.begin();
        if (w)
            w->show_state_dialog(6, desk_rt_restarting);
        break;
    case 11:
    case 12:
    case 13:
    case 17: {
        host_.restart_.end();
        host_.auth_.set_restart_mode(0);
        // Each of these ends a remote restart's wait with its own notice.
        uint32_t notice = 17;
        if (packet.value != 17)
            notice = packet.value == 11 ? 8 : packet.value == 12 ? 10 : 9;
        if (w)
            w->show_failure_dialog(notice, 0);
        break;
    }
    case ipc::ipc_14_peer_backend_elevated:
        if (w)
            w->show_failure_dialog(12, 0);
        break;
    case ipc::ipc_14_peer_busy:
        if (w)
            w->show_state_dialog(4, result_t{0, 0});
        break;
    default: break;
    }
}

void frontend_session_t::handlers_t::on_result(ipc::ipc_result_pkt_t& packet) {
    host_.logger().info("the session ends: %s", packet.result.to_name().c_str());
    // Reported with the connection kind of the session that ends.
    host_.log_session_settings();
    host_.session_state_extra_ = 0;
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        host_.last_result_ = packet.result;
    }
    host_.wake_road_->session_ended(packet.result);
    if (std::shared_ptr<i_session_window_t> w = host_.window())
        w->show_state_dialog(6, packet.result);
    host_.refresh_actions();
    if (packet.result == desk_rt_switched_sides) {
        // The session goes on the other way round: this one is over for
        // good, without a status line of its end.
        host_.switched_sides_ = true;
        host_.request_close(true);
        return;
    }
    if (host_.state_.load() != state_closed)
        host_.add_chat_line(packet.result == desk_rt_rejected ? chat_line_request_rejected
                                                              : chat_line_session_closed,
                            host_.settings_.client_id(), host_.peer_display_text());
}

void frontend_session_t::handlers_t::on_session_end(ipc::ipc_session_end_pkt_t& packet) {
    // The service names the peer the result concerns (an offline peer's
    // client ID).
    host_.logger().info("the session ends for %u: %s", packet.flags,
                        packet.result.to_name().c_str());
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        host_.last_result_ = packet.result;
    }
    if (packet.flags != 0)
        host_.settings_.set_client_id(packet.flags);
    host_.wake_road_->session_ended(packet.result);
    if (std::shared_ptr<i_session_window_t> w = host_.window())
        w->show_state_dialog(6, packet.result);
    host_.refresh_actions();
}

void frontend_session_t::handlers_t::on_feature_state(prot::sess_feature_state_pkt_t& packet) {
    const int32_t kind = session_features_t::kind_of_wire_id(packet.feature);
    if (kind == feature_clipboard || kind == feature_clipboard_files)
        host_.clipboard_.merge_report(uint32_t(kind), packet.state);
    else if (host_.features_.on_peer_state(packet.feature, packet.state,
                                           !audio_off(host_.app_.config())) >= 0)
        host_.switches_.after_feature_report(uint32_t(kind));
    else
        return;
    host_.refresh_actions();
}

void frontend_session_t::handlers_t::on_connection_info(service::ipc_pkt_10_t& packet) {
    host_.logger().debug("connection information %u taken", packet.code);
    if (packet.code == 1)
        host_.session_state_extra_ = 2;
    else if (packet.code == 2)
        host_.session_state_extra_ = 1;
    host_.refresh_actions();
    host_.reports_.set_record(packet.text, packet.data);
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        listener = host_.listener_;
    }
    if (listener)
        listener->on_peer_record();
}

void frontend_session_t::handlers_t::on_send_rate(service::ipc_pkt_11_t&) {}

void frontend_session_t::handlers_t::on_queue_notice(service::ipc_pkt_05_t&) {}

void frontend_session_t::handlers_t::on_command(ipc::ipc_pkt_17_t& packet) {
    std::shared_ptr<i_session_window_t> w = host_.window();
    // Every command ends the drawing, before what it shows: a page that
    // follows must find the drawing over.
    const bool was_drawing = host_.drawing_.exchange(false);
    switch (packet.command) {
    case ipc::ipc_pkt_17_t::command_switch_failed:
        if (w)
            w->show_state_dialog(3, result_t{0, 0});
        break;
    case 5:
        // The peer's answer to a stroke the user is drawing.
        if (w && was_drawing)
            w->drawing_event(packet.command);
        break;
    case 7:
        if (w)
            w->show_state_dialog(5, result_t{0, 0});
        break;
    case 8:
        if (w)
            w->show_state_dialog(6, host_.last_result());
        break;
    case 9:
        if (w)
            w->show_state_dialog(7, host_.last_result());
        break;
    case ipc::ipc_pkt_17_t::command_running:
        // A session without a screen has no picture to replace the
        // connecting page: it goes when the session runs.
        if (!(host_.request_.feature_flags & 1) && (host_.request_.feature_flags & 0x82)) {
            if (w)
                w->dismiss_dialog();
            // No picture will tell that the session is ready.
            host_.on_view_ready();
        }
        break;
    default: host_.logger().debug("service command %u taken", packet.command); break;
    }
}

void frontend_session_t::handlers_t::on_session_option(ipc::ipc_session_option_pkt_t& packet) {
    if (host_.is_playback())
        host_.playback_.on_status(packet, host_.window(), [this] {
            std::lock_guard<std::mutex> hold(host_.view_lock_);
            return host_.view_ ? host_.view_->is_busy() : true;
        });
    else
        host_.logger().debug("session option taken");
}

result_t frontend_session_t::last_result() const {
    std::lock_guard<std::mutex> hold(lock_);
    return last_result_;
}

bool frontend_session_t::has_view() const {
    std::lock_guard<std::mutex> hold(view_lock_);
    return view_ != nullptr;
}

void frontend_session_t::disconnect(bool leave_window, bool end) {
    logger().info("closed by the user");
    if (leave_window)
        if (frontend_main_window_t* main = app_.main_window()) {
            main->show_panel(frontend_main_window_t::panel_connect, *this);
            if (main->mode() == frontend_main_window_t::panel_address_book)
                main->show_panel(frontend_main_window_t::panel_address_book, *this);
        }
    if (state_.load() == state_running)
        add_chat_line(chat_line_session_closed, settings_.client_id(), peer_display_text());
    // A restart given up: its token must not log a later session in.
    (void)auth_.forget_pending_token();
    {
        std::lock_guard<std::mutex> hold(lock_);
        last_result_ = result_success;
    }
    request_close(end);
}

void frontend_session_t::close(bool leave_page, bool final) { disconnect(leave_page, final); }

void frontend_session_t::request_close(bool final) {
    if (close_requested_.load())
        return;
    if (final && close_requested_.exchange(true))
        return;
    tunnels_.stop_watch();
    if (!app_.pool().ctrl_executor().post([this, final] { close_session(final ? 1 : 0); }, this))
        logger().error("the control thread takes no work");
}

void frontend_session_t::close_session(uint32_t flags) {
    const uint32_t state = state_.load();
    if (state == state_closed) {
        if (flags & 1)
            app_.release_session(*this);
        return;
    }
    close_flags_ |= flags;
    if (state == state_closing)
        return;
    state_ = state_closing;
    teardown();
}

void frontend_session_t::reconnect() {
    if (!request_.address.is_valid()) {
        logger().warning("no address to connect to again");
        return;
    }
    if (std::shared_ptr<i_session_window_t> w = window())
        w->release_view();
    base::string_t text = request_.address.to_string();
    // The new session keeps off a direct connection as this one did.
    if (request_.np_flag)
        text = text + base::string_t("/np");
    logger().info("connecting to %s again", text.c_str());
    if (!app_.connect(text, request_.feature_flags, start_flags_reconnect))
        logger().error("the new session to %s could not be made", text.c_str());
    request_close(true);
}

int64_t frontend_session_t::session_age_us() const {
    return session_clock_->elapsed_us() - run_start_us_.load();
}

void frontend_session_t::on_tick() {
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener = listener_;
    }
    if (listener && state_.load() == state_running)
        listener->tick(*this);
}

void frontend_session_t::teardown() {
    if (teardowns_.fetch_add(1) != 0)
        return;
    const base::logger_t& log = logger();
    log.info("tearing the session down");
    tunnels_.stop_watch();
    inapp_.stop();
    std::shared_ptr<i_session_window_t> w;
    session_listener_t* listener = nullptr;
    std::unique_ptr<session_view_t> view;
    i_system_info_receiver_t* waiting = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        w = window_;
        listener = listener_;
        waiting = std::exchange(sysinfo_receiver_, nullptr);
    }
    {
        std::lock_guard<std::mutex> hold(view_lock_);
        view = std::move(view_);
    }
    log_session_settings();
    if (ticker_) {
        ticker_->stop_ticking();
        ticker_->stop();
    }
    if (listener)
        listener->set_session(nullptr);
    app_.gui_executor().cancel(this);
    // No answer comes any more: a popover still waiting for one goes.
    if (waiting)
        waiting->hide();
    if (frontend_main_window_t* main = app_.main_window())
        main->select_panel_entry(frontend_main_window_t::panel_entry_closed);
    if (w) {
        w->show_virtual_keyboard(false, false);
        w->set_delegate(nullptr);
        if (auto* observer = dynamic_cast<i_permission_listener_t*>(w.get()))
            features_.remove_observer(observer);
    }
    view_ops_.release_local_pointer();
    if (view)
        view->stop();
    view.reset();
    clipboard_.stop();
    // The transcript may outlive this controller.
    chat_.unbind();
    sound_.stop();
    // Jobs and requests end before the channel they travel on.
    files_->stop();
    // The channel is stopped on the control thread, as every startable.
    ipc::ipc_channel_t* channel = channel_.get();
    app_.pool().ctrl_executor().invoke([channel] { channel->stop(); });
    state_ = state_closed;
    session_state_extra_ = 0;
    log.info("session closed");
    if (close_flags_.load() & 1) {
        // Given up for good: no closed page, the application takes the
        // controller back.
        refresh_actions();
        app_.release_session(*this);
        return;
    }
    // A restarting remote computer keeps its own closed page.
    if (w)
        w->show_state_dialog(restart_.pending() ? 7 : 6, last_result());
    refresh_actions();
}

// --- Usage events ------------------------------------------------------------------

void frontend_session_t::log_usage(const char* name, const base::string_t& parameters) {
    if (base::telemetry_t* t = app_.telemetry())
        t->log_event(usage_class_desktop, base::string_t(name), parameters);
}

void frontend_session_t::log_session_settings() {
    if (settings_logged_.exchange(true))
        return;
    const quality_state_t q = viewing_.quality();
    // Once per session, not once per process: every session's settings
    // count. Both quality modes may be present.
    base::telemetry_params_t params;
    params.add("featflag", uint32_t(request_.feature_flags));
    params.add("quality", q.preset);
    if (q.lossless_active)
        params.add("qmode", base::string_t("lossless"));
    if (q.adaptive)
        params.add("qmode", base::string_t("adaptive"));
    params.add("conflag", conn_attr_.load());
    params.add("contype", session_state_extra_.load());
    log_usage("session_settings", params.text());
}

// --- Input ------------------------------------------------------------------------------

session_facts_t frontend_session_t::facts() {
    session_facts_t f;
    f.session_state = state_.load();
    f.caps = caps_.load();
    std::shared_ptr<i_session_window_t> w = window();
    f.window_allows = w != nullptr && !w->has_dialog();
    if (w)
        f.display_selection = uint32_t(w->view());
    base::config_entry_t adaptive(app_.config(), 0, "qx.features.quality_adaptive");
    f.quality_adaptive_feature = adaptive.get_bool_all();
    f.relative_mouse = view_ops_.relative_mouse();
    f.handed_over = road_ == road_accept;
    return f;
}

bool frontend_session_t::request_viewport_size(uint32_t width, uint32_t height) {
    if (!(caps_.load() >> cap_request_vp_dimensions & 1))
        return false;
    send_option(prot::option_viewport, int32_t((width << prot::viewport_width_shift) + height));
    return true;
}

bool frontend_session_t::key_focus_allows() {
    bool focused = false;
    {
        std::lock_guard<std::mutex> hold(view_lock_);
        focused = view_ && view_->has_key_focus();
    }
    int32_t kind = 0;
    int32_t value = 0;
    frontend_main_window_t* main = app_.main_window();
    const bool answered = main != nullptr && main->key_focus(kind, value);
    if (!focused)
        return false;
    // Values -5 to -2 are the session's own pages (file manager, playback,
    // VPN), which take no keys.
    return !answered ||
           (kind == frontend_main_window_t::panel_session && (value < -5 || value > -2));
}

bool frontend_session_t::call_view(const std::function<void(session_view_t&)>& f) {
    std::lock_guard<std::mutex> hold(view_lock_);
    if (!view_)
        return false;
    f(*view_);
    return true;
}

view_ops_context_t frontend_session_t::view_ops_context() {
    return view_ops_context_t{
        app_,
        *link_,
        settings_,
        preferences_,
        features_,
        viewing_,
        input_,
        *this,
        [this] { return facts(); },
        [this](const std::function<void(session_view_t&)>& f) { return call_view(f); }};
}

input_facts_t frontend_session_t::input_facts() {
    input_facts_t facts;
    facts.caps = [this] { return caps_.load(); };
    facts.key_focus = [this] { return key_focus_allows(); };
    facts.capture_changing = [this] { return view_ops_.capture_changing(); };
    facts.local_layout_changed = [this](uint32_t& id) {
        return app_.local_layout_changed(*this, id);
    };
    return facts;
}

// --- Switches ---------------------------------------------------------------------------

uint32_t frontend_session_t::feature_state(uint32_t index) {
    return features_.feature_state(index).bits();
}

peer_info_t frontend_session_t::peer_info() {
    peer_info_t info;
    info.client_id = settings_.client_id();
    std::lock_guard<std::mutex> hold(lock_);
    info.alias = remote_alias_;
    return info;
}

// --- Sound ---------------------------------------------------------------------------

void frontend_session_t::handlers_t::on_sound_marker(prot::sess_stream_ack_pkt_t& packet) {
    host_.stream_marker(packet.stream_kind, packet.ack_flags);
}

void frontend_session_t::stream_marker(uint8_t stream, uint64_t flags) {
    sound_.stream_marker(stream, flags);
}

// --- Files ---------------------------------------------------------------------------

void frontend_session_t::handlers_t::on_file_request(prot::sess_file_request_pkt_t& packet) {
    host_.files_->on_packet(packet);
}

void frontend_session_t::handlers_t::on_file_list(prot::sess_file_response_pkt_t& packet) {
    host_.files_->on_packet(packet);
}

}  // namespace session
