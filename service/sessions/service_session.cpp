#include "service/sessions/service_session.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/config/config_store.h"
#include "base/system/session_provider.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "collab/invitation_packets.h"
#include "collab/invitation_service.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "service/admission/admission_msgs.h"
#include "service/admission/permission_profile.h"
#include "service/admission/profile_store.h"
#include "service/admission/two_factor.h"
#include "service/hub/config_flag.h"
#include "service/hub/desktop_accounts.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/platform/trace_files.h"
#include "service/sessions/backend_control.h"
#include "service/sessions/session_components.h"
#include "service/sessions/session_start.h"
#include "vexnet/any_socket.h"
#include "vexnet/blob_msg.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/relay_conn.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"

namespace service {

namespace {

base::string_t own_user_name() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    return "Unknown";
}

base::string_t channels_text(uint32_t channels) {
    static const char* const names[] = {"deskrt", "filebrowser", "clipboard",  "chat",
                                        "audio",  "input",       "tcp_tunnel", "vpn"};
    base::string_t text;
    for (uint32_t bit = 0; bit < 8; ++bit)
        if (channels & (1u << bit)) {
            if (!text.empty())
                text += ",";
            text += names[bit];
        }
    return text.empty() ? base::string_t("none") : text;
}

}  // namespace

service_session_t::service_session_t(service_t& service,
                                     const base::process_handle_t& service_process,
                                     uint32_t channels)
    : log_("session"), service_(service), service_process_(service_process) {
    connect_kind_ = ipc::process_kind_t::backend;
    flags = channels;
    desktop_session = 0xffffffff;
    if (service.store())
        local_ = local_capabilities(*service.store());
    log_.info("session record for channels %s", channels_text(channels).c_str());
}

service_session_t::~service_session_t() {
    // The recorder finishes its file now, with nobody left to tell.
    recording_listener_.session = nullptr;
    recorder_.reset();
}

void service_session_t::send_to_peer(const prot::packet_t& packet) {
    if (args_.queue)
        (void)args_.queue->enqueue(packet, 3, 0);
}

void service_session_t::answer(uint32_t outcome, const result_t& result) {
    if (args_.socket)
        args_.socket->answer(auth_admitted(outcome), outcome);
    answered_ = true;
    if (!result.succeeded())
        log_.info("answered with outcome %u, %s", outcome, result.to_name().c_str());
}

void service_session_t::end_with(result_t result) {
    if (!answered_)
        answer(0, result);
    end_result_ = result;
    log_.info("session ends: %s", result.to_name().c_str());
    send_to_peer(prot::sess_end_pkt_t(result));
}

void service_session_t::stop_timers() {
    admission_timer_.stop();
    auth_timer_.stop();
    challenge_timer_.stop();
    two_factor_timer_.stop();
}

bool service_session_t::is_socket_end(const fiber::msg_ref_t& m) const {
    const void* socket = args_.socket.get();
    return fiber::msg_as_from<vexnet::close_msg_t>(m, socket) ||
           fiber::msg_as_from<vexnet::error_msg_t>(m, socket);
}

bool service_session_t::is_two_factor_expiry(const fiber::msg_ref_t& m) const {
    // The expiry names the timer by its base.
    const fiber::timer_t* timer = &two_factor_timer_;
    return fiber::msg_as_from<fiber::backoff_timer_t::expired_msg_t>(m, timer) != nullptr;
}

bool service_session_t::defer(const fiber::msg_ref_t& message) {
    const auto* blob = fiber::msg_as<vexnet::blob_msg_t>(message);
    if (deferred_.push(message, blob ? uint32_t(blob->bytes.size()) : 64))
        return true;
    log_.warning("the peer sent too much before admission (%u messages)", deferred_.count());
    deferred_.clear();
    return false;
}

void service_session_t::send_reply(const prot::ipc_user_identity_t& own) {
    prot::client_caps_t caps = prot::client_caps_t::own();
    caps.caps = local_.caps;
    send_to_peer(prot::sess_hello_reply_pkt_t(args_.level, own, caps, prot::ipc_properties_t(), 0));
}

