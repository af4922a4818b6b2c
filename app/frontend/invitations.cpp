#include "app/frontend/invitations.h"

#include <algorithm>

#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/time/clock.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "service/admission/profile_store.h"

namespace app {

using collab::invitation_t;

namespace {

// How long a received invitation may be answered, from its arrival.
constexpr uint64_t received_validity_us = 120ull * 1000000ull;
// The send class of every invitation packet.
constexpr uint8_t send_class = 3;

}  // namespace

invitation_observer_t::~invitation_observer_t() = default;
invitation_timer_observer_t::~invitation_timer_observer_t() = default;

invitation_manager_t::invitation_manager_t(uint32_t mode, base::config_store_t& store,
                                           ui::gui_executor_t* executor)
    : store_(store),
      mode_(mode),
      created_(&store, collab::created_list_key),
      received_(&store, collab::received_list_key) {
    if (executor)
        ui::ui_dispatcher_init(dispatcher_, *executor, this);
    // Another process of the user (or this one) rewrote a list: read it
    // again, so that a token the front end just created can be redeemed.
    created_watch_ = std::make_unique<base::config_watch_t>(store, collab::invitation_list_t::layer,
                                                            collab::created_list_key,
                                                            [this] { created_.load(); });
    received_watch_ = std::make_unique<base::config_watch_t>(
        store, collab::invitation_list_t::layer, collab::received_list_key,
        [this] { received_.load(); });
    created_.load();
    received_.load();
    created_.purge_expired();
    received_.purge_expired();
    drop_orphan_profiles();
}

invitation_manager_t::~invitation_manager_t() {
    created_.purge_expired();
    received_.purge_expired();
    drop_orphan_profiles();
    unsubscribe();
    created_watch_.reset();
    received_watch_.reset();
    ui::ui_dispatcher_destroy(dispatcher_);
}

bool invitation_manager_t::redeem(const base::shared_buffer_t& token, uint32_t client_id) {
    return created_.redeem(token, client_id);
}

void invitation_manager_t::drop_orphan_profiles() {
    service::permission_profile_store_t profiles(&store_);
    for (const base::shared_buffer_t& token : profiles.invitation_tokens()) {
        if (!holds(created_, token))
            profiles.remove_invitation(token);
    }
}

template <typename T>
void invitation_manager_t::add(std::vector<T*>& list, T* o) {
    base::mutex_guard_t guard(observers_lock_);
    list.push_back(o);
}

template <typename T>
void invitation_manager_t::remove(std::vector<T*>& list, T* o) {
    base::mutex_guard_t guard(observers_lock_);
    auto it = std::find(list.begin(), list.end(), o);
    if (it != list.end())
        list.erase(it);
}

template <typename F>
void invitation_manager_t::tell(const std::vector<invitation_observer_t*>& list, F&& call) {
    base::mutex_guard_t guard(observers_lock_);
    // A copy: an observer may remove itself (or another) from its call.
    const std::vector<invitation_observer_t*> now = list;
    for (invitation_observer_t* o : now)
        call(*o);
}

void invitation_manager_t::add_event_observer(invitation_observer_t* o) {
    add(event_observers_, o);
}
void invitation_manager_t::remove_event_observer(invitation_observer_t* o) {
    remove(event_observers_, o);
}
void invitation_manager_t::add_prepare_observer(invitation_observer_t* o) {
    add(prepare_observers_, o);
}
void invitation_manager_t::remove_prepare_observer(invitation_observer_t* o) {
    remove(prepare_observers_, o);
}
void invitation_manager_t::add_blocking_timer_observer(invitation_observer_t* o) {
    add(blocking_timer_observers_, o);
}
void invitation_manager_t::remove_blocking_timer_observer(invitation_observer_t* o) {
    remove(blocking_timer_observers_, o);
}
void invitation_manager_t::add_timer_observer(invitation_timer_observer_t* o) {
    add(timer_observers_, o);
}
void invitation_manager_t::remove_timer_observer(invitation_timer_observer_t* o) {
    remove(timer_observers_, o);
}

void invitation_manager_t::unsubscribe() {
    if (!source_)
        return;
    for (const auto& h : handlers_)
        source_->unsubscribe(*h);
    handlers_.clear();
}

void invitation_manager_t::attach(prot::packet_source_t& source, prot::packet_sink_t& sink) {
    unsubscribe();
    source_ = &source;
    sink_ = &sink;
    using base::prot::member_packet_handler_t;
    using self_t = invitation_manager_t;
    handlers_.push_back(std::make_unique<member_packet_handler_t<self_t, collab::invitation_msg_t>>(
        this, &self_t::on_invitation_msg));
    handlers_.push_back(
        std::make_unique<member_packet_handler_t<self_t, collab::invitation_event_msg_t>>(
            this, &self_t::on_invitation_event_msg));
    for (const auto& h : handlers_)
        source.subscribe(*h);
    (void)ui::ui_dispatcher_attach(dispatcher_);
    if (created_.count() + received_.count() > 0)
        start_timer();
    const uint32_t received = received_.count();
    tell(event_observers_, [received](invitation_observer_t& o) { o.on_attached(received); });
}

void invitation_manager_t::detach() {
    ui::ui_dispatcher_detach(dispatcher_);
    stop_timer_if_idle();
    unsubscribe();
}

void invitation_manager_t::send_event(uint32_t event, const invitation_t& invitation,
                                      const base::shared_buffer_t& picture) {
    if (!sink_) {
        log_.warning("invitation event %s without a service channel: not sent",
                     collab::invitation_event_name(event));
        return;
    }
    base::ref_ptr_t<collab::invitation_msg_t> packet(
        new collab::invitation_msg_t(event, invitation));
    packet->picture = picture;
    sink_->send(*packet, send_class, -1);
}

void invitation_manager_t::send(const invitation_t& invitation,
                                const base::shared_buffer_t& picture) {
    send_event(collab::si_send_invite, invitation, picture);
}

void invitation_manager_t::prepare(const invitation_t& invitation,
                                   const base::shared_buffer_t& picture) {
    send_event(collab::si_prepare_invite, invitation, picture);
}

void invitation_manager_t::accept(const invitation_t& invitation) {
    send_event(collab::si_accept_invite, invitation);
}

void invitation_manager_t::reject(const invitation_t& invitation) {
    send_event(collab::si_reject_invite, invitation);
}

void invitation_manager_t::cancel(const invitation_t& invitation) {
    send_event(collab::si_cancel_invite, invitation);
}

void invitation_manager_t::start_timer() { send_event(collab::si_timer_start, invitation_t()); }

bool invitation_manager_t::holds(collab::invitation_list_t& list,
                                 const base::shared_buffer_t& token) {
    for (invitation_t& r : list.records())
        if (r.token() == token)
            return true;
    return false;
}

bool invitation_manager_t::any_valid(collab::invitation_list_t& list) {
    for (const invitation_t& r : list.records())
        if (!r.expired())
            return true;
    return false;
}

void invitation_manager_t::stop_timer_if_idle() {
    if (!sink_) {
        log_.warning("invitation timer not stopped: no service channel");
        return;
    }
    if (!any_valid(created_) && !any_valid(received_))
        send_event(collab::si_timer_stop, invitation_t());
}

void invitation_manager_t::start_blocking_timer() {
    if (mode_ == mode_events)
        send_event(collab::si_blocking_timer_start, invitation_t());
}

void invitation_manager_t::ask_blocking_timer() {
    send_event(collab::si_blocking_timer_ask, invitation_t());
}

void invitation_manager_t::expire() {
    created_.purge_expired();
    received_.purge_expired();
    send_event(collab::si_invite_timeout, invitation_t());
}

void invitation_manager_t::on_invitation_msg(collab::invitation_msg_t& packet) {
    invitation_t& inv = packet.invitation;
    const bool lists = mode_ == mode_events;
    switch (packet.event) {
    case collab::si_invite_sent:
        if (lists)
            created_.append(inv);
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_invite_sent(inv); });
        start_timer();
        break;
    case collab::si_invite_received:
        // The answer window runs from the arrival here, whatever the
        // sender claims.
        inv.set_valid_until(base::now_us() + received_validity_us);
        if (lists)
            received_.append(inv);
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_invite_received(inv); });
        start_timer();
        break;
    case collab::si_created_invite_canceled:
        if (lists)
            created_.remove(inv.token());
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_created_canceled(inv); });
        stop_timer_if_idle();
        break;
    case collab::si_received_invite_canceled: {
        if (!holds(received_, inv.token()))
            break;
        if (lists)
            received_.remove(inv.token());
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_received_canceled(inv); });
        break;
    }
    case collab::si_created_invite_accepted:
        if (lists)
            created_.remove(inv.token());
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_created_accepted(inv); });
        start_timer();
        break;
    case collab::si_received_invite_accepted:
        if (lists)
            received_.remove(inv.token());
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_received_accepted(inv); });
        start_timer();
        break;
    case collab::si_created_invite_rejected: {
        if (!holds(created_, inv.token()))
            break;
        if (lists)
            created_.remove(inv.token());
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_created_rejected(inv); });
        break;
    }
    case collab::si_received_invite_rejected:
        if (lists)
            received_.remove(inv.token());
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_received_rejected(inv); });
        stop_timer_if_idle();
        break;
    case collab::si_timer: {
        base::mutex_guard_t guard(observers_lock_);
        const std::vector<invitation_timer_observer_t*> now = timer_observers_;
        for (invitation_timer_observer_t* o : now)
            o->on_tick();
        break;
    }
    case collab::si_invite_timeout:
        tell(event_observers_, [](invitation_observer_t& o) { o.on_timeout(); });
        break;
    case collab::si_blocking_timer_running:
    case collab::si_blocking_timer_ended: {
        const bool running = packet.event == collab::si_blocking_timer_running;
        tell(blocking_timer_observers_,
             [running](invitation_observer_t& o) { o.on_blocking_timer(running); });
        break;
    }
    default:
        log_.warning("invitation event %u (%s) not handled here", packet.event,
                     collab::invitation_event_name(packet.event));
        break;
    }
}

