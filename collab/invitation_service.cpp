#include "collab/invitation_service.h"

#include "base/config/config_store.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/session_provider.h"
#include "base/time/clock.h"
#include "collab/invitation_packets.h"
#include "collab/server_requests.h"
#include "prot/dispatch.h"
#include "vexnet/peer_info.h"

namespace collab {

namespace {

// Asks the component's fiber to make the timers of a user it has none for.
class create_timers_msg_t : public fiber::msg_impl_t<create_timers_msg_t> {
public:
    static constexpr const char* class_name = "create_timers_msg_t";
    explicit create_timers_msg_t(uint32_t user) : uid(user) {}
    uint32_t uid;
};

// Whether `logger` writes a line of `level`: a record's description (a
// formatted text with the token in hex) is built only for a line that is
// written.
bool writes(const base::logger_t& logger, uint32_t level) {
    return logger.is_enabled() && base::log_max_level() >= level;
}

}  // namespace

invitation_peer_msg_t::invitation_peer_msg_t() : packet_t(make_type_word(type_code, 0)) {}

invitation_peer_msg_t::invitation_peer_msg_t(uint32_t s, const base::shared_buffer_t& t,
                                             uint64_t until, uint32_t r, const base::string_t& x)
    : packet_t(make_type_word(type_code, 0)),
      state(s),
      token(t),
      valid_until(until),
      reason(r),
      text(x) {}

invitation_peer_msg_t::~invitation_peer_msg_t() = default;

void invitation_peer_msg_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u64(reserved);
    writer.write_shared_buffer(token);
    writer.write_u8(uint8_t(state));
    writer.write_u64(valid_until);
    writer.write_u8(uint8_t(reason));
    writer.write_string(text);
}

void invitation_peer_msg_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t s = 0, r = 0;
    base::prot::check_revision(*this, reader);
    reader.read_u64(reserved);
    reader.read_shared_buffer(token);
    reader.read_u8(s);
    reader.read_u64(valid_until);
    reader.read_u8(r);
    reader.read_sized_string(text);
    state = s;
    reason = r;
}

const char* invitation_state_name(uint32_t state) {
    switch (state) {
    case invitation_peer_msg_t::state_active: return "active";
    case invitation_peer_msg_t::state_rejected: return "rejected";
    case invitation_peer_msg_t::state_canceled: return "canceled";
    case invitation_peer_msg_t::state_failed: return "failed";
    default: return "unknown";
    }
}

void* forward_ipc_packet_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &any_session;
    case 1: return &packet;
    case 2: return &target;
    default: return nullptr;
    }
}

invitation_service_t::invitation_service_t(server_request_port_t& port,
                                           const base::config_store_t* store, trace_fn_t trace)
    : msg_publisher_t(true, "invitation_service", false),
      port_(port),
      store_(store),
      trace_(std::move(trace)) {}

invitation_service_t::~invitation_service_t() {
    // Normally gone with the fiber (on_stop); a component destroyed
    // without running leaves them bound to a fiber that is no more.
    if (tick_)
        fiber::timer_detach(*tick_);
    if (trace_timer_)
        fiber::timer_detach(*trace_timer_);
    for (auto& [uid, timers] : users_) {
        if (timers.blocking)
            fiber::timer_detach(*timers.blocking);
        if (timers.cooldown)
            fiber::timer_detach(*timers.cooldown);
    }
}

void invitation_service_t::on_fiber_start() {
    port_.register_target(invitation_peer_msg_t::type_code, fiber::current(),
                          &base::prot::decode_packet<invitation_peer_msg_t>);
    tick_ = std::make_unique<fiber::backoff_timer_t>(0, 0, 0, 625000);
    trace_timer_ = std::make_unique<fiber::timer_t>();
    create_user_timers(active_user());
    logger_.info("invitations from other clients come here");
}

