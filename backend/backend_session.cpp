#include "backend/backend_session.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "backend/backend_app.h"
#include "backend/backend_checks.h"
#include "backend/background_part.h"
#include "backend/board_part.h"
#include "backend/clipboard_part.h"
#include "backend/desk_channel.h"
#include "backend/desktop_options.h"
#include "backend/idle_part.h"
#include "backend/options_part.h"
#include "backend/peer_record.h"
#include "backend/peer_sink.h"
#include "backend/permissions_part.h"
#include "backend/pointer_adapters.h"
#include "backend/receivers_part.h"
#include "backend/screen_part.h"
#include "backend/session_ending.h"
#include "backend/sound_part.h"
#include "backend/start_wait.h"
#include "backend/sysinfo_part.h"
#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/text/encoding.h"
#include "base/threads/executor.h"
#include "base/threads/job_thread.h"
#include "base/threads/startable.h"
#include "base/threads/thread.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "base/time/timer.h"
#include "codec/image.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "input/key_input_handler.h"
#include "input/session_key_channel.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/session_packets.h"
#include "prot/capability_record.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/session_channel.h"
#include "prot/session_codes.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"
#include "service/admission/profile_store.h"
#include "service/hub/raw_packets.h"
#include "service/platform/trace_files.h"
#include "service/sessions/session_components.h"
#include "service/sessions/session_record.h"
#include "session/audio/capture_device.h"
#include "x11/monitors.h"
#include "x11/pointer_handler.h"

namespace session {
namespace {

// Sends to the service: priority 3 of the session's mailbox.
constexpr uint8_t service_send_class = 3;
constexpr uint8_t chat_send_class = 5;
// IPC 0x43: the kind the service repeats (not logged) and the answer.
constexpr uint8_t vpn_request_repeated = 4;
constexpr uint8_t vpn_request_answer = 5;
// IPC 0x10 connection kinds, and the accept connection state each gives.
constexpr uint32_t link_relayed = 1;
constexpr uint32_t link_direct = 2;
constexpr uint32_t accept_link_none = 0;
constexpr uint32_t accept_link_direct = 1;
constexpr uint32_t accept_link_relayed = 2;
// What the application's prepare_desktop answers.
constexpr uint32_t desktop_ready = 0;
constexpr uint32_t desktop_wait = 1;

std::atomic<uint32_t> session_counter{0};

uint32_t boot_ms() { return uint32_t(base::monotonic_ms()); }

}  // namespace

// The service's packets to the session (IPC), on the mailbox's pool
// workers.
class backend_session_t::mailbox_t {
public:
    explicit mailbox_t(backend_session_t& session) : s_(session) {}

    void on_result(ipc::ipc_result_pkt_t& packet);
    void on_incoming(ipc::ipc_incoming_session_pkt_t& packet);
    void on_setting(ipc::ipc_session_setting_pkt_t& packet);
    void on_connection(service::ipc_pkt_10_t& packet);
    void on_permissions(ipc::ipc_permissions_pkt_t& packet);
    void on_stop(ipc::ipc_pkt_28_t& packet);
    void on_vpn_state(ipc::ipc_vpn_state_pkt_t& packet);
    void on_vpn_request(ipc::ipc_vpn_request_pkt_t& packet);
    void on_command(ipc::ipc_pkt_17_t& packet);
    void on_invitation(ipc::ipc_invitation_pkt_t& packet);
    void on_service_state(ipc::ipc_pkt_4e_t& packet);
    void on_block_limit(service::ipc_pkt_05_t& packet);
    void on_estimate(service::ipc_pkt_11_t& packet);

private:
    backend_session_t& s_;
};

// The parts and the channels, in the order they are built; they go in
// the reverse one, after the session's destructor stopped them.
struct backend_session_t::parts_t {
    // The peer, its link and the accept-window entry.
    std::unique_ptr<peer_record_t> record;
    // The ending flag and the teardown thread.
    std::unique_ptr<session_ending_t> ending;
    // The permissions, their way into the session first.
    std::unique_ptr<permission_adapter_t> permission_adapter;
    std::unique_ptr<permissions_part_t> permissions;
    // Channels: the mailbox first, the session channel inside it; the
    // mailbox's handlers outlive it.
    std::unique_ptr<mailbox_t> mailbox_handlers;
    std::unique_ptr<ipc::ipc_channel_t> mailbox;
    std::unique_ptr<prot::session_channel_t> channel;
    std::unique_ptr<peer_sink_t> sink;
    // Its channel subscribes to the session channel and sends through the
    // sink: it goes before them.
    std::unique_ptr<clipboard_part_t> clipboard;
    // The receivers and what their pointer one asks of the session.
    std::unique_ptr<pointer_session_adapter_t> pointer_session;
    std::unique_ptr<receivers_part_t> receivers;
    std::unique_ptr<screen_part_t> screen;
    // Its lock comes before the screen's.
    std::unique_ptr<adaptive_quality_t> adaptive;
    std::unique_ptr<sound_part_t> sound;
    std::unique_ptr<desktop_options_t> no_desktop_options;
    std::unique_ptr<board_part_t> board;
    std::unique_ptr<sysinfo_part_t> sysinfo;
    // The options, their way into the session first.
    std::unique_ptr<option_adapter_t> option_adapter;
    std::unique_ptr<options_part_t> options;
    // The idle disconnect: armed at the admission, stopped with the
    // receivers.
    std::unique_ptr<idle_part_t> idle;
    std::unique_ptr<background_part_t> background;
    // The pause before start_channels; its waiter posts them.
    std::unique_ptr<start_wait_t> start_wait;
};

// The session as its options reach it: the permission lock around each
// permission step, the screen's lock around each screen step.
class backend_session_t::option_adapter_t final : public option_target_t {
public:
    explicit option_adapter_t(backend_session_t& session) : s_(session) {}

