#include "service/desktop_accounts.h"

#include "base/config_store.h"
#include "service/permission_profile.h"

namespace service {

bool desktop_accounts_t::relay_type_1() const {
    base::string_t text;
    uint32_t type = 0;
    return config_ &&
           config_->get_from(layer_all, "qx.vexnet.relay.type", text, nullptr, nullptr) &&
           base::string_to_u32(text, type) && type == 1;
}

bool desktop_accounts_t::get(uint32_t desktop_session, account_info_t& info) const {
    info = account_info_t();
    if (relay_type_1())
        return false;
    auto it = cache_.find(desktop_session);
    if (it != cache_.end()) {
        info = it->second;
        return true;
    }
    if (lookup && lookup(desktop_session, info))
        return true;
    info = account_info_t();
    return false;
}

bool desktop_accounts_t::held(uint32_t desktop_session, account_info_t& info) const {
    auto it = cache_.find(desktop_session);
    if (it == cache_.end())
        return false;
    info = it->second;
    return true;
}

void desktop_accounts_t::set(uint32_t desktop_session, const account_info_t& info) {
    if (publish)
        publish(desktop_session, info);
    cache_[desktop_session] = info;
    if (!refresh)
        return;
    account_info_t current;
    (void)get(desktop_session, current);
    refresh(desktop_session, current);
}

void desktop_accounts_t::forget(uint32_t desktop_session, bool connections_remain) {
    if (!connections_remain)
        cache_.erase(desktop_session);
}

base::ref_ptr_t<account_link_t> desktop_accounts_t::link(uint32_t desktop_session) {
    base::ref_ptr_t<account_link_t>& slot = links_[desktop_session];
    if (!slot)
        slot = new account_link_t(desktop_session);
    return slot;
}

}  // namespace service
