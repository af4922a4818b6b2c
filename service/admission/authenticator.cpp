#include "service/admission/authenticator.h"

#include <utility>

#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "service/admission/access_password.h"
#include "service/admission/permission_profile.h"
#include "service/admission/profile_store.h"
#include "service/admission/two_factor.h"
#include "service/sessions/session_record.h"

namespace service {

namespace {

base::logger_t& authenticator_logger() {
    static base::logger_t log("authenticate");
    return log;
}

auth_action_t action(auth_action_t::kind_t kind) {
    auth_action_t a{};
    a.kind = kind;
    return a;
}

}  // namespace

authenticator_t::authenticator_t(auth_setup_t setup)
    : setup_(std::move(setup)), attempts_(setup_.token_mode) {}

std::vector<auth_action_t> authenticator_t::begin() {
    authenticator_logger().info("authentication with flags %#x%s", setup_.auth_flags,
                                setup_.token_mode ? " in token mode" : "");
    two_factor_on_ = setup_.config && two_factor_enabled(*setup_.config);
    return challenge();
}

std::vector<auth_action_t> authenticator_t::challenge() {
    nonce_ = setup_.make_nonce ? setup_.make_nonce() : base::random_bytes(auth_nonce_bytes);
    if ((setup_.auth_flags & auth_flag_password) && !setup_.profiles.empty() &&
        !setup_.peer_lacks_two_factor) {
        auth_action_t a = action(auth_action_t::send_challenge);
        a.nonce = nonce_;
        if (setup_.auth_flags & auth_flag_all_salts) {
            for (const auth_profile_t& p : setup_.profiles)
                a.salts = base::shared_buffer_t::concat(a.salts, p.salt);
        } else {
            a.salts = setup_.profiles.front().salt;
        }
        a.logon_tokens = logon_tokens_allowed(*setup_.config);
        a.value = setup_.auth_flags;
        return {a};
    }
    auth_action_t a = action(auth_action_t::send_notice);
    a.value = setup_.token_mode ? 2 : 0;
    return {a};
}

std::vector<auth_action_t> authenticator_t::next_attempt() {
    if (!attempts_.next_attempt()) {
        authenticator_logger().warning("all %u attempts used", attempts_.limit());
        outcome_ = auth_failed;
        return {};
    }
    return challenge();
}

bool authenticator_t::ask_code(uint32_t way, const auth_profile_t* profile) {
    if (!setup_.config || !two_factor_required(*setup_.config, way))
        return false;
    authenticator_logger().info("asking for a two-factor code");
    if (profile)
        kept_ = profile;
    code_pending_ = true;
    return true;
}

std::vector<auth_action_t> authenticator_t::admit(uint32_t outcome, bool issue_token) {
    std::vector<auth_action_t> actions;
    if (issue_token && kept_) {
        base::shared_buffer_t token =
            issue_logon_token(*setup_.config, kept_->hash, kept_->salt, setup_.fingerprint);
        if (token.size() != 0) {
            auth_action_t a = action(auth_action_t::send_logon_token);
            a.token = token;
            actions.push_back(a);
        }
    }
    actions.push_back(action(auth_action_t::send_accepted));
    code_pending_ = false;
    outcome_ = outcome;
    authenticator_logger().info("admitted with outcome %u (profile %s)", outcome,
                                grant_.name.c_str());
    return actions;
}

const auth_profile_t* authenticator_t::profile_named(const base::string_t& name) const {
    for (const auth_profile_t& p : setup_.profiles) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

std::vector<auth_action_t> authenticator_t::on_proof(const base::shared_buffer_t& client_nonce,
                                                     const base::shared_buffer_t& proofs,
                                                     bool wants_token) {
    if (done() || code_pending_)
        return {};
    if (setup_.token_mode || setup_.profiles.empty())
        return next_attempt();
    std::vector<base::shared_buffer_t> hashes;
    for (const auth_profile_t& p : setup_.profiles)
        hashes.push_back(p.hash);
    const int32_t match = match_password_proof(hashes, nonce_, client_nonce, proofs);
    if (match < 0) {
        authenticator_logger().warning("wrong password proof, attempt %u", attempts_.attempt() + 1);
        return next_attempt();
    }
    const auth_profile_t& profile = setup_.profiles[size_t(match)];
    grant_ = {1, profile.name};
    token_wanted_ = token_wanted_ || wants_token;
    if (profile.hash.size() != password_digest_bytes) {
        authenticator_logger().error("profile %s has no password hash", profile.name.c_str());
        outcome_ = auth_internal_error;
        return {};
    }
    kept_ = &profile;
    if (ask_code(two_factor_after_password, &profile))
        return {action(auth_action_t::send_code_request)};
    return admit(auth_by_password, token_wanted_);
}

std::vector<auth_action_t> authenticator_t::on_token(const base::shared_buffer_t& token,
                                                     uint32_t method) {
    if (done() || code_pending_)
        return {};
    if (method == token_volatile) {
        base::shared_buffer_t info;
        if (check_volatile_token(*setup_.config, setup_.fingerprint, token, setup_.now_us(),
                                 info) != volatile_check_t::accepted)
            return next_attempt();
        ipc::ipc_permissions_pkt_t record;
        if (!parse_feature_record(info, record))
            return next_attempt();
        restored_ = info;
        // The record carries the profile's text form: the backend restores
        // it whole, the two-factor check goes by its name.
        grant_ = {2, record.profile};
        permission_profile_t restored_profile;
        const base::string_t name =
            restored_profile.from_text(record.profile) ? restored_profile.name() : record.profile;
        // The built-in profile of a previous session has no password of its own.
        const auth_profile_t* loaded =
            name == base::string_t("_previous_session") ? nullptr : profile_named(name);
        if (ask_code(two_factor_after_volatile_token, loaded))
            return {action(auth_action_t::send_code_request)};
        return admit(auth_by_token, false);
    }
    if (method == token_invitation) {
        // One question at a time: a second token while the backend
        // thinks about the first is not asked about.
        if (invitation_asked_.size() != 0)
            return {};
        if (token.size() == 0 || !setup_.ask_invitation || !setup_.ask_invitation(token)) {
            authenticator_logger().warning("an invitation token that may not be checked");
            return next_attempt();
        }
        invitation_asked_ = token;
        return {};
    }
    if (method != token_logon && method != token_logon_issued)
        return next_attempt();
    if (setup_.token_mode)
        return next_attempt();
    base::shared_buffer_t secret = token_salt(*setup_.config, false);
    for (const auth_profile_t& p : setup_.profiles) {
        if (!logon_token_matches(token, p.hash, p.salt, setup_.fingerprint, secret))
            continue;
        secret.wipe();
        grant_ = {1, p.name};
        if (ask_code(two_factor_after_logon_token, &p))
            return {action(auth_action_t::send_code_request)};
        return admit(auth_by_token, false);
    }
    secret.wipe();
    authenticator_logger().warning("no profile matches the logon token");
    return next_attempt();
}

std::vector<auth_action_t> authenticator_t::on_invitation_checked(
    const base::shared_buffer_t& token, bool accepted) {
    if (done())
        return {};
    if (invitation_asked_.size() == 0 || !(token == invitation_asked_)) {
        authenticator_logger().warning("an invitation answer nobody asked for; ignored");
        return {};
    }
    if (!accepted) {
        authenticator_logger().info("the invitation token was declined");
        declined_ = true;
        outcome_ = auth_protocol_error;
        return {};
    }
    base::string_t profile = "_session_invitation";
    if (setup_.config) {
        permission_profile_store_t store(setup_.config);
        permission_profile_t own;
        if (store.invitation_profile(token, own) && !own.name().empty())
            profile = own.name();
    }
    grant_ = {3, profile};
    invitation_ = token;
    return admit(auth_by_token, false);
}

std::vector<auth_action_t> authenticator_t::on_code(const base::string_t& code) {
    if (done())
        return {};
    if (!code_pending_ || !two_factor_on_) {
        authenticator_logger().warning("a two-factor code nobody asked for");
        outcome_ = auth_protocol_error;
        return {};
    }
    const uint64_t time_us = setup_.code_time_us ? setup_.code_time_us() : setup_.now_us();
    const base::string_list_t codes = current_two_factor_codes(*setup_.config, time_us);
    if (codes.empty()) {
        authenticator_logger().error("no two-factor codes can be made");
        outcome_ = auth_internal_error;
        return {};
    }
    // The codes are those of the previous, the current and the next step.
    const int index = two_factor_code_index(codes, code);
    if (index >= 0) {
        const uint64_t step = time_us / totp_step_us + uint64_t(index) - 1;
        if (!setup_.used_steps || setup_.used_steps->claim(step))
            return admit(auth_by_two_factor, token_wanted_);
        authenticator_logger().warning("a two-factor code that was already used");
    } else {
        authenticator_logger().warning("wrong two-factor code");
    }
    if (!attempts_.wrong_code()) {
        outcome_ = auth_failed;
        return {};
    }
    if (ask_code(two_factor_after_password, nullptr))
        return {action(auth_action_t::send_code_request)};
    outcome_ = auth_two_factor_gone;
    return {};
}

std::vector<auth_action_t> authenticator_t::on_user_accepted(const base::string_t& profile_name) {
    if (done() || !(setup_.auth_flags & auth_flag_interactive))
        return {};
    grant_ = {0, profile_name};
    return admit(auth_by_user, false);
}

}  // namespace service