    service::feature_state_t effective_state(uint32_t index) override {
        return s_.p_->permissions->permission_state(index);
    }
    bool audio_refused() override { return s_.p_->permissions->audio_refused(); }
    bool change_enabled(uint32_t index, bool on) override {
        return s_.p_->permissions->change_enabled(index, on);
    }
    void broadcast_if(bool changed) override {
        if (changed)
            s_.p_->permissions->broadcast();
    }
    void apply_input_permission() override { s_.p_->permissions->apply_input_permission(); }
    bool follow_sound() override { return s_.post(&backend_session_t::apply_sound); }
    void set_streaming(bool on) override { s_.p_->screen->set_streaming(on); }
    bool streaming_requested() override { return s_.p_->screen->streaming_requested(); }
    void block_local_input(const prot::sess_option_pkt_t& packet) override {
        const bool on = packet.value != 0;
        bool changed = false;
        const bool allowed = s_.p_->permissions->block_input(on, changed, [&] {
            s_.logger_.info("session %u: block local input %s", s_.number_, on ? "on" : "off");
            base::mutex_guard_t workers(s_.local_input_lock_);
            input::input_injector_t* injector = s_.app_.injector();
            input::desktop_monitor_t* monitor = s_.app_.desktop_monitor();
            if (on && !s_.local_input_blocked_) {
                s_.local_input_blocked_ = true;
                if (injector)
                    injector->block();
                if (monitor)
                    monitor->set_local_input_enabled(false);
            } else if (!on && s_.local_input_blocked_) {
                s_.local_input_blocked_ = false;
                if (injector)
                    injector->unblock();
                if (monitor)
                    monitor->set_local_input_enabled(true);
            }
        });
        if (!allowed) {
            s_.logger_.warning("session %u: block local input %d refused", s_.number_,
                               packet.value);
            return;
        }
        broadcast_if(changed);
    }
    bool with_screen(const std::function<void(desk_channel_t&)>& use) override {
        return s_.with_screen(use);
    }
    bool desktop_shown() override { return (s_.channel_set() & channel_deskrt) != 0; }
    prot::ipc_user_identity_t peer() override { return s_.peer(); }
    prot::ipc_user_identity_t own_identity() override { return s_.app_.client_identity(); }
    void privacy_changed(bool on) override { s_.app_.privacy_changed(s_, on); }
    void request_sysinfo() override { s_.p_->sysinfo->request(); }
    adaptive_quality_t& adaptive() override { return *s_.p_->adaptive; }
    const base::config_store_t& config() override { return s_.app_.config(); }
    desktop_options_t& desktop_options() override { return s_.app_.desktop_options(); }
    void monitor_changed(const base::rect_t& monitor) override { s_.app_.monitor_changed(monitor); }
    input::desktop_monitor_t* desktop_monitor() override { return s_.app_.desktop_monitor(); }
    input::input_injector_t* injector() override { return s_.app_.injector(); }
    void send_to_peer(const prot::packet_t& packet, uint8_t send_class) override {
        s_.send_to_peer(packet, send_class);
    }
    void send_to_service(const prot::packet_t& packet) override { s_.send_to_service(packet); }

private:
    backend_session_t& s_;
};

// The session as its permissions reach it.
class backend_session_t::permission_adapter_t final : public permission_target_t {
public:
    explicit permission_adapter_t(backend_session_t& session) : s_(session) {}