void invitation_service_t::on_stop() {
    // The timers are bound to this fiber: they end with it, and no
    // line is left unwritten.
    write_traces();
    trace_timer_.reset();
    tick_.reset();
    for (auto& [uid, timers] : users_) {
        timers.blocking.reset();
        timers.cooldown.reset();
    }
}

bool invitation_service_t::flag(const char* key) const {
    base::string_t text;
    bool value = true;
    if (!store_ || !store_->get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr))
        return true;
    if (!base::string_to_bool(text, value)) {
        logger_.error("%s holds \"%s\", which is no switch; taken as on", key, text.c_str());
        return true;
    }
    return value;
}

bool invitation_service_t::may_send() const {
    return flag("qx.features.session_invitation.send") && flag("qx.features.accept");
}

bool invitation_service_t::may_receive() const {
    return flag("qx.features.session_invitation.receive") && flag("qx.features.connect");
}

void invitation_service_t::publish_packet(prot::packet_t* packet, bool any_session,
                                          fiber::fiber_t* to) {
    prot::packet_ref_t held(packet);
    publish([&] {
        return fiber::msg_ref_t(new forward_ipc_packet_msg_t(any_session, held.get(), to));
    });
}

void invitation_service_t::notify_gui(uint32_t event, const invitation_t& invitation,
                                      bool any_session) {
    auto* packet = new invitation_msg_t(event, invitation);
    // Every record that leaves the service carries a token.
    if (event != si_timer)
        (void)packet->invitation.token();
    if (event != si_timer && writes(logger_, base::log_debug))
        logger_.debug("to the GUI processes: %s, %s", invitation_event_name(event),
                      packet->invitation.describe().c_str());
    publish_packet(packet, any_session);
}

void invitation_service_t::report_prepare_result(uint32_t code, const invitation_t& invitation) {
    auto* packet =
        new invitation_event_msg_t(invitation_event_msg_t::kind_prepared, code, invitation);
    (void)packet->invitation.token();
    if (writes(logger_, base::log_debug))
        logger_.debug("preparation result %u: %s", code, packet->invitation.describe().c_str());
    publish_packet(packet, false);
}

void invitation_service_t::report_send_result(uint32_t code, const invitation_t& invitation) {
    auto* packet =
        new invitation_event_msg_t(invitation_event_msg_t::kind_failed, code, invitation);
    (void)packet->invitation.token();
    if (writes(logger_, base::log_debug))
        logger_.debug("send failure %u: %s", code, packet->invitation.describe().c_str());
    // Only the GUI process that asked hears of it: this is its fiber.
    publish_packet(packet, false, fiber::current());
}

void invitation_service_t::trace(const invitation_t& invitation, uint32_t kind, bool incoming) {
    if (!trace_)
        return;
    const base::string_t text = invitation.display_name();
    traces_.push_back({text, invitation_number(text), kind, incoming});
    // A GUI event runs in its connection's fiber, on the same thread as
    // the component's.
    if (!trace_timer_)
        write_traces();
    else if (!trace_timer_->is_running())
        trace_timer_->start(0);
}

void invitation_service_t::write_traces() {
    for (const trace_line_t& l : traces_)
        trace_(l.text, l.number, l.kind, l.incoming);
    traces_.clear();
}

uint32_t invitation_service_t::on_gui_event(const invitation_msg_t& packet) {
    invitation_t invitation = packet.invitation;
    // Made here when missing, so that every step of the event carries it.
    (void)invitation.token();
    if (writes(logger_, base::log_debug))
        logger_.debug("GUI event %s: %s", invitation_event_name(packet.event),
                      invitation.describe().c_str());
    switch (packet.event) {
    case si_send_invite: send_invitation(invitation); return 0;
    case si_accept_invite:
        notify_gui(si_received_invite_accepted, invitation);
        return si_received_invite_accepted;
    case si_reject_invite: reject_invitation(invitation); return 0;
    case si_cancel_invite: cancel_invitation(invitation); return 0;
    case si_invite_timeout: notify_gui(si_invite_timeout, invitation); return si_invite_timeout;
    case si_prepare_invite: prepare_invitation(invitation, packet.picture); return 0;
    case si_timer_start: start_tick(); return 0;
    case si_timer_stop: ticking_ = false; return 0;
    case si_blocking_timer_start: start_blocking(invitation); return si_blocking_timer_running;
    case si_blocking_timer_ask: {
        ask_blocking(invitation);
        auto it = users_.find(active_user());
        return it != users_.end() && it->second.blocking_running ? si_blocking_timer_running
                                                                 : si_blocking_timer_ended;
    }
    default: return 0;  // events only the service sends, and unknown ones
    }
}