std::vector<auth_profile_t> service_session_t::password_profiles() {
    std::vector<auth_profile_t> out;
    permission_profile_store_t profiles(args_.store);
    profiles.take_snapshot();
    const std::vector<base::shared_buffer_t> salts = profiles.password_salts();
    const std::vector<base::shared_buffer_t> hashes = profiles.password_hashes();
    for (size_t i = 0; i < salts.size() && i < hashes.size(); ++i) {
        auth_profile_t p;
        p.hash = hashes[i];
        p.salt = salts[i];
        out.push_back(p);
    }
    // Names for the log lines and the grant, from the live store.
    permission_profile_store_t named(args_.store);
    for (auth_profile_t& p : out) {
        permission_profile_t profile;
        base::string_t name;
        if (named.find_by_password_hash(base::to_hex(p.hash), profile, name))
            p.name = name;
    }
    return out;
}

void service_session_t::perform(const std::vector<auth_action_t>& actions) {
    for (const auth_action_t& a : actions) {
        switch (a.kind) {
        case auth_action_t::send_challenge:
            send_to_peer(prot::sess_pkt_03_t(a.nonce, a.salts, a.logon_tokens, a.value));
            // Where the local user may let the peer in, the peer waits for
            // that decision at the challenge; elsewhere only its answer
            // can come.
            if (!(auth_flags_ & auth_flag_interactive))
                challenge_timer_.start(backend_wait_ms(challenge_answer_ms));
            break;
        case auth_action_t::send_notice: {
            prot::sess_pkt_18_t notice(prot::sess_pkt_18_t::kind_admission);
            notice.flags = a.value;
            send_to_peer(notice);
            break;
        }
        case auth_action_t::send_accepted:
            stop_timers();
            send_to_peer(prot::sess_pkt_05_t());
            break;
        case auth_action_t::send_code_request:
            two_factor_timer_.start(two_factor_timer_ms);
            send_to_peer(prot::sess_pkt_4a_t());
            break;
        case auth_action_t::send_logon_token:
            send_to_peer(prot::sess_pkt_1a_t(a.token, token_logon_issued));
            break;
        }
    }
}

bool service_session_t::pass_chat(const fiber::msg_ref_t& m, uint32_t auth_flags) {
    if (!ipc_)
        return false;
    if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, args_.queue.get())) {
        if (blob->bytes.size() == 0 ||
            !chat_passes_before_admission(auth_flags, blob->bytes.data()[0]))
            return false;
        send_frame(blob->bytes, blob->channel);
        return true;
    }
    if (auto frame = packet_from<prot::session_frame_pkt_t>(ipc_.get(), m)) {
        const uint8_t* bytes = frame->payload.data();
        if (frame->value != 0 || frame->payload.size() == 0 ||
            !chat_passes_before_admission(auth_flags, bytes[0]))
            return false;
        (void)args_.queue->push(bytes, frame->payload.size(), uint8_t(frame->channel),
                                frame->frame_flags);
        return true;
    }
    return false;
}