    bool past_new() override { return s_.state() != state_new; }
    bool activated_or_running() override {
        const int32_t s = s_.state();
        return s == state_running || s == state_activated;
    }
    bool running() override { return s_.state() == state_running; }
    bool shows_desktop() override { return (s_.channel_set() & channel_deskrt) != 0; }
    bool takes_input() override { return (s_.channel_set() & channel_input) != 0; }
    bool vpn_only() override { return s_.channel_set() == vpn_session_channels; }
    uint32_t peer_number() override { return s_.peer().number; }
    base::string_t remote_user_name() override { return s_.remote_user_name(); }
    base::ref_ptr_t<service::accept_item_t> accept_entry() override { return s_.accept_entry(); }
    permission_machine_t machine() override {
        backend_app_t& app = s_.app_;
        permission_machine_t m;
        m.file_manager = app.desktop_is_x11();
        m.screen_lock = app.screen_locker_available();
        // Drawing needs a whiteboard over the local desktop.
        m.whiteboard = app.whiteboard() && app.whiteboard_supported();
        m.privacy_screen = !app.cpu_is_virtual() && app.privacy_screen_available();
        m.vpn = app.vpn_available();
        m.clipboard = app.clipboard() != nullptr;
        return m;
    }
    bool accepts_sound_mode(uint32_t mode) override { return s_.app_.audio().accepts_mode(mode); }
    void apply_input(bool input, bool user_pointer) override {
        s_.p_->receivers->apply_input(input, user_pointer);
    }
    bool follow_sound() override { return s_.post(&backend_session_t::apply_sound); }
    bool follow_clipboard() override { return s_.post(&backend_session_t::apply_clipboard); }
    void profile_chosen() override { s_.announce_capabilities(); }
    void send_to_peer(const prot::packet_t& packet, uint8_t send_class) override {
        s_.send_to_peer(packet, send_class);
    }
    void send_to_service(const prot::packet_t& packet) override { s_.send_to_service(packet); }

private:
    backend_session_t& s_;
};

backend_session_t::backend_session_t(backend_app_t& app)
    : logger_("backend_session"),
      app_(app),
      number_(++session_counter),
      key_(base::random_u64()),
      started_ms_(boot_ms()),
      p_(std::make_unique<parts_t>()) {
    p_->record = std::make_unique<peer_record_t>(initial_channels);
    p_->ending = std::make_unique<session_ending_t>();
    p_->adaptive = std::make_unique<adaptive_quality_t>(*this);
    p_->no_desktop_options = std::make_unique<empty_desktop_options_t>();
    p_->pointer_session = std::make_unique<pointer_session_adapter_t>(*this);
    p_->receivers = std::make_unique<receivers_part_t>(app_.pool(), *this, *p_->pointer_session);
    p_->permission_adapter = std::make_unique<permission_adapter_t>(*this);
    p_->permissions =
        std::make_unique<permissions_part_t>(number_, app_.config(), *p_->permission_adapter);
    p_->mailbox_handlers = std::make_unique<mailbox_t>(*this);
    p_->mailbox = std::make_unique<ipc::ipc_channel_t>(app_.pool());
    p_->channel = std::make_unique<prot::session_channel_t>(*p_->mailbox, -1, false);
    p_->sink = std::make_unique<peer_sink_t>(*p_->channel);
    p_->clipboard = std::make_unique<clipboard_part_t>(
        number_, app_.clipboard(),
        clipboard_context_t{*p_->sink, *p_->channel, [this] { return accept_entry(); }});
    p_->sound = std::make_unique<sound_part_t>(number_, *p_->sink, app_.audio());
    p_->sysinfo = std::make_unique<sysinfo_part_t>(number_, [this] { send_system_info(); });
    p_->start_wait = std::make_unique<start_wait_t>(start_wait_ms);
    p_->screen = std::make_unique<screen_part_t>(app_.pool(), [this] { return build_screen(); });
    p_->option_adapter = std::make_unique<option_adapter_t>(*this);
    p_->idle = std::make_unique<idle_part_t>(
        number_, app_.pool(),
        idle_context_t{
            [this] { return idle_limit_ms(app_.config(), (channel_set() & channel_deskrt) != 0); },
            [this] { return last_activity_.load(); },
            [this] { stamp_activity(); },
            [this] { end_session(desk_rt_auto_disconnect); },
        });
    p_->options = std::make_unique<options_part_t>(number_, *p_->option_adapter);
    p_->background = std::make_unique<background_part_t>(number_, app_.config(), *p_->sink,
                                                         [this] { return app_.wallpaper(); });
    p_->board = std::make_unique<board_part_t>(
        board_context_t{
            [this] { return screen_origin(); },
            [this] { return permission_state(service::perm_whiteboard).is_allowed(); },
            [this](const base::closure_t& job) { in_pointer_order(job); },
        },
        app_.whiteboard());
    logger_.info("session %u: taking the service's channel", number_);
    if (!app_.accept_channel(*p_->mailbox)) {
        logger_.warning("session %u: no connection request of the service", number_);
        throw base::construct_exception_t("Couldn't accept.");
    }
    if (!post(&backend_session_t::start))
        logger_.error("session %u: the GUI thread takes no work", number_);
    p_->permissions->refresh_supported();
}

backend_session_t::~backend_session_t() {
    logger_.info("session %u goes", number_);
    // A close of the channel from here on posts no end routine.
    p_->ending->begin();
    // A teardown under way finishes first; what it posted is dropped below.
    p_->ending->join();
    p_->start_wait->cancel();
    // A gathering in progress finishes before the session goes.
    p_->sysinfo->stop();
    p_->clipboard->stop();
    stop_receivers();
    restore_local_input();
    // Modes a viewer of this session chose go back with the last such one.
    app_.desktop_options().session_ended(number_);
    stop_mailbox();
    // A description handled after the ending's stop_screen may have begun
    // one more build.
    p_->screen->drop_prepared();
    // No packet or pointer event comes any more: the session's shapes
    // leave the screen with it.
    p_->board->close();
    // After the last handler: nothing posts for this session any more.
    app_.gui_executor().cancel(this);
}

// --- Small helpers -------------------------------------------------------------

bool backend_session_t::post(void (backend_session_t::*method)()) {
    return app_.gui_executor().post([this, method] { (this->*method)(); }, this);
}

void backend_session_t::send_to_service(const prot::packet_t& packet) {
    p_->mailbox->send(packet, service_send_class, -1);
}

void backend_session_t::send_to_peer(const prot::packet_t& packet, uint8_t send_class) {
    p_->sink->send(packet, send_class, -1);
}

void backend_session_t::stop_mailbox() {
    ipc::ipc_channel_t* mailbox = p_->mailbox.get();
    app_.pool().ctrl_executor().invoke([mailbox] { mailbox->stop(); });
}

uint32_t backend_session_t::channel_set() const { return p_->record->channels(); }

prot::ipc_user_identity_t backend_session_t::peer() const { return p_->record->identity(); }

prot::client_caps_t backend_session_t::peer_capabilities() const { return p_->record->peer_caps(); }

prot::client_caps_t backend_session_t::own_capabilities() const { return p_->record->own_caps(); }

uint8_t backend_session_t::connection_attributes() const { return p_->record->attributes().get(); }

uint64_t backend_session_t::connection_options() const { return p_->record->options().get(); }

bool backend_session_t::possible_scam() const { return p_->permissions->possible_scam(); }

bool backend_session_t::reported() const { return p_->record->reported(); }

vexnet::ip_address_t backend_session_t::first_address() const {
    return p_->record->first_address();
}

vexnet::ip_address_t backend_session_t::second_address() const {
    return p_->record->second_address();
}

base::ref_ptr_t<service::accept_item_t> backend_session_t::accept_entry() const {
    return p_->record->entry();
}

base::string_t backend_session_t::remote_user_name() const {
    const prot::ipc_user_identity_t who = peer();
    if (!who.name.empty() && who.name != "-")
        return who.name;
    if (who.number != 0)
        return base::string_t::format("%u", who.number);
    return "-";
}

void backend_session_t::stamp_activity() { last_activity_ = boot_ms(); }

// --- service::backend_session_t and input::key_input_session_t -------------------

service::peer_descriptor_t backend_session_t::first_descriptor() const {
    const prot::ipc_user_identity_t who = peer();
    return {who.number, who.name, who.second_name};
}

service::peer_descriptor_t backend_session_t::second_descriptor() const {
    return first_descriptor();
}

uint32_t backend_session_t::flag_word() const { return channel_set(); }

uint64_t backend_session_t::elapsed_time(uint64_t mark, uint64_t) const {
    const uint64_t now_us = uint64_t(boot_ms() - started_ms_) * 1000;
    return now_us > mark ? now_us - mark : 0;
}

uint64_t backend_session_t::item_value() const { return number_; }

bool backend_session_t::secure_attention_allowed() {
    return permission_state(service::perm_sas).is_active();
}

void backend_session_t::stamp_input_activity() { stamp_activity(); }

// --- Start ------------------------------------------------------------------------

void backend_session_t::start() {
    if (state() != state_new)
        return;
    logger_.info("session %u starts", number_);
    p_->mailbox->set_disconnect_handler([this] {
        logger_.info("session %u: the service's channel closed", number_);
        begin_ending();
    });
    using base::prot::make_packet_handler;
    p_->mailbox->subscribe(make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_result));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_incoming));
    p_->mailbox->subscribe(make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_setting));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_connection));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_permissions));
    p_->mailbox->subscribe(make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_stop));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_vpn_state));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_vpn_request));
    p_->mailbox->subscribe(make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_command));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_invitation));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_service_state));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_block_limit));
    p_->mailbox->subscribe(
        make_packet_handler(p_->mailbox_handlers.get(), &mailbox_t::on_estimate));
    p_->channel->subscribe(make_packet_handler(this, &backend_session_t::on_chat));
    p_->channel->subscribe(make_packet_handler(this, &backend_session_t::on_file_response));
    ipc::ipc_channel_t* mailbox = p_->mailbox.get();
    app_.pool().ctrl_executor().invoke([mailbox] { mailbox->start(); });
}