bool invitation_manager_t::has_created_for(uint32_t client_id) {
    for (const invitation_t& r : created_.records())
        if (r.client_id() == client_id)
            return true;
    return false;
}

void invitation_manager_t::on_invitation_event_msg(collab::invitation_event_msg_t& packet) {
    invitation_t& inv = packet.invitation;
    if (packet.kind == collab::invitation_event_msg_t::kind_prepared) {
        uint32_t result = collab::prepare_already_created;
        // Expired or not, a created invitation for the target is reported
        // as such before any other check.
        if (!has_created_for(inv.client_id()))
            result = acl_allows(inv) ? packet.prepare_result : collab::prepare_not_in_access_list;
        tell(prepare_observers_, [&](invitation_observer_t& o) { o.on_prepared(inv, result); });
        if (result == collab::prepare_target_offline || result == collab::prepare_not_found)
            start_blocking_timer();
        return;
    }
    if (packet.kind == collab::invitation_event_msg_t::kind_failed && packet.failure_code != 0) {
        if (mode_ == mode_events)
            created_.remove(inv.token());
        const uint32_t code = packet.failure_code;
        tell(event_observers_, [&](invitation_observer_t& o) { o.on_invite_failed(inv, code); });
    }
}

bool invitation_manager_t::acl_allows(const invitation_t& invitation) {
    bool enabled = false;
    try {
        base::config_entry_t entry(store_, 0, "qx.security.acl_enabled");
        enabled = entry.get_bool();
    } catch (const base::exception_t& e) {
        // One bad setting must not cost the user the preparation result:
        // the binding logged the key; say what this event does with it.
        log_.error("qx.security.acl_enabled unreadable (%s): access list not applied",
                   e.message().c_str());
        return true;
    }
    if (!enabled)
        return true;
    base::config_list_t list(store_, 0, "qx.security.acl_list");
    base::string_t alias = invitation.alias();
    alias.to_lower();
    const base::string_t id = base::string_t::format("%u", invitation.client_id());
    for (const base::config_pair_t& entry : list.entries()) {
        base::string_t pattern = entry.name;
        pattern.to_lower();
        if (alias.match_wildcard(pattern) || id == entry.name)
            return true;
    }
    return false;
}

uint32_t invitation_checker_t::check(uint32_t client_id, const base::shared_buffer_t& token) {
    // Read afresh: the front end may have added the invitation a moment
    // ago. The list alone, not a manager: a manager would drop the
    // invitation's profile along with the invitation it just used up,
    // before the session could be granted under it.
    collab::invitation_list_t created(&store_, collab::created_list_key);
    created.load();
    const bool used = created.redeem(token, client_id);
    base::logger_t("invitations")
        .info("invitation token of client %u %s", client_id, used ? "used up" : "declined");
    return used ? 1 : 0;
}

}  // namespace app