uint32_t service_session_t::authenticate(uint32_t auth_flags, bool token_mode,
                                         bool peer_lacks_two_factor) {
    answered_ = false;
    auth_flags_ = auth_flags;
    // Whichever way authentication ends, the challenge's wait ends with it.
    struct challenge_stop_t {
        fiber::timer_t& timer;
        ~challenge_stop_t() { timer.stop(); }
    } challenge_stop{challenge_timer_};
    auth_setup_t setup;
    setup.config = args_.store;
    setup.auth_flags = auth_flags;
    setup.token_mode = token_mode;
    setup.peer_lacks_two_factor = peer_lacks_two_factor;
    setup.profiles = password_profiles();
    setup.fingerprint = args_.socket->peer_info().fingerprint;
    setup.now_us = [] { return base::now_us(); };
    setup.code_time_us = [this] { return two_factor_code_time_us(); };
    setup.used_steps = &service_.two_factor_steps;
    setup.ask_invitation = [this](const base::shared_buffer_t& token) {
        return ask_invitation(token);
    };
    authenticator_t auth(std::move(setup));
    auth_timer_.start(auth_timer_ms);
    perform(auth.begin());
    const void* queue = args_.queue.get();
    while (!auth.done()) {
        fiber::msg_ref_t m = next_message();
        if (!m) {
            (void)handle_event(m, false);
            return auth_ended;
        }
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &auth_timer_)) {
            log_.info("authentication timed out");
            return auth_timed_out;
        }
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &challenge_timer_)) {
            log_.info("the peer did not answer the password challenge in %u ms",
                      backend_wait_ms(challenge_answer_ms));
            return auth_timed_out;
        }
        if (is_two_factor_expiry(m)) {
            (void)handle_event(m, false);
            return auth_ended;
        }
        if (is_socket_end(m)) {
            log_.info("the peer left during authentication");
            return auth_ended;
        }
        if (fiber::msg_as_from<vexnet::close_msg_t>(m, backend_link_.get()) ||
            packet_from<ipc::ipc_result_pkt_t>(ipc_.get(), m)) {
            (void)handle_event(m, false);
            return auth_end_outcome();
        }
        if (auto proof = packet_from<prot::sess_pkt_04_t>(queue, m)) {
            challenge_timer_.stop();
            perform(auth.on_proof(proof->first, proof->second, proof->flag));
        } else if (auto token = packet_from<prot::sess_pkt_1a_t>(queue, m)) {
            challenge_timer_.stop();
            perform(auth.on_token(token->block, token->value));
        } else if (auto code = packet_from<prot::sess_pkt_4b_t>(queue, m)) {
            challenge_timer_.stop();
            perform(auth.on_code(code->text));
        } else if (auto decision = packet_from<ipc::ipc_session_info_pkt_t>(ipc_.get(), m)) {
            if (decision->tail_flags & ipc::ipc_session_info_pkt_t::tail_flag_elevate) {
                log_.info("the local user asks for an elevated backend");
                elevate_ = true;
            }
            perform(auth.on_user_accepted(features_.profile_name()));
        } else if (auto record = packet_from<ipc::ipc_permissions_pkt_t>(ipc_.get(), m)) {
            on_feature_record(*record);
        } else if (auto checked =
                       packet_from<collab::invitation_check_result_msg_t>(ipc_.get(), m)) {
            perform(auth.on_invitation_checked(checked->token, checked->accepted));
        } else if (pass_chat(m, auth_flags)) {
            continue;
        } else if (fiber::msg_as_from<service::base_msg_t>(m, queue) ||
                   fiber::msg_as_from<service::base_msg_t>(m, ipc_.get())) {
            if (!defer(m)) {
                end_with(desk_rt_protocol_error);
                return auth_ended;
            }
        }
    }
    grant_ = auth.grant();
    restore_record(auth.restored_record());
    invitation_token_ = auth.invitation_token();
    if (invitation_token_.size() != 0)
        tell_invitation_used(invitation_token_);
    const result_t end = auth.end_result();
    if (end.category() != 0 || end.code() != 0) {
        answer(auth.outcome(), end);
        end_with(end);
    }
    return auth.outcome();
}

const char* invitation_check_refusal(uint8_t attributes, bool peer_verified, bool service_present,
                                     bool may_send, bool backend) {
    if (attributes & vexnet::conn_attr_t::scam)
        return "the connection is flagged as a scam";
    if (!peer_verified)
        return "the peer's client ID is not verified";
    if (!service_present || !may_send)
        return "invitation tokens are not taken here";
    if (!backend)
        return "no backend to check it";
    return nullptr;
}

bool service_session_t::ask_invitation(const base::shared_buffer_t& token) {
    collab::invitation_service_t* invitations = service_.invitation_service();
    const uint8_t attributes = args_.socket ? args_.socket->attr().get() : 0;
    if (const char* why =
            invitation_check_refusal(attributes, peer_.flag, invitations != nullptr,
                                     invitations && invitations->may_send(), bool(ipc_))) {
        log_.warning("an invitation token of %s not checked: %s", peer_.name.c_str(), why);
        return false;
    }
    log_.info("the backend checks an invitation token of %s (%u)", peer_.name.c_str(),
              peer_.number);
    send_to_backend(collab::invitation_check_msg_t(token));
    return true;
}

void service_session_t::tell_invitation_used(const base::shared_buffer_t& token) {
    // The front ends of the desktop session the invitation opened learn
    // that it was used up.
    const collab::invitation_t used(peer_.number, token, 0);
    (void)service_.post_to_all_connections(
        uint32_t(ipc::process_kind_t::frontend), desktop_session,
        prot::packet_ref_t(new collab::invitation_msg_t(collab::si_created_invite_accepted, used)));
}