// --- Mailbox packets --------------------------------------------------------------

void backend_session_t::mailbox_t::on_result(ipc::ipc_result_pkt_t& packet) {
    s_.logger_.info("session %u: the service ends it with %s", s_.number_,
                    packet.result.to_name().c_str());
    s_.end_session(packet.result);
}

void backend_session_t::mailbox_t::on_incoming(ipc::ipc_incoming_session_pkt_t& packet) {
    if (s_.state() != state_new) {
        s_.logger_.warning("session %u: a second description is ignored", s_.number_);
        return;
    }
    const bool scam = (packet.attributes.get() & vexnet::conn_attr_t::scam) != 0;
    s_.p_->record->describe(packet.identity, packet.caps, packet.attributes, packet.option_word,
                            packet.value);
    s_.p_->permissions->describe(scam);
    // The alias and name are the peer's own text: escaped for the trace.
    s_.logger_.info("session %u: peer %s (%s), channels %u%s", s_.number_,
                    service::escape_trace_text(s_.remote_user_name()).c_str(),
                    service::escape_trace_text(packet.identity.second_name).c_str(), packet.value,
                    scam ? ", flagged as a possible scam" : "");
    s_.logger_.info("session %u: peer features %s, attributes %s, os kind %u, version %u.%u.%u",
                    s_.number_, prot::capability_text(packet.caps.caps).c_str(),
                    packet.attributes.to_string().c_str(), packet.caps.os_kind, packet.caps.major,
                    packet.caps.minor, packet.caps.patch);
    if (packet.value & channel_deskrt)
        s_.p_->screen->prepare();
    base::ref_ptr_t<service::accept_item_t> entry = s_.app_.accept_entry(s_);
    s_.p_->record->set_entry(entry);
    if (!entry) {
        s_.logger_.error("session %u has no accept-window entry", s_.number_);
        return;
    }
    s_.p_->permissions->ask_for_record();
}

