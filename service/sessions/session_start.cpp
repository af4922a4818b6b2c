#include "service/sessions/session_start.h"

#include "base/config/config_store.h"
#include "service/admission/permission_profile.h"
#include "service/admission/session_auth.h"
#include "service/sessions/session_record.h"

namespace service {

namespace {

bool desktop_requested(const start_facts_t& facts) { return facts.channels & channel_deskrt; }

bool file_manager_only(const start_facts_t& facts) {
    return (facts.channels & channel_filebrowser) && !(facts.channels & channel_deskrt);
}

start_plan_t refuse(const start_facts_t& facts, start_plan_t plan) {
    plan.authenticate = false;
    if (facts.no_frontend) {
        plan.outcome = 5;
        plan.result = desk_rt_no_logon_frontend;
    } else {
        plan.outcome = 4;
        plan.result = desk_rt_logon_disabled;
    }
    return plan;
}

start_plan_t two_factor_impossible(start_plan_t plan) {
    plan.authenticate = false;
    plan.outcome = 4;
    plan.result = desk_rt_two_factor_auth_not_supported;
    return plan;
}

start_plan_t authenticate(start_plan_t plan, bool token_mode, bool lacks) {
    plan.authenticate = true;
    plan.token_mode = token_mode;
    plan.peer_lacks_two_factor = lacks;
    return plan;
}

start_plan_t unattended(const start_facts_t& facts, start_plan_t plan) {
    const bool tfa = peer_lacks_two_factor(facts);
    if (tfa && facts.password)
        return two_factor_impossible(plan);
    if (facts.password)
        return authenticate(plan, false, false);
    if (facts.volatile_entry == start_facts_t::entry)
        return authenticate(plan, true, tfa);
    return refuse(facts, plan);
}

}  // namespace

uint32_t start_auth_flags(const start_facts_t& facts) {
    uint32_t flags = 0;
    if (facts.interactive_access <= interactive_access_with_frontend)
        flags |= auth_flag_interactive;
    if (facts.password)
        flags |= auth_flag_password;
    if (!facts.frontend)
        flags |= auth_flag_no_frontend;
    if (facts.interactive_access == interactive_access_with_frontend)
        flags |= auth_flag_needs_frontend;
    if (facts.level >= 4)  // a level 4 peer takes every salt
        flags |= auth_flag_all_salts;
    return flags;
}

bool peer_lacks_two_factor(const start_facts_t& facts) {
    return facts.two_factor_enabled && !(facts.peer_caps >> peer_cap_two_factor & 1);
}

start_plan_t plan_session_start(const start_facts_t& facts) {
    start_plan_t plan;
    plan.auth_flags = start_auth_flags(facts);
    const bool deny_file_manager =
        file_manager_only(facts) && !facts.file_manager && facts.password;
    const bool wrong_display = desktop_requested(facts) && !facts.x11;
    if (facts.interactive_allowed && !deny_file_manager) {
        plan.road = start_road_t::interactive;
        if (wrong_display)
            plan.result = display_server_not_supported;
        else
            plan = authenticate(plan, false, peer_lacks_two_factor(facts));
    } else {
        plan.road = start_road_t::unattended;
        plan = unattended(facts, plan);
        if (wrong_display)
            plan.result = display_server_not_supported;
    }
    if (file_manager_only(facts) && !facts.file_manager)
        plan.result = desk_rt_file_transfer_not_supported;
    return plan;
}

prot::ipc_user_identity_t own_identity(const base::config_store_t& config,
                                       const base::string_t& user_name,
                                       const prot::ipc_user_identity_t* kept) {
    prot::ipc_user_identity_t own;
    base::string_t text;
    uint32_t id = 0;
    if (config.get_from(base::config_store_t::all_layers, "qx.vexnet.id", text, nullptr, nullptr) &&
        !base::string_to_u32(text, id))
        id = 0;
    own.number = id;
    own.flag = id != 0;
    base::string_t alias;
    if (!config.get_from(base::config_store_t::all_layers, "qx.vexnet.alias", alias, nullptr,
                         nullptr))
        alias.clear();
    if (!alias.empty())
        own.name = alias;
    else if (id != 0)
        own.name = base::string_t::format("%u", id);
    else
        own.name = base::string_t("-");
    own.second_name = user_name;
    if (kept) {
        own.picture = kept->picture;
        if (!kept->second_name.empty())
            own.second_name = kept->second_name;
    }
    return own;
}

void apply_socket_peer(prot::ipc_user_identity_t& peer, uint32_t client_id,
                       const base::string_t& alias, const base::string_t& address) {
    if (client_id == 0) {
        peer.flag = false;
        peer.number = 0;
        peer.name = address.empty() ? base::string_t("-") : address;
        return;
    }
    peer.flag = true;
    peer.number = client_id;
    peer.name = alias.empty() ? base::string_t::format("%u", client_id) : alias;
}

int32_t start_trace_kind(uint32_t outcome) {
    switch (outcome) {
    case 8: return 2;
    case 9: return 1;
    case 10: return 0;
    case 11: return 5;
    default: return -1;
    }
}

}  // namespace service
