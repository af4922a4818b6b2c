// ui/account/account_manager.h: the base of every GUI role's application
// object. It holds the signed-in account (rebuilt when the service says it
// changed, 0x74, or when "qx.features.user_account" is switched off) and
// tells its observers, owns the process's account client, and carries the
// small traffic with the local service: peer notices and lookups, the
// online-status watch, one-shot value requests and id lists whose answers
// find the caller again, pair queries, the relay connector's record and
// the client configuration the service pushes.
//
// The role hands the manager its mailbox channel to the service
// (subscribe_handlers); every request is posted there and every answer
// comes through the handlers subscribed there, on the channel's workers.
// Observer lists hold borrowed pointers, each list under its own
// recursive mutex; observers run in registration order. Request ids come
// from one counter starting at 1, so an id is never reused; answers whose
// id is not pending are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "account/account_client.h"
#include "account/account_info.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"
#include "ipc/account_manager_packets.h"
#include "ipc/wol_allowed_list.h"
#include "ui/account/online_status_watch.h"
#include "ui/server_time_source.h"
#include "ui/standins/account_info.h"
#include "vexnet/connector_state.h"

namespace base {
class config_store_t;
class config_entry_t;
}  // namespace base
namespace base::prot {
class packet_handler_t;
}
namespace ipc {
class ipc_channel_t;
class ipc_pkt_58_t;
}  // namespace ipc