void backend_session_t::mailbox_t::on_setting(ipc::ipc_session_setting_pkt_t& packet) {
    if (s_.state() != state_new) {
        s_.logger_.warning("session %u: an admission in state %d is ignored", s_.number_,
                           s_.state());
        return;
    }
    switch (s_.p_->permissions->admit(packet)) {
    case permissions_part_t::admission_t::ignored: return;
    case permissions_part_t::admission_t::refused: s_.end_session(vexnet_internal_error); return;
    case permissions_part_t::admission_t::admitted: break;
    }
    s_.p_->record->set_channels(packet.value);
    if (!s_.post(&backend_session_t::activate))
        s_.logger_.error("session %u: the activation could not be posted", s_.number_);
}

void backend_session_t::mailbox_t::on_connection(service::ipc_pkt_10_t& packet) {
    s_.accept_state_ = packet.code == link_relayed  ? accept_link_relayed
                       : packet.code == link_direct ? accept_link_direct
                                                    : accept_link_none;
    s_.logger_.info("session %u: connection kind %u%s", s_.number_, packet.code,
                    packet.flag ? " (private network)" : "");
    if (base::ref_ptr_t<service::accept_item_t> entry = s_.accept_entry())
        entry->set_value(int32_t(s_.accept_state_.load()));
    s_.p_->adaptive->connection_kind(packet.code == 2, packet.flag != 0);
}

void backend_session_t::mailbox_t::on_permissions(ipc::ipc_permissions_pkt_t& packet) {
    s_.logger_.info("session %u: feature record of kind %u in state %d", s_.number_, packet.kind,
                    s_.state());
    s_.p_->permissions->on_permissions(packet);
}

void backend_session_t::mailbox_t::on_stop(ipc::ipc_pkt_28_t&) {
    s_.logger_.info("session %u: the service stops the backend", s_.number_);
    s_.end_session(desk_rt_session_ended);
    s_.app_.on_stop_request();
}

void backend_session_t::mailbox_t::on_vpn_state(ipc::ipc_vpn_state_pkt_t& packet) {
    const base::ref_ptr_t<service::accept_item_t> entry = s_.accept_entry();
    s_.p_->record->vpn_state(packet, entry.get());
}

void backend_session_t::mailbox_t::on_vpn_request(ipc::ipc_vpn_request_pkt_t& packet) {
    if (packet.kind != vpn_request_repeated)
        s_.logger_.info("session %u: VPN request of kind %u", s_.number_, packet.kind);
    s_.send_to_service(ipc::ipc_vpn_request_pkt_t(vpn_request_answer));
}

void backend_session_t::mailbox_t::on_command(ipc::ipc_pkt_17_t& packet) {
    if (packet.command == ipc::ipc_pkt_17_t::command_switch_sides ||
        packet.command == ipc::ipc_pkt_17_t::command_elevate) {
        s_.p_->permissions->note_side_command();
    } else if (packet.command == ipc::ipc_pkt_17_t::command_clipboard_notice) {
        s_.stamp_activity();
    }
}

void backend_session_t::mailbox_t::on_invitation(ipc::ipc_invitation_pkt_t& packet) {
    invitation_service_t* invitations = s_.app_.invitations();
    if (!invitations) {
        // A clear no, so that the admission ends at once instead of
        // waiting for its own limit.
        s_.logger_.info("session %u: no invitation service; the token is declined", s_.number_);
        s_.send_to_service(ipc::ipc_invitation_answer_pkt_t(packet.token, 0));
        return;
    }
    const uint32_t answer = invitations->check(s_.peer().number, packet.token);
    s_.logger_.info("session %u: invitation check answered %u", s_.number_, answer);
    s_.send_to_service(ipc::ipc_invitation_answer_pkt_t(packet.token, answer));
}

void backend_session_t::mailbox_t::on_service_state(ipc::ipc_pkt_4e_t&) {}

void backend_session_t::mailbox_t::on_block_limit(service::ipc_pkt_05_t& packet) {
    // The send queue's block class: recorded for the screen channel, never
    // a reason to pause by itself.
    s_.block_class_ = packet.block_class;
    s_.logger_.debug("session %u: send queue block class %u (%u)", s_.number_, packet.block_class,
                     packet.counter);
}

void backend_session_t::mailbox_t::on_estimate(service::ipc_pkt_11_t& packet) {
    s_.p_->adaptive->estimate(packet.rate);
}

void backend_session_t::on_chat(prot::sess_chat_pkt_t& packet) {
    const base::string_t text = cut_utf8(packet.text, chat_limit_bytes);
    if (base::ref_ptr_t<service::accept_item_t> entry = accept_entry())
        entry->chat_received(text);
}