uint64_t service_session_t::two_factor_code_time_us() {
    // The relay's clock first: a phone and the relay agree on the time
    // more often than a machine whose clock drifted does.
    std::optional<uint64_t> network_ms;
    vexnet::relay_conn_ref_t relay = args_.manager ? args_.manager->get_relay_conn() : nullptr;
    if (relay && relay->connector_state().kind == vexnet::connector_state_t::connected) {
        uint64_t ms = 0;
        if (relay->query_value_1(ms).succeeded() && ms != 0)
            network_ms = ms;
    }
    return two_factor_time_us(network_ms, base::now_us() / 1000);
}

void service_session_t::decide(uint32_t outcome, bool authenticated) {
    if (!args_.decided)
        return;
    auto decided = std::move(args_.decided);
    args_.decided = nullptr;
    decided(outcome, authenticated);
}

uint32_t service_session_t::auth_end_outcome() {
    // The backend reports the local user's rejection as (5, 6): a refusal
    // like a wrong password, traced and counted as one.
    if (!(end_result_ == result_t{5, 6}))
        return auth_ended;
    log_.info("the local user rejected %s (%u)", peer_.name.c_str(), peer_.number);
    if (config_flag_or(*args_.store, "qx.features.trace.connection", true))
        conn_trace_write(trace_location_t{service_.is_system()}, peer_.name, peer_.number,
                         uint32_t(conn_trace_rejected), true);
    return auth_rejected;
}

void service_session_t::restore_record(const base::shared_buffer_t& bytes) {
    if (bytes.size() == 0)
        return;
    ipc::ipc_permissions_pkt_t record;
    if (!parse_feature_record(bytes, record)) {
        log_.warning("the feature record of the volatile token does not parse");
        return;
    }
    features_.set_record(record);
    // Kept as restored: the backend's own record may replace the
    // session's before it is attached.
    restored_ = new ipc::ipc_permissions_pkt_t;
    restored_->kind = ipc::ipc_permissions_pkt_t::kind_restored;
    features_.fill(*restored_);
}

void service_session_t::send_restored_record() {
    if (!restored_)
        return;
    log_.info("the restored feature record goes to the backend: %u entries, profile %s",
              uint32_t(restored_->entries.size()), restored_->profile.c_str());
    send_to_backend(*restored_);
    restored_ = nullptr;
}

void service_session_t::set_account_data(const base::shared_buffer_t& data, bool force) {
    if (!force && data.equals(account_data_))
        return;
    account_data_ = data;
    log_.info("account data for the peer: %u bytes", uint32_t(data.size()));
}

void service_session_t::post_to_tray(uint32_t session, const prot::packet_ref_t& packet) {
    if (!service_.post_to_connections(uint32_t(ipc::process_kind_t::control), session, packet,
                                      false))
        log_.info("no tray in desktop session %u for IPC 0x%02x", session, packet->type_code());
}

start_facts_t::volatile_entry_t service_session_t::volatile_entry(
    const base::config_store_t& store) const {
    const base::shared_buffer_t& fingerprint = args_.socket->peer_info().fingerprint;
    if (!(args_.peer_caps >> peer_cap_volatile_token & 1) || fingerprint.size() == 0)
        return start_facts_t::no_entry;
    base::string_t text;
    if (!store.get_from(layer_service, "qx.vexnet.accept_volatile_tokens", text, nullptr, nullptr))
        return start_facts_t::no_entry;
    base::config_pairs_t tokens;
    base::config_list_parse(text, tokens);
    const base::string_t name = base::to_hex(fingerprint);
    for (const base::config_pair_t& token : tokens)
        if (token.name == name)
            return token.value.empty() ? start_facts_t::empty_entry : start_facts_t::entry;
    return start_facts_t::no_entry;
}