void invitation_service_t::send_invitation(invitation_t& invitation) {
    // Made here when missing, so that every later step carries this token.
    const base::shared_buffer_t token = invitation.token();
    const invitation_peer_msg_t packet(invitation_peer_msg_t::state_active, token, 0, 0,
                                       invitation.alias());
    const result_t r = port_.send_to_client(invitation.client_id(), packet);
    switch (r.code()) {
    case 3: report_send_result(failure_invalid_id, invitation); return;
    case 34: report_send_result(failure_target_offline, invitation); return;
    case 18: report_send_result(failure_not_supported, invitation); return;
    default: break;
    }
    if (!r.succeeded())
        logger_.info("invitation to %u: the relay answered %s; taken as sent",
                     invitation.client_id(), r.to_name().c_str());
    on_sent_for_timers();
    // The trace line is a locked append to a file: the GUI processes hear
    // first.
    notify_gui(si_invite_sent, invitation);
    trace(invitation, 7, false);
}

void invitation_service_t::prepare_invitation(invitation_t& invitation,
                                              const base::shared_buffer_t& picture) {
    if (!may_send()) {
        logger_.error("an invitation cannot be prepared: sending invitations is off");
        report_prepare_result(prepare_send_off, invitation);
        return;
    }
    if (!port_.online()) {
        logger_.error("an invitation cannot be prepared: not online at the relay");
        report_prepare_result(prepare_offline, invitation);
        return;
    }
    const bool by_id = invitation.client_id() != 0;
    if (by_id && !invitation.alias().empty()) {
        report_prepare_result(prepare_ok, invitation);
        return;
    }
    if (!by_id && invitation.alias().empty()) {
        logger_.warning("an invitation names neither a client ID nor an alias");
        report_prepare_result(prepare_not_found, invitation);
        return;
    }
    vexnet::peer_info_t peer;
    const result_t r = port_.lookup_peer(invitation.to_address(), peer, picture);
    if (!r.succeeded()) {
        if (by_id)
            logger_.warning("client %u was not found: %s", invitation.client_id(),
                            r.to_name().c_str());
        else
            logger_.warning("alias %s was not found: %s", invitation.alias().c_str(),
                            r.to_name().c_str());
        report_prepare_result(prepare_not_found, invitation);
        return;
    }
    if (!(peer.flags & vexnet::peer_info_t::flag_online)) {
        logger_.warning("the invitation's target %s is offline", invitation.display_name().c_str());
        report_prepare_result(prepare_target_offline, invitation);
        return;
    }
    if (by_id)
        invitation.set_alias(peer.name);
    else
        invitation.set_client_id(peer.client_id);
    report_prepare_result(prepare_ok, invitation);
}

void invitation_service_t::reject_invitation(invitation_t& invitation) {
    if (!flag("qx.features.session_invitation.receive") || !flag("qx.features.connect"))
        return;
    const invitation_peer_msg_t packet(invitation_peer_msg_t::state_rejected, invitation.token(),
                                       invitation.valid_until(), 0, base::string_t());
    (void)port_.send_to_client(invitation.client_id(), packet);
    notify_gui(si_received_invite_rejected, invitation);
    trace(invitation, 8, true);
}