// A transfer event of the peer's file manager: the accept page lists
// the transfer. Answers to requests (flag set) are not the page's.
void backend_session_t::on_file_response(prot::sess_file_response_pkt_t& packet) {
    if (!packet.entry || packet.flag)
        return;
    if (base::ref_ptr_t<service::accept_item_t> entry = accept_entry())
        entry->packet(prot::packet_ref_t(&packet), 0);
}

// The desktop's background picture (0x15) the viewer asks for.
void backend_session_t::on_background(prot::sess_privacy_image_pkt_t& packet) {
    if (packet.kind != prot::sess_privacy_image_pkt_t::request ||
        (channel_set() & channel_deskrt) == 0)
        return;
    p_->background->on_request(packet);
}

void backend_session_t::send_chat(const base::string_t& text) {
    send_to_peer(prot::sess_chat_pkt_t(text), chat_send_class);
}

uint32_t backend_session_t::request_channels() const { return channel_set(); }

bool backend_session_t::scam_suspected() const { return p_->record->scam_suspected(); }

service::peer_identity_t backend_session_t::peer_identity() const {
    const prot::ipc_user_identity_t who = peer();
    service::peer_identity_t identity;
    identity.verified = who.flag ? 1 : 0;
    identity.client_id = who.number;
    if (who.name != "-")
        identity.address = who.name;
    identity.user_name = who.second_name;
    identity.picture = who.picture;
    return identity;
}

int32_t backend_session_t::acceptance_state() const {
    {
        base::mutex_guard_t lock(end_lock_);
        if (end_sent_)
            return acceptance_over;
    }
    switch (state()) {
    case state_activated:
    case state_running: return acceptance_admitted;
    case state_new:
        return user_accepted_.load() ? acceptance_accepted : service::acceptance_awaiting;
    default: return acceptance_over;
    }
}

void backend_session_t::accept_request() {
    // Under the end lock: an accept racing a dismiss or the service's end
    // never reaches the service after the session's result.
    base::mutex_guard_t lock(end_lock_);
    if (end_sent_ || state() != state_new || user_accepted_.load()) {
        logger_.info("session %u: an accept in state %d is dropped", number_, state());
        return;
    }
    user_accepted_ = true;
    logger_.info("session %u: the local user accepts", number_);
    send_to_service(ipc::ipc_session_info_pkt_t());
}

permissions_part_t& backend_session_t::permissions() { return *p_->permissions; }

adaptive_quality_t& backend_session_t::adaptive_quality() { return *p_->adaptive; }

service::feature_state_t backend_session_t::permission_state(uint32_t index) const {
    return p_->permissions->permission_state(index);
}

void backend_session_t::set_permission(uint32_t index, bool on) {
    p_->permissions->set_permission(index, on);
}

void backend_session_t::switch_profile(const base::string_t& name) {
    p_->permissions->switch_profile(name);
}

void backend_session_t::announce_capabilities() {
    service::capability_conditions_t conditions;
    conditions.global_install = app_.is_global_install();
    conditions.can_restart = app_.can_restart_machine();
    conditions.cpu_is_virtual = app_.cpu_is_virtual();
    conditions.connection_options = connection_options();
    conditions.file_manager = config_flag_or(app_.config(), "qx.features.file_manager", true);
    const service::local_capabilities_t local =
        service::local_capabilities(app_.config(), conditions);
    prot::client_caps_t own = prot::own_capabilities();
    own.caps = local.caps;
    if (!p_->clipboard->available())
        own.caps &= ~(prot::capability_mask(prot::cap_clip_paste_files) |
                      prot::capability_mask(prot::cap_clip_src_files));
    p_->record->set_own_caps(own);
    logger_.info("session %u announces %s", number_, prot::capability_text(own.caps).c_str());
    ipc::ipc_session_features_pkt_t features;
    features.identity = app_.client_identity();
    features.caps = own;
    features.attributes = p_->record->attributes();
    features.option_word = p_->record->options();
    send_to_service(features);
}

// --- Activation ---------------------------------------------------------------------

void backend_session_t::activate() {
    // An ending under way on its own thread takes no new receivers.
    if (state() != state_new || p_->ending->begun())
        return;
    const uint32_t channels = channel_set();
    logger_.info("session %u activates channels %u", number_, channels);
    // Outside the session's locks: the builder may still be at work.
    std::unique_ptr<session_screen_t> screen = p_->screen->take((channels & channel_deskrt) != 0);
    p_->permissions->run_locked([&] {
        p_->screen->install(std::move(screen));
        input::input_injector_t* injector = app_.injector();
        if ((channels & channel_input) && injector) {
            const bool dump = config_flag_or(app_.config(), "qx.debug.dump_rcvd_keys", false);
            p_->receivers->create(*p_->sink, *p_->channel, *injector, app_.desktop_monitor(), dump);
        }
    });
    state_ = state_activated;
    const uint32_t answer = app_.prepare_desktop(*this);
    if (answer == desktop_ready) {
        start_channels();
    } else if (answer == desktop_wait) {
        logger_.info("session %u waits %u ms for the desktop", number_, start_wait_ms);
        p_->start_wait->start([this] {
            if (!post(&backend_session_t::start_channels))
                logger_.warning("session %u: the channels could not be started", number_);
        });
    }
}