uint32_t service_session_t::start(const session_start_args_t& args) {
    args_ = args;
    kind = 1;
    set_session_fiber(fiber::current());
    const vexnet::peer_info_t& info = args_.socket->peer_info();
    apply_socket_peer(args_.identity, info.client_id, info.name, info.address.host_text());
    peer_ = args_.identity;
    if (!peer_.flag)
        log_.info("the peer at %s proves no client ID: its identity is not verified",
                  peer_.name.c_str());
    base::config_store_t& store = *args_.store;

    // The tray of the current desktop session learns a session is coming.
    launcher_t* launcher = service_.launcher();
    uint32_t current = 0;
    if (launcher && launcher->current_desktop_session(current))
        post_to_tray(current, prot::packet_ref_t(new ipc_pkt_18_t));

    // The target desktop session.
    uint32_t target = args_.desktop_session;
    if (args_.session_choice == 0) {
        if (!launcher || !launcher->current_desktop_session(target)) {
            target = base::session_provider_get()->current_session();
            log_.warning("no current desktop session from the launcher; the active one is %u",
                         target);
        }
    } else if (args_.session_choice == 1) {
        target = base::session_provider_get()->current_session();
    }
    desktop_session = target;

    const prot::ipc_user_identity_t own = own_identity(store, own_user_name(), nullptr);

    start_facts_t facts;
    facts.interactive_access = *base::config_value_t(store, "qx.security.interactive_access")
                                    .load_u32(base::config_store_t::all_layers);
    {
        permission_profile_store_t profiles(&store);
        profiles.take_snapshot();
        facts.password = profiles.has_any_password();
    }
    ipc::ipc_namespace_t* space = service_.ipc_namespace();
    facts.frontend = space && space->has_process(ipc::process_kind_t::frontend, target);
    facts.interactive_allowed = check_interactive_access(
        store, [&] { return facts.frontend; }, peer_, facts.no_frontend);
    facts.two_factor_enabled = two_factor_enabled(store);
    facts.peer_caps = args_.peer_caps;
    facts.x11 = base::session_provider_get()->is_x11_session();
    facts.channels = channels();
    facts.file_manager = config_flag_or(store, "qx.features.file_manager", true);
    facts.level = args_.level;
    facts.volatile_entry = volatile_entry(store);
    const start_plan_t plan = plan_session_start(facts);
    log_.info("%s road for %s (%u), desktop session %u",
              plan.road == start_road_t::interactive ? "interactive" : "unattended",
              peer_.name.c_str(), peer_.number, target);

    uint32_t outcome = plan.outcome;
    result_t result = plan.result;
    bool backend_tried = false;
    if (plan.road == start_road_t::interactive && plan.authenticate) {
        // The local user decides in the backend's accept window.
        backend_tried = true;
        if (!start_backend(false)) {
            // The local user may refuse before the backend has announced its
            // capabilities: a refusal all the same.
            const uint32_t ended = auth_end_outcome();
            decide(ended, ended == auth_rejected);
            return ended;
        }
    }
    if (plan.authenticate) {
        send_reply(own);
        outcome = authenticate(plan.auth_flags, plan.token_mode, plan.peer_lacks_two_factor);
        decide(outcome, true);
        if (!auth_admitted(outcome)) {
            if (outcome == auth_timed_out) {
                send_to_backend(ipc::ipc_result_pkt_t(result_timeout));
                if (!answered_)
                    answer(outcome, result_timeout);
                end_with(desk_rt_quit);
            }
            return outcome;
        }
    }
    if (!answered_)
        answer(outcome, result);
    decide(outcome, plan.authenticate);
    if (!result.succeeded())
        end_with(result);
    if (!auth_admitted(outcome))
        return outcome;
    // Admitted: the peer's records may now take the full size.
    args_.socket->set_receive_limit(vexnet::packet_stream_t::max_packet_bytes);

    // The peer gets an empty account block: the only buffer the record
    // holds is the access token, a bearer credential.
    set_account_data(base::shared_buffer_t::empty_buffer(), false);
    if (!backend_tried && !start_backend(elevate_))
        return outcome;
    send_restored_record();
    admission_timer_.start(admission_timer_ms);
    const int32_t trace_kind = start_trace_kind(outcome);
    if (config_flag_or(store, "qx.features.trace.connection", true) && trace_kind >= 0)
        conn_trace_write(trace_location_t{service_.is_system()}, peer_.name, peer_.number,
                         uint32_t(trace_kind), true);
    send_admission(uint8_t(trace_kind < 0 ? 0 : trace_kind));
    uint8_t recording = 0;
    base::string_t session_text;
    if (!wait_backend_ready(recording, session_text))
        return outcome;
    stop_timers();
    recording_ = recording != 0 && (channels() & 1) != 0;
    session_text_ = session_text;
    run();
    return outcome;
}

}  // namespace service
