// service/hub/desktop_accounts.h: the account information of each desktop
// session: the last record set for it, the lookup order the hub and the
// session records use (relay type 1 gives nothing; then the cached record;
// then the account service), and one account link shared by every local
// connection of a desktop session, which carries the processes' account
// requests (IPC 0x64) to the key's account adapter; the adapter answers
// on the asking connection itself. Scheduler thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "account/account_info.h"
#include "base/memory/ref_counted.h"
#include "fiber/msg.h"

namespace base {
class config_store_t;
}
namespace ipc {
class ipc_account_answer_pkt_t;
class ipc_account_request_pkt_t;
class ipc_socket_t;
}  // namespace ipc
namespace vexnet {
class relay_pkt_3f_t;
}

namespace service {

using account_info_t = account::account_info_t;

class account_link_t;

// The account subsystem's side of a link: it carries out the requests.
class account_request_handler_t {
public:
    virtual ~account_request_handler_t();
    // A request of the process on `socket`, in that connection's fiber.
    virtual void on_request(account_link_t& link, ipc::ipc_socket_t& socket,
                            const ipc::ipc_account_request_pkt_t& request) = 0;
};

// The account adapter of one desktop session: installs its own wrapper
// for IPC 0x64 on the connections of the desktop session and passes
// requests and answers between them and the handler without reading them.
class account_link_t : public base::ref_counted_t {
public:
    explicit account_link_t(uint32_t desktop_session);
    ~account_link_t() override;
    uint32_t desktop_session() const { return desktop_session_; }

    // Borrowed until replaced. Without one every request is logged as
    // unhandled and dropped.
    void set_handler(account_request_handler_t* handler);
    account_request_handler_t* handler() const { return handler_; }
    // Its wrapper for IPC 0x64 on `socket` (the connection's greeting).
    void attach(ipc::ipc_socket_t& socket);
    // The connection ended.
    void detach(const ipc::ipc_socket_t& socket);

    // The request `message` carries when it is the link's 0x64 message
    // from `socket`; null otherwise.
    static base::ref_ptr_t<ipc::ipc_account_request_pkt_t> request_from(
        const ipc::ipc_socket_t& socket, const fiber::msg_ref_t& message);
    // Passes such a request to the handler; false when `message` is none.
    [[nodiscard]] bool forward_request(ipc::ipc_socket_t& socket, const fiber::msg_ref_t& message);

private:
    uint32_t desktop_session_;
    account_request_handler_t* handler_ = nullptr;
};

class desktop_accounts_t {
public:
    // The account service's answer for a desktop session; false: none.
    using lookup_t = std::function<bool(uint32_t desktop_session, account_info_t& info)>;
    // Hands a record set for a desktop session to the account service.
    using publish_t = std::function<void(uint32_t desktop_session, const account_info_t& info)>;
    // Told, after a set, to pass the record to the session records of that
    // desktop session.
    using refresh_t = std::function<void(uint32_t desktop_session, const account_info_t& info)>;

    // `config` (borrowed) gives qx.vexnet.relay.type; null counts as 0.
    explicit desktop_accounts_t(const base::config_store_t* config) : config_(config) {}

    lookup_t lookup;
    publish_t publish;
    refresh_t refresh;

    // `info` is emptied first; false with relay type 1, or when neither the
    // cache nor the account service has a record.
    [[nodiscard]] bool get(uint32_t desktop_session, account_info_t& info) const;
    // Publishes, replaces the cached record, then refreshes the sessions
    // with what get now answers.
    void set(uint32_t desktop_session, const account_info_t& info);
    // When the last local connection of a desktop session has closed, its
    // cached record goes.
    void forget(uint32_t desktop_session, bool connections_remain);
    bool cached(uint32_t desktop_session) const { return cache_.count(desktop_session) != 0; }
    // The record set for `desktop_session`, without asking anyone else;
    // false when none is held.
    [[nodiscard]] bool held(uint32_t desktop_session, account_info_t& info) const;

    // The same object for every call with one desktop session.
    base::ref_ptr_t<account_link_t> link(uint32_t desktop_session);
    // The main fiber's shutdown drops every link.
    void clear_links() { links_.clear(); }
    size_t link_count() const { return links_.size(); }

private:
    bool relay_type_1() const;

    const base::config_store_t* config_;
    std::map<uint32_t, account_info_t> cache_;
    std::map<uint32_t, base::ref_ptr_t<account_link_t>> links_;
};

}  // namespace service