std::unique_ptr<session_screen_t> backend_session_t::build_screen() {
    std::unique_ptr<screen_capture_t> capture = app_.create_screen_capture();
    if (!capture)
        return nullptr;
    auto screen = std::make_unique<session_screen_t>();
    screen->channel =
        std::make_unique<desk_channel_t>(app_.pool(), *p_->sink, *p_->channel, capture->desktop(),
                                         capture->monitors(), app_.desktop_monitor(), *this);
    screen->capture = std::move(capture);
    // Off the display's thread, which this session's locks may be waiting
    // for; the session is found again by number.
    screen->capture->on_monitors_changed([&app = app_, number = number_] {
        (void)app.gui_executor().post(
            [&app, number] {
                app.for_each_session([number](backend_session_t& s) {
                    if (s.number() == number)
                        s.monitors_changed();
                });
            },
            nullptr);
    });
    return screen;
}

void backend_session_t::start_channels() {
    if (state() != state_activated || p_->ending->begun())
        return;
    logger_.info("session %u starts its channels", number_);
    // Watching starts: the frame goes around the monitor shown first.
    if (p_->screen->start())
        app_.watching_monitor(*this, uint8_t(selected_monitor_.load()));
    p_->receivers->start();
    bind_session_handlers(true);
    recording_auto_start();
    p_->adaptive->mark_start();
    state_ = state_running;
    p_->idle->arm();
    // Before the states go out: a viewer that sends its clipboard as soon
    // as it hears the clipboard is on finds the channel.
    apply_clipboard();
    p_->permissions->start_running();
    if (base::ref_ptr_t<service::accept_item_t> entry = accept_entry()) {
        entry->on_session_event(2, false);
        logger_.info("session %u runs: ok", number_);
        app_.session_started(*this);
    } else {
        logger_.info("session %u runs without an accept-window entry: will terminate", number_);
    }
    if (p_->permissions->switched_sides()) {
        // An elevated session streams before the viewer asks for it.
        logger_.info("session %u streams from the start", number_);
        p_->screen->set_streaming(true);
    }
    with_screen([](desk_channel_t& screen) { screen.request_refresh(); });
    started_ = true;
}

void backend_session_t::recording_auto_start() {
    const base::config_store_t& config = app_.config();
    const uid_t uid = getuid();
    const bool system_account = uid >= 1 && uid <= 999;
    const bool allowed = config_flag_or(config, "qx.features.sess_record", true);
    const char* key = system_account ? "qx.recording.auto_start.incoming.admin"
                                     : "qx.recording.auto_start.incoming";
    const bool wanted = config_u32_or(config, key, 0) != 0;
    base::string_t folder = app_.recordings_folder(system_account);
    send_to_service(ipc::ipc_recording_incoming_pkt_t(allowed && wanted, folder));
}

void backend_session_t::add_protection(uint64_t window) { p_->receivers->add_protection(window); }

void backend_session_t::remove_protection(uint64_t window) {
    p_->receivers->remove_protection(window);
}

input::key_input_handler_t* backend_session_t::key_receiver() const {
    return p_->receivers->keys();
}

x11::backend_pointer_handler_t* backend_session_t::pointer_receiver() const {
    return p_->receivers->pointer();
}

bool backend_session_t::whiteboard_takes_pointer() { return p_->board->takes_pointer(); }

void backend_session_t::whiteboard_pointer(int32_t x, int32_t y) { p_->board->pointer(x, y); }

// The whiteboard's packets come on the receive worker while the viewer's
// sequenced pointer events wait on the pointer handler's thread: a
// stroke's end handled at once would overtake the moves sent before it,
// and those moves, still carrying the held button, would then reach the
// desktop as a stray drag. So the packets keep their place among the
// pointer events (at once without a handler).
void backend_session_t::in_pointer_order(const base::closure_t& job) {
    p_->receivers->in_order(job);
}

// --- Ending ------------------------------------------------------------------------------

void backend_session_t::end_session(const result_t& reason) {
    {
        base::mutex_guard_t lock(end_lock_);
        if (end_sent_ || state() == state_ended)
            return;
        end_sent_ = true;
        if (reason == desk_rt_user_close) {
            app_.on_user_close();
        } else {
            logger_.info("session %u ends: %s", number_, reason.to_name().c_str());
        }
        send_to_service(ipc::ipc_result_pkt_t(reason));
    }
    begin_ending();
}

void backend_session_t::begin_ending() {
    if (!p_->ending->begin())
        return;
    if (base::ref_ptr_t<service::accept_item_t> entry = accept_entry()) {
        const bool waiting = entry->state() == service::accept_state_requested;
        logger_.info("session %u: the accept window hears of the end (%s)", number_,
                     waiting ? "rejected" : "closed");
    }
    if (!post(&backend_session_t::end_routine))
        logger_.warning("session %u: the GUI thread takes no work; the application ends it",
                        number_);
}

void backend_session_t::end_routine() {
    p_->start_wait->cancel();
    if (state() == state_ended)
        return;
    // Here, not on the teardown's thread: the channel's end waits for the
    // GUI thread, which may be waiting for the teardown.
    p_->clipboard->stop();
    // The receivers' and the screen's stops wait for the X thread and the
    // control thread: on a thread of the session's own, so that another
    // session's start on the GUI thread does not wait behind them.
    const bool started = p_->ending->start_teardown("send", [this] {
        restore_local_input();
        stop_receivers();
        stop_mailbox();
        if (!post(&backend_session_t::finish_end))
            logger_.warning("session %u: the GUI thread takes no work; the application ends it",
                            number_);
    });
    if (started)
        logger_.info("session %u: teardown", number_);
}

