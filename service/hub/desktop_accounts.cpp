#include "service/hub/desktop_accounts.h"

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "ipc/account_packets.h"
#include "ipc/ipc_socket.h"
#include "service/admission/permission_profile.h"
#include "service/hub/packet_msg.h"

namespace service {

namespace {

base::logger_t& link_log() {
    static base::logger_t logger("account link");
    return logger;
}

}  // namespace

account_request_handler_t::~account_request_handler_t() = default;

account_link_t::account_link_t(uint32_t desktop_session) : desktop_session_(desktop_session) {}

account_link_t::~account_link_t() = default;

void account_link_t::set_handler(account_request_handler_t* handler) { handler_ = handler; }

void account_link_t::attach(ipc::ipc_socket_t& socket) {
    install_wrapper<ipc::ipc_account_request_pkt_t>(socket);
}

void account_link_t::detach(const ipc::ipc_socket_t&) {}

base::ref_ptr_t<ipc::ipc_account_request_pkt_t> account_link_t::request_from(
    const ipc::ipc_socket_t& socket, const fiber::msg_ref_t& message) {
    return packet_from<ipc::ipc_account_request_pkt_t>(&socket, message);
}

bool account_link_t::forward_request(ipc::ipc_socket_t& socket, const fiber::msg_ref_t& message) {
    base::ref_ptr_t<ipc::ipc_account_request_pkt_t> request = request_from(socket, message);
    if (!request)
        return false;
    // The request's texts are credentials: only its kind is logged.
    if (!handler_) {
        link_log().info("account request %s of desktop session %u is not handled: dropped",
                        ipc::account_request_kind_text(request->kind), desktop_session_);
        return true;
    }
    handler_->on_request(*this, socket, *request);
    return true;
}

bool desktop_accounts_t::relay_type_1() const {
    base::string_t text;
    uint32_t type = 0;
    return config_ &&
           config_->get_from(base::config_store_t::all_layers, "qx.vexnet.relay.type", text,
                             nullptr, nullptr) &&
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
