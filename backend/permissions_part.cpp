#include "backend/permissions_part.h"

#include "backend/backend_checks.h"
#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "ipc/ipc_packets.h"
#include "ipc/session_packets.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "prot/session_codes.h"
#include "service/admission/permission_names.h"
#include "service/admission/profile_store.h"
#include "service/platform/trace_files.h"

namespace session {
namespace {

using service::feature_state_t;
using service::permission_profile_t;

constexpr int32_t profile_layer_user = 7;
constexpr uint8_t state_send_class = 0;

// Setting kinds of IPC 0x0d: how the peer was admitted.
constexpr uint32_t grant_user_accepted = 0;
constexpr uint32_t grant_profile_name = 1;
constexpr uint32_t grant_profile_text = 2;
constexpr uint32_t grant_invitation = 3;
// Its kind byte of a session that changed sides: the profile stays.
constexpr uint8_t kind_switched_sides = 4;
// The one kind byte that leaves the relay's scam suspicion standing.
constexpr uint8_t kind_scam_stands = 2;
// A kind byte the session only records (kind3_).
constexpr uint8_t kind_recorded = 3;
// "qx.audio.transmit_mode": off, and the named device whose state
// "qx.audio.transmit_device_state" must read ready.
constexpr uint32_t transmit_off = 0;
constexpr uint32_t transmit_watched_device = 3;
constexpr uint32_t device_ready = 1;
// The accept window's session event of a chosen profile.
constexpr int32_t event_profile_chosen = 1;

}  // namespace

permission_target_t::~permission_target_t() = default;

permissions_part_t::permissions_part_t(uint32_t session_number, base::config_store_t& config,
                                       permission_target_t& target)
    : logger_("backend_session"),
      number_(session_number),
      config_(config),
      target_(target),
      profiles_(std::make_unique<service::permission_profile_store_t>(&config)),
      address_to_profile_(std::make_unique<base::config_list_t>(
          config, profile_layer_user, "qx.security.permission_profiles.address_to_profile")) {}

permissions_part_t::~permissions_part_t() = default;

bool permissions_part_t::possible_scam() const {
    base::mutex_guard_t lock(lock_);
    return possible_scam_;
}

void permissions_part_t::refresh_supported() {
    base::mutex_guard_t lock(lock_);
    compute_supported();
}

void permissions_part_t::describe(bool scam) {
    base::mutex_guard_t lock(lock_);
    possible_scam_ = scam;
}

void permissions_part_t::ask_for_record() {
    report_profile(ipc::ipc_permissions_pkt_t::kind_ask_stored);
}

permissions_part_t::admission_t permissions_part_t::admit(
    const ipc::ipc_session_setting_pkt_t& packet) {
    base::mutex_guard_t lock(lock_);
    if (setting_received_) {
        logger_.warning("session %u: a second admission is ignored", number_);
        return admission_t::ignored;
    }
    setting_received_ = true;
    if (packet.kind != kind_scam_stands)
        possible_scam_ = false;
    auth_code_ = int32_t(packet.setting_kind);
    logger_.info("session %u admitted (kind %u, grant %u, channels %u)", number_, packet.kind,
                 packet.setting_kind, packet.value);
    if (packet.kind == kind_switched_sides) {
        kind4_ = true;
        logger_.info("session %u keeps profile %s", number_, profile_.name().c_str());
    } else if (!apply_grant(packet)) {
        return admission_t::refused;
    }
    save_previous_profile();
    report_profile_to_accept_window();
    kind3_ = packet.kind == kind_recorded;
    return admission_t::admitted;
}

bool permissions_part_t::switched_sides() const {
    base::mutex_guard_t lock(lock_);
    return kind4_;
}

void permissions_part_t::note_side_command() {
    base::mutex_guard_t lock(lock_);
    code4_ = true;
}

bool permissions_part_t::audio_refused() {
    base::mutex_guard_t lock(lock_);
    return !audio_supported() || !effective_state_locked(service::perm_audio).is_allowed();
}

bool permissions_part_t::change_enabled(uint32_t index, bool on) {
    base::mutex_guard_t lock(lock_);
    const bool changed = current_[index].is_enabled() != on;
    current_[index].set_enabled(on);
    return changed;
}

bool permissions_part_t::block_input(bool on, bool& changed, const std::function<void()>& apply) {
    base::mutex_guard_t lock(lock_);
    if (!effective_state_locked(service::perm_block_input).is_allowed())
        return false;
    changed = current_[service::perm_block_input].is_enabled() != on;
    current_[service::perm_block_input].set_enabled(on);
    apply();
    return true;
}

void permissions_part_t::start_running() {
    base::mutex_guard_t lock(lock_);
    apply_input_permission();
    broadcast();
}

void permissions_part_t::run_locked(const std::function<void()>& job) {
    base::mutex_guard_t lock(lock_);
    job();
}

bool permissions_part_t::apply_grant(const ipc::ipc_session_setting_pkt_t& packet) {
    switch (packet.setting_kind) {
    case grant_user_accepted:
        // The local user accepted the session with the profile shown.
        return true;
    case grant_profile_name: {
        const base::string_t& name = packet.text;
        if (name.empty()) {
            logger_.error("session %u: a profile grant without a name", number_);
            return false;
        }
        if (name == "_previous_session") {
            profile_ = address_profile();
        } else if (profiles_->profile_exists(name)) {
            profile_ = permission_profile_t::find(*profiles_, name);
        } else {
            logger_.error("session %u: the granted profile %s does not exist", number_,
                          service::escape_trace_text(name).c_str());
            return false;
        }
        break;
    }
    case grant_profile_text: {
        permission_profile_t restored;
        if (!restored.from_text(packet.text)) {
            logger_.error("session %u: the restored profile does not parse", number_);
            return false;
        }
        profile_ = restored;
        break;
    }
    case grant_invitation: {
        permission_profile_t invited;
        if (profiles_->invitation_profile(packet.block, invited)) {
            profile_ = invited;
        } else {
            logger_.warning("session %u: no profile for the invitation; %s stays", number_,
                            profile_.name().c_str());
        }
        break;
    }
    default:
        logger_.error("session %u: unknown grant %u", number_, packet.setting_kind);
        return false;
    }
    apply_profile();
    return true;
}

void permissions_part_t::on_permissions(ipc::ipc_permissions_pkt_t& packet) {
    base::mutex_guard_t lock(lock_);
    if (!packet.profile.empty()) {
        permission_profile_t given;
        if (!given.from_text(packet.profile)) {
            logger_.warning("session %u: a feature record whose profile does not parse", number_);
            return;
        }
        profile_ = given;
    }
    for (uint32_t k = 0; k < service::permission_count; ++k) {
        for (const ipc::ipc_permissions_pkt_t::entry_t& entry : packet.entries) {
            if (entry.id != k)
                continue;
            feature_state_t given;
            given.assign_bits(entry.state);
            current_[k].set_enabled(given.is_enabled());
            profile_.set_permission(k, given.is_allowed());
            break;
        }
    }
    if (packet.kind == ipc::ipc_permissions_pkt_t::kind_stored) {
        choose_profile_and_features();
        return;
    }
    apply_profile();
    report_profile_to_accept_window();
}

bool permissions_part_t::granted_by_profile(uint32_t index) const {
    return profile_.get_permission(index);
}

feature_state_t permissions_part_t::effective_state_locked(uint32_t index) const {
    feature_state_t s = current_[index];
    const bool tied_to_input = index == service::perm_block_input || index == service::perm_sas ||
                               index == service::perm_lock_desk ||
                               index == service::perm_privacy_feature;
    if (tied_to_input && !current_[service::perm_input].is_allowed())
        s.set_allowed(false);
    return s;
}

feature_state_t permissions_part_t::permission_state(uint32_t index) const {
    if (index >= service::permission_count)
        throw base::invalid_argument_exception_t("index");
    base::mutex_guard_t lock(lock_);
    return effective_state_locked(index);
}

std::vector<feature_state_t> permissions_part_t::permission_states() const {
    std::vector<feature_state_t> out;
    base::mutex_guard_t lock(lock_);
    for (uint32_t i = 0; i < service::permission_count; ++i)
        out.push_back(effective_state_locked(i));
    return out;
}

permission_profile_t permissions_part_t::profile() const {
    base::mutex_guard_t lock(lock_);
    return profile_;
}

bool permissions_part_t::audio_supported() {
    const base::config_store_t& config = config_;
    const uint32_t mode = config_u32_or(config, "qx.audio.transmit_mode", 0);
    const uint32_t device_state = config_u32_or(config, "qx.audio.transmit_device_state", 0);
    if (!target_.accepts_sound_mode(mode)) {
        logger_.info("session %u: audio transmit mode %u is refused", number_, mode);
        return false;
    }
    return mode != transmit_off &&
           (mode != transmit_watched_device || device_state == device_ready);
}

void permissions_part_t::compute_supported() {
    using namespace service;
    const base::config_store_t& config = config_;
    const permission_machine_t machine = target_.machine();
    current_[perm_sas].set_supported(false);
    current_[perm_audio].set_supported(audio_supported());
    if (states_not_sent_) {
        if (target_.shows_desktop())
            for (uint32_t i : {perm_input, perm_audio, perm_clipboard, perm_clipboard_files})
                current_[i].enable();
        for (uint32_t i : {perm_vpn, perm_sysinfo, perm_tcp_tunnel, perm_file_manager})
            current_[i].enable();
    }
    current_[perm_block_input].set_supported(true);
    current_[perm_file_manager].set_supported(machine.file_manager);
    current_[perm_lock_desk].set_supported(machine.screen_lock);
    current_[perm_record_session].set_supported(true);
    // Drawing needs a whiteboard over the local desktop.
    current_[perm_whiteboard].set_supported(machine.whiteboard);
    current_[perm_tcp_tunnel].set_supported(config_flag_or(config, "qx.features.tcp_tun", true));
    current_[perm_privacy_feature].set_supported(machine.privacy_screen);
    current_[perm_vpn].set_supported(machine.vpn);
    current_[perm_input].set_supported(true);
    // Only as far as the process can serve it: without a clipboard monitor
    // nothing would cross while the viewer shows it switched on.
    current_[perm_clipboard].set_supported(machine.clipboard);
    current_[perm_clipboard_files].set_supported(machine.clipboard);
}

accept_window_states_t permissions_part_t::accept_window_states() const {
    using namespace service;
    accept_window_states_t states(permission_count, accept_changeable);
    base::mutex_guard_t lock(lock_);
    for (uint32_t i = 0; i < permission_count; ++i)
        if (!current_[i].is_supported())
            states[i] = accept_not_offered;
    if (!target_.shows_desktop())
        for (uint32_t i = 0; i < permission_count; ++i)
            if (i != perm_file_manager && i != perm_tcp_tunnel && i != perm_vpn &&
                i != perm_sysinfo)
                states[i] = accept_not_offered;
    return states;
}

void permissions_part_t::set_permission(uint32_t index, bool on) {
    if (index >= service::permission_count)
        return;
    base::mutex_guard_t lock(lock_);
    set_permission_locked(index, on);
    broadcast();
    report_profile_to_accept_window();
    if (target_.activated_or_running())
        save_previous_profile();
}

void permissions_part_t::set_permission_locked(uint32_t index, bool on) {
    if (on && accept_window_states()[index] == 0) {
        logger_.info("session %u: %s cannot be granted here", number_,
                     service::permission_name(index));
        on = false;
    }
    profile_.set_permission(index, on);
    if (index == service::perm_audio && on && !audio_supported()) {
        // No way to transmit: the state keeps what it had.
        return;
    }
    current_[index].set_allowed(on);
    if (index == service::perm_input || index == service::perm_user_pointer)
        apply_input_permission();
}

void permissions_part_t::set_supported(uint32_t index, bool on) {
    if (index >= service::permission_count)
        return;
    base::mutex_guard_t lock(lock_);
    current_[index].set_supported(on);
    if (index == service::perm_input)
        apply_input_permission();
    broadcast();
    report_profile_to_accept_window();
}

void permissions_part_t::apply_profile() {
    base::mutex_guard_t lock(lock_);
    for (uint32_t k = 0; k < service::permission_count; ++k)
        set_permission_locked(k, granted_by_profile(k));
    // One broadcast for the whole profile rather than one per permission.
    broadcast();
}

void permissions_part_t::apply_input_permission() {
    base::mutex_guard_t lock(lock_);
    const bool input =
        effective_state_locked(service::perm_input).is_active() && target_.takes_input();
    const bool user_pointer = current_[service::perm_user_pointer].is_allowed();
    target_.apply_input(input, user_pointer);
}

void permissions_part_t::send_state(uint32_t index) {
    const feature_state_t s = effective_state_locked(index);
    if (s.bits() == last_sent_[index].bits() && !states_not_sent_)
        return;
    last_sent_[index] = s;
    logger_.info("session %u: %s is %u %s", number_, service::permission_display_name(index),
                 s.bits(), s.to_string().c_str());
    target_.send_to_peer(prot::sess_feature_state_pkt_t(prot::feature_wire_number(index), s.bits()),
                         state_send_class);
}

void permissions_part_t::broadcast() {
    base::mutex_guard_t lock(lock_);
    compute_supported();
    if (target_.past_new()) {
        for (uint32_t i = 0; i < service::permission_count; ++i)
            send_state(i);
        states_not_sent_ = false;
    }
    report_profile(ipc::ipc_permissions_pkt_t::kind_report);
    // The sound follows the states just sent; starting a capture may wait
    // for the sound server, so it runs on the GUI thread, not under the
    // permission lock.
    if (target_.running() && !target_.follow_sound())
        logger_.warning("session %u: the sound cannot follow its state", number_);
    if (target_.running() && !target_.follow_clipboard())
        logger_.warning("session %u: the clipboard cannot follow its state", number_);
}

void permissions_part_t::report_profile(uint8_t kind) {
    ipc::ipc_permissions_pkt_t report;
    report.kind = kind;
    if (kind == ipc::ipc_permissions_pkt_t::kind_report) {
        base::mutex_guard_t lock(lock_);
        report.profile = profile_.to_text();
        for (uint32_t i = 0; i < service::permission_count; ++i)
            report.set_state(i, current_[i].bits());
    } else {
        logger_.info("session %u asks the service for its feature record", number_);
    }
    target_.send_to_service(report);
}

void permissions_part_t::report_profile_to_accept_window() {
    base::ref_ptr_t<service::accept_item_t> entry = target_.accept_entry();
    if (!entry)
        return;
    entry->set_names(profile_.name(), target_.remote_user_name());
}

void permissions_part_t::switch_profile(const base::string_t& name) {
    logger_.info("session %u: switch to profile %s", number_,
                 service::escape_trace_text(name).c_str());
    base::mutex_guard_t lock(lock_);
    if (profile_.can_switch_profile()) {
        if (name == "_previous_session") {
            if (previous_saved_)
                profile_ = previous_profile_;
        } else if (profiles_->profile_exists(name)) {
            profile_ = permission_profile_t::find(*profiles_, name);
        } else {
            logger_.warning("session %u: no profile %s", number_,
                            service::escape_trace_text(name).c_str());
        }
    }
    apply_profile();
    report_profile_to_accept_window();
}

bool permissions_part_t::has_address_profile() {
    const uint32_t client = target_.peer_number();
    if (client == 0)
        return false;
    base::string_t text;
    if (!address_to_profile_->get(base::string_t::format("%u", client), text))
        return false;
    permission_profile_t parsed;
    {
        base::mutex_guard_t lock(lock_);
        parsed = profile_;
    }
    return parsed.from_text(text);
}

permission_profile_t permissions_part_t::address_profile() {
    return profiles_->previous_session_profile(target_.peer_number());
}

void permissions_part_t::save_previous_profile() {
    base::mutex_guard_t lock(lock_);
    if (auth_code_ == -1) {
        logger_.error("session %u: no admission yet to keep a profile for", number_);
        return;
    }
    const uint32_t client = target_.peer_number();
    if (auth_code_ != int32_t(grant_user_accepted) || client == 0)
        return;
    permission_profile_t copy = profile_.name() == "_previous_session"
                                    ? profile_
                                    : permission_profile_t::find(*profiles_, profile_.name());
    copy.set_show_in_accept_window(true);
    copy.set_password_hash(base::string_t());
    copy.set_password_salt(base::string_t());
    const accept_window_states_t offered = accept_window_states();
    for (uint32_t i = 0; i < service::permission_count; ++i)
        if (offered[i] == accept_changeable)
            copy.set_permission(i, granted_by_profile(i));
    (void)address_to_profile_->set(base::string_t::format("%u", client), copy.to_text());
}

void permissions_part_t::choose_profile_and_features() {
    base::mutex_guard_t lock(lock_);
    logger_.info("session %u chooses its profile", number_);
    const base::string_list_t names = profiles_->profile_names(false, false);
    if (possible_scam_) {
        profile_ = permission_profile_t::find(*profiles_, "_scam_protection");
    } else if (profile_.name().empty()) {
        if (has_address_profile()) {
            profile_ = address_profile();
        } else {
            base::string_t candidate = names.empty() ? base::string_t("_default") : names.first();
            for (const base::string_t& name : names) {
                if (permission_profile_t::find(*profiles_, name).shows_in_accept_window()) {
                    candidate = name;
                    break;
                }
            }
            profile_ = permission_profile_t::find(*profiles_, candidate);
        }
        // A VPN-only session gets the VPN where the profile leaves it open;
        // an explicit "no" of the owner holds.
        if (target_.vpn_only() && config_flag_or(config_, "qx.features.vpn", false)) {
            if (profile_.permission_value(service::perm_vpn) == service::value_undefined) {
                logger_.info("session %u: a VPN session gets the VPN", number_);
                profile_.set_permission(service::perm_vpn, true);
            } else if (!profile_.get_permission(service::perm_vpn)) {
                logger_.info("session %u: profile %s denies the VPN", number_,
                             profile_.name().c_str());
            }
        }
    }
    if (profile_.name() == "_previous_session") {
        previous_profile_ = profile_;
        previous_saved_ = true;
    }
    if (base::ref_ptr_t<service::accept_item_t> entry = target_.accept_entry())
        entry->on_session_event(event_profile_chosen, possible_scam_);
    apply_profile();
    target_.profile_chosen();
}

}  // namespace session