void backend_session_t::finish_end() {
    if (state() == state_ended)
        return;
    app_.session_gone(*this);
    state_ = state_ended;
    base::ref_ptr_t<service::accept_item_t> entry = p_->record->take_entry();
    if (entry) {
        entry->on_session_event(6, false);
        entry->clear_session();
    }
    app_.accept_entry_released(*this);
    logger_.info("session %u ended", number_);
    // The application hands the session over instead of destroying it under
    // its list lock; this call is the last use of `this`.
    std::unique_ptr<backend_session_t> self = app_.take_session(*this);
    self.reset();
}

bool backend_session_t::with_screen(const std::function<void(desk_channel_t&)>& use) {
    return p_->screen->with_screen(use);
}

// The viewer's packets of a running session; bound when the channels
// start, unbound by the ending.
void backend_session_t::bind_session_handlers(bool on) {
    using base::prot::make_packet_handler;
    if (options_bound_.exchange(on) == on)
        return;
    auto bind = [&](const base::prot::packet_handler_t& handler) {
        if (on)
            p_->channel->subscribe(handler);
        else
            p_->channel->unsubscribe(handler);
    };
    bind(make_packet_handler(p_->options.get(), &options_part_t::on_option));
    bind(make_packet_handler(this, &backend_session_t::on_state_notice));
    bind(make_packet_handler(this, &backend_session_t::on_background));
    bind(make_packet_handler(p_->board.get(), &board_part_t::on_begin));
    bind(make_packet_handler(p_->board.get(), &board_part_t::on_end));
    bind(make_packet_handler(p_->board.get(), &board_part_t::on_tool));
}

std::vector<desk_channel_t::monitor_size_t> backend_session_t::shown_monitors() {
    return p_->screen->shown_monitors();
}

void backend_session_t::monitors_changed() {
    if (std::unique_ptr<base::monitor_list_t> for_frames = p_->screen->follow_monitors())
        app_.monitors_changed(std::move(for_frames));
}

void backend_session_t::stop_screen() {
    bind_session_handlers(false);
    p_->screen->stop();
}

void backend_session_t::set_screen_quality(uint8_t level, bool refresh) {
    with_screen([&](desk_channel_t& screen) { screen.set_quality_level(level, refresh); });
}

void backend_session_t::set_vp8_quality(int32_t value) {
    with_screen([&](desk_channel_t& screen) { screen.set_vp8_quality(value); });
}

void backend_session_t::set_audio_quality(uint32_t value) { p_->sound->set_quality(value); }

void backend_session_t::apply_sound() {
    bool wanted = false;
    if (state() == state_running && (channel_set() & channel_audio) != 0)
        wanted = p_->permissions->permission_state(service::perm_audio).is_active();
    p_->sound->apply(wanted);
}

void backend_session_t::apply_clipboard() {
    bool texts = false;
    bool files = false;
    if (state() == state_running && (channel_set() & channel_clipboard) != 0) {
        texts = p_->permissions->permission_state(service::perm_clipboard).is_active();
        files =
            texts && p_->permissions->permission_state(service::perm_clipboard_files).is_active();
    }
    p_->clipboard->follow(texts, files);
}

void backend_session_t::start_clipboard_transfer(uint64_t handle) {
    if (!p_->clipboard->paste(handle))
        logger_.info("session %u: offer %llu cannot be pasted", number_,
                     static_cast<unsigned long long>(handle));
}

bool backend_session_t::clipboard_running() const { return p_->clipboard->running(); }

desktop_options_t* backend_session_t::adaptive_desktop_options() {
    // A session without the desktop changes nothing of it.
    if ((channel_set() & channel_deskrt) == 0)
        return p_->no_desktop_options.get();
    return &app_.desktop_options();
}

desk_channel_t* backend_session_t::screen_channel() const { return p_->screen->channel(); }

void backend_session_t::monitor_selected(uint32_t index) {
    selected_monitor_ = index;
    app_.watching_monitor(*this, uint8_t(index));
}

bool backend_session_t::peer_takes_focus_hints() const {
    return (peer_capabilities().caps & prot::capability_mask(prot::cap_keyb_hint_sink)) != 0;
}

bool backend_session_t::local_input_blocked() const {
    base::mutex_guard_t lock(local_input_lock_);
    return local_input_blocked_;
}

void backend_session_t::stop_receivers() {
    p_->idle->stop();
    p_->sound->stop();
    stop_screen();
    p_->receivers->stop(app_.injector());
}

void backend_session_t::restore_local_input() {
    base::mutex_guard_t lock(local_input_lock_);
    if (!local_input_blocked_)
        return;
    local_input_blocked_ = false;
    if (input::input_injector_t* injector = app_.injector())
        injector->unblock();
    if (input::desktop_monitor_t* monitor = app_.desktop_monitor())
        monitor->set_local_input_enabled(true);
}

}  // namespace session