namespace account {

class account_change_observer_t {
public:
    virtual ~account_change_observer_t();
    // The account may have changed; read it with current_account_info.
    virtual void on_account_changed() = 0;
};

class peer_observer_t {
public:
    virtual ~peer_observer_t();
    virtual void on_peer_info(result_t result, const vexnet::peer_info_t& peer,
                              const vexnet::address_t& address) = 0;
    virtual void on_peer_text(result_t result, const base::string_t& text);
};

class pair_answer_observer_t {
public:
    virtual ~pair_answer_observer_t();
    virtual void on_pair_answer(const base::string_t& first, const base::string_t& second,
                                uint8_t flag, uint32_t number) = 0;
};

class value_request_observer_t {
public:
    virtual ~value_request_observer_t();
    virtual void on_value(uint64_t value) = 0;
};

class id_list_observer_t {
public:
    virtual ~id_list_observer_t();
    virtual void on_id_list_done() = 0;
};

class connector_listener_t {
public:
    virtual ~connector_listener_t();
    virtual void on_connector_record(const vexnet::connector_address_record_t& record) = 0;
};

class account_manager_t : private account_observer_t,
                          public ui::account_info_source_t,
                          public ui::server_time_source_t {
public:
    static constexpr const char* feature_key = "qx.features.user_account";
    // What every request is posted with (the sender's priority; -1 the
    // channel's own).
    static constexpr uint8_t post_class = 3;

    // `config` is borrowed for the manager's life. Builds the first account
    // information without telling anybody.
    explicit account_manager_t(base::config_store_t& config);
    account_manager_t(const account_manager_t&) = delete;
    account_manager_t& operator=(const account_manager_t&) = delete;
    ~account_manager_t() override;

    // Subscribes the manager's handlers on the role's channel to the
    // service and hands it to the account client; requests go to `sink`.
    // Both are borrowed until unsubscribe_handlers (or destruction).
    void subscribe_handlers(prot::packet_source_t& source, prot::packet_sink_t& sink);
    void subscribe_handlers(ipc::ipc_channel_t& channel);
    void unsubscribe_handlers();

    // Account.
    base::ref_ptr_t<shared_account_info_t> current_account_info() const;
    void add_observer(account_change_observer_t* observer);
    void remove_observer(account_change_observer_t* observer);
    uint32_t add_cache_observer(account_observer_t* observer);
    void remove_cache_observer(uint32_t id);
    // The account client while the feature is on, else null.
    account_info_cache_client_t* account_info_cache();
    account_info_cache_client_t& account_client() { return *account_client_; }

    // Peers: notices (0x1b) and the observers of lookups (0x1c, 0x30).
    void add_peer_observer(peer_observer_t* observer);
    void remove_peer_observer(peer_observer_t* observer);
    void peer_notice_text(const base::string_t& text);
    void peer_notice_start(uint32_t client_id);
    void peer_notice_stop(uint32_t client_id);
    void peer_notice_shown(uint32_t client_id);
    void peer_notice_hidden(uint32_t client_id);
    void peer_notice_5(uint32_t number);

    // Online states of remote clients.
    void add_online_observer(online_status_observer_t* observer);
    void unwatch_online_status(online_status_observer_t* observer);
    void watch_online_status(const std::vector<uint32_t>& ids, online_status_observer_t* observer);
    online_status_watch_t& online_watch() { return online_; }

    // One-way requests.
    void send_service_text(const base::string_t& text);
    void send_desktop_user_flag(bool flag, uint32_t user_id);

    // Pair queries (0x3d), answered by 0x3e; sent only while a pair
    // observer listens.
    void add_pair_observer(pair_answer_observer_t* observer);
    void remove_pair_observer(pair_answer_observer_t* observer);
    void send_pair_query(const base::string_t& first, const base::string_t& second);

    // Value requests (0x57 -> 0x58); the id taken is returned.
    uint32_t request_value(value_request_observer_t* observer);
    void cancel_value_requests(value_request_observer_t* observer);

    // Id lists (0x66 -> 0x67); each returns the id taken.
    uint32_t send_id_list(const std::vector<uint64_t>& items, id_list_observer_t* observer);
    uint32_t post_id_list(const std::vector<uint64_t>& items);
    void cancel_id_list_requests(id_list_observer_t* observer);

    // The relay connector's record (0x59). A new listener is told the
    // last known record at once; the first listener subscribes the
    // process at the service, clearing the last unsubscribes it.
    void set_connector_listener(connector_listener_t* listener);
    vexnet::connector_address_record_t connector_record() const;

    // The process's editor of the IDs allowed to wake this machine: built
    // by the Wake-on-LAN layer and handed over here (the role's set-up
    // does it), then owned by the manager and attached to the channel
    // while the handlers are subscribed. Null until handed over; a second
    // hand-over replaces the first.
    void own_wol_group_sync(std::unique_ptr<ipc::i_wol_allowed_list_t> editor);
    virtual ipc::i_wol_allowed_list_t* wol_group_sync();

    // ui::account_info_source_t: whether an account is signed in.
    ui::account_info_t get_account_info() const override;
    // ui::server_time_source_t: the operator's time through a value
    // request.
    void request_server_time(ui::server_time_listener_t* listener) override;
    void cancel_server_time(ui::server_time_listener_t* listener) override;

    // Handlers (public for the packet tests).
    void on_account_changed_notice();
    void on_online_states(ipc::ipc_pkt_27_t& packet);
    void on_peer_info(ipc::ipc_pkt_1c_t& packet);
    void on_peer_text(ipc::ipc_pkt_30_t& packet);
    void on_pair_answer(ipc::ipc_pkt_3e_t& packet);
    void on_value(ipc::ipc_pkt_58_t& packet);
    void on_id_list_done(ipc::svc_account_value_pkt_t& packet);
    void on_connector(ipc::ipc_pkt_59_t& packet);
    void on_client_config_packet(ipc::ipc_pkt_62_t& packet);

protected:
    // The connection result of each record the service reports, with the
    // record's lock held; this one logs a result that is not a success.
    virtual void on_connector_result(result_t result);
    // The client configuration the service pushed; a role that overrides
    // it calls this first. Logged, then acknowledged (0x63).
    virtual void on_client_config(ipc::ipc_pkt_62_t& packet);
    // Tells every account-change observer, in order, never under the
    // state lock.
    void notify_observers();
    void post(const prot::packet_t& packet);
    uint32_t take_request_id();
    base::config_store_t& config() const { return config_; }

private:
    class server_time_adapter_t;
    struct value_entry_t {
        uint32_t id;
        value_request_observer_t* observer;
    };
    struct id_list_entry_t {
        uint32_t id;
        id_list_observer_t* observer;
    };

    bool feature_on() const;
    // Installs a new shared account information: the account client's
    // when `from_client`, else an empty one.
    void install_account(bool from_client);
    void on_feature_switched();
    void on_login(result_t result, const base::string_t& text_a) override;
    void on_logout(result_t result, const base::string_t& text_a) override;
    void peer_notice(uint32_t kind, uint32_t number);

    base::logger_t logger_;
    base::config_store_t& config_;
    std::atomic<uint32_t> next_request_id_{1};
    std::unique_ptr<base::config_entry_t> feature_watch_;
    std::unique_ptr<account_info_cache_client_t> account_client_;

    mutable base::recursive_mutex_t state_lock_;
    base::recursive_mutex_t observers_lock_;
    std::vector<account_change_observer_t*> observers_;
    base::locked_ref_ptr_t<shared_account_info_t> current_;

    base::recursive_mutex_t pair_lock_;
    std::vector<pair_answer_observer_t*> pair_observers_;
    base::recursive_mutex_t value_lock_;
    std::vector<value_entry_t> value_requests_;
    base::recursive_mutex_t peer_lock_;
    std::vector<peer_observer_t*> peer_observers_;
    online_status_watch_t online_;
    base::recursive_mutex_t id_list_lock_;
    std::vector<id_list_entry_t> id_list_requests_;

    mutable base::recursive_mutex_t connector_lock_;
    vexnet::connector_address_record_t connector_record_;
    connector_listener_t* connector_listener_ = nullptr;

    base::recursive_mutex_t time_lock_;
    std::vector<std::unique_ptr<server_time_adapter_t>> time_requests_;

    base::spinlock_t channel_lock_;
    prot::packet_source_t* source_ = nullptr;
    prot::packet_sink_t* sink_ = nullptr;
    std::vector<std::unique_ptr<base::prot::packet_handler_t>> handlers_;

    // channel_lock_ is taken inside it, never the other way round.
    std::mutex wol_lock_;
    std::unique_ptr<ipc::i_wol_allowed_list_t> wol_;
};

}  // namespace account