void invitation_service_t::cancel_invitation(invitation_t& invitation) {
    if (!flag("qx.features.session_invitation.send") || !flag("qx.features.accept"))
        return;
    const invitation_peer_msg_t packet(invitation_peer_msg_t::state_canceled, invitation.token(),
                                       invitation.valid_until(), 0, base::string_t());
    (void)port_.send_to_client(invitation.client_id(), packet);
    notify_gui(si_created_invite_canceled, invitation);
    trace(invitation, 9, false);
}

void invitation_service_t::on_message(const fiber::msg_ref_t& message) {
    if (auto* expired = fiber::msg_as<fiber::backoff_timer_t::expired_msg_t>(message)) {
        on_timer(expired->value);
        return;
    }
    if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(message, trace_timer_.get())) {
        write_traces();
        return;
    }
    if (auto* request = fiber::msg_as<create_timers_msg_t>(message)) {
        if (!users_[request->uid].blocking)
            create_user_timers(request->uid);
        return;
    }
    auto* request = fiber::msg_as<req_received_msg_t>(message);
    if (!request)
        return;
    prot::packet_ref_t held = request->packet.load();
    if (auto* received = dynamic_cast<invitation_peer_msg_t*>(held.get()))
        on_peer_packet(request->sender, request->number, *received);
}

bool invitation_service_t::within_flood_limit(uint32_t sender) {
    const int64_t now = clock_ ? clock_->now_us() : int64_t(base::monotonic_us());
    sender_window_t& w = senders_[sender];
    if (w.count == 0 || now - w.start_us >= 60000000) {
        if (w.refused)
            logger_.warning("%u invitations of client %u were refused in the last minute",
                            w.refused, sender);
        w = sender_window_t{now, 0, 0};
    }
    if (w.count < received_per_minute) {
        ++w.count;
        return true;
    }
    if (w.refused++ == 0)
        logger_.warning("client %u sends more than %u invitations a minute: refused for now",
                        sender, received_per_minute);
    return false;
}

void invitation_service_t::answer_refused(uint32_t sender, uint32_t number,
                                          const base::shared_buffer_t& token, uint32_t reason) {
    const invitation_peer_msg_t answer(invitation_peer_msg_t::state_failed, token, 0, reason,
                                       base::string_t());
    // A request of the relay's own waits for its answer under its number;
    // a packet another client passed on is answered to that client. The
    // relay itself (0) without a request has nobody to answer.
    if (number != 0) {
        const result_t r = port_.reply(number, answer);
        if (!r.succeeded())
            logger_.warning("the answer to request %u was not sent: %s", number,
                            r.to_name().c_str());
        return;
    }
    if (sender == 0)
        return;
    const result_t r = port_.send_to_client(sender, answer);
    if (!r.succeeded())
        logger_.debug("the refusal to client %u was not delivered: %s", sender,
                      r.to_name().c_str());
}

void invitation_service_t::on_peer_packet(uint32_t sender, uint32_t number,
                                          const invitation_peer_msg_t& received) {
    invitation_t invitation(sender, received.token, 0);
    auto log_packet = [&] {
        if (writes(logger_, base::log_info))
            logger_.info("invitation packet from client %u: %s, %s", sender,
                         invitation_state_name(received.state), invitation.describe().c_str());
    };
    switch (received.state) {
    case invitation_peer_msg_t::state_active: break;
    case invitation_peer_msg_t::state_rejected:
        log_packet();
        notify_gui(si_created_invite_rejected, invitation, true);
        return;
    case invitation_peer_msg_t::state_canceled:
        log_packet();
        notify_gui(si_received_invite_canceled, invitation, true);
        return;
    case invitation_peer_msg_t::state_failed:
        log_packet();
        publish_packet(new invitation_event_msg_t(invitation_event_msg_t::kind_failed,
                                                  received.reason, invitation),
                       true);
        return;
    default:
        log_packet();
        logger_.warning("invitation of state %u ignored", received.state);
        return;
    }
    uint32_t reason = 0;
    if (!flag("qx.features.session_invitation.receive")) {
        reason = invitation_peer_msg_t::reason_receive_off;
    } else if (!flag("qx.features.connect")) {
        reason = invitation_peer_msg_t::reason_connect_off;
    } else if (!within_flood_limit(sender)) {
        // The sender's window logs the flood once a minute: a line per
        // invitation would let a peer fill the log instead.
        answer_refused(sender, number, invitation.token(),
                       invitation_peer_msg_t::reason_receive_off);
        return;
    } else {
        log_packet();
        notify_gui(si_invite_received, invitation);
        trace(invitation, 7, true);
        return;
    }
    log_packet();
    logger_.warning("invitation of client %u refused (reason %u)", sender, reason);
    answer_refused(sender, number, invitation.token(), reason);
}

// Timers

uint32_t invitation_service_t::active_user() { return uint32_t(base::active_session_uid()); }

fiber::backoff_timer_t* invitation_service_t::blocking_timer(uint32_t uid) const {
    auto it = users_.find(uid);
    return it == users_.end() ? nullptr : it->second.blocking.get();
}

fiber::backoff_timer_t* invitation_service_t::cooldown_timer(uint32_t uid) const {
    auto it = users_.find(uid);
    return it == users_.end() ? nullptr : it->second.cooldown.get();
}

void invitation_service_t::create_user_timers(uint32_t uid) {
    // Bound to the calling fiber, which is always the component's.
    user_timers_t& t = users_[uid];
    t.blocking = std::make_unique<fiber::backoff_timer_t>(0, 0, 5, 625000);
    t.cooldown = std::make_unique<fiber::backoff_timer_t>(300000, 0, 0, 300000);
    t.blocking_running = false;
    t.cooldown_armed = false;
}

void invitation_service_t::start_tick() {
    if (ticking_ || !tick_)
        return;
    tick_->start(500);
    ticking_ = true;
}

void invitation_service_t::start_blocking(const invitation_t& invitation) {
    user_timers_t& t = users_[active_user()];
    if (t.blocking)
        t.blocking->start(0);
    t.blocking_running = true;
    t.cooldown_armed = false;
    notify_gui(si_blocking_timer_running, invitation);
}

void invitation_service_t::ask_blocking(const invitation_t& invitation) {
    const uint32_t uid = active_user();
    user_timers_t& t = users_[uid];
    if (!t.blocking) {
        // Made in the component's fiber, so that their expiries come back
        // there; until then the user has no period running.
        t.blocking_running = false;
        t.cooldown_armed = false;
        if (fiber::fiber_ref_t own = get_fiber())
            fiber::post(own.get(), fiber::msg_ref_t(new create_timers_msg_t(uid)));
    }
    notify_gui(t.blocking_running ? si_blocking_timer_running : si_blocking_timer_ended,
               invitation);
}

void invitation_service_t::on_sent_for_timers() {
    user_timers_t& t = users_[active_user()];
    if (t.blocking)
        t.blocking->reset();
    t.cooldown_armed = false;
}

void invitation_service_t::on_timer(fiber::timer_t* timer) {
    if (tick_ && timer == tick_.get()) {
        if (!ticking_)
            return;
        notify_gui(si_timer, invitation_t());
        tick_->start(500);
        return;
    }
    bool blocking = false, cooldown = false;
    for (auto& [uid, t] : users_) {
        blocking = blocking || timer == t.blocking.get();
        cooldown = cooldown || timer == t.cooldown.get();
    }
    // The period belongs to whoever is the active user now.
    user_timers_t& t = users_[active_user()];
    if (blocking) {
        t.blocking_running = false;
        notify_gui(si_blocking_timer_ended, invitation_t());
        if (t.cooldown)
            t.cooldown->start(0);
        t.cooldown_armed = true;
    } else if (cooldown) {
        if (!t.cooldown_armed)
            return;
        if (t.blocking)
            t.blocking->step_back();
        static_cast<fiber::backoff_timer_t*>(timer)->start(0);
    }
}

}  // namespace collab
