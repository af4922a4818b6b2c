// account/account_client.h: the account client of one GUI process. It
// owns its own account-information cache over the process's settings and
// reads the account from it, tells its observers when the account, the
// sign-in methods or the OAuth providers change, sends account requests
// to the service (IPC 0x64), routes the service's answers (0x65) to the
// observer that asked, or to all, and reads the user's file again when the
// service says the account changed (0x74). Observer calls run with the client's
// recursive mutex held, in ascending observer id order.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "account/account_info_cache.h"
#include "account/account_relay_client.h"
#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "ipc/account_packets.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"

namespace prot {
class packet_sink_t;
class packet_source_t;
}  // namespace prot
namespace ipc {
class ipc_channel_t;
}

namespace account {

// One rt_user_action_req answer and its user actions.
class user_action_answer_t : public base::ref_counted_t {
public:
    explicit user_action_answer_t(const ipc::ipc_account_answer_pkt_t& answer);
    ~user_action_answer_t() override;
    const ipc::ipc_account_answer_pkt_t& answer() const { return *answer_; }
    const std::vector<user_action_t>& actions() const { return actions_; }

private:
    base::ref_ptr_t<ipc::ipc_account_answer_pkt_t> answer_;
    std::vector<user_action_t> actions_;
};

// The user actions an answer carries as account records, and back: kind 1
// (text_1 the address, text_2 the provider), kind 2, kind 3 (the two
// blocks of the set-up data).
std::vector<user_action_t> user_actions_of(const std::vector<ipc::account_record_t>& records);
std::vector<ipc::account_record_t> records_of(const std::vector<user_action_t>& actions);

// Every operation has an empty default.
class account_observer_t {
public:
    virtual ~account_observer_t();
    virtual void on_login(result_t result, const base::string_t& text_a);
    virtual void on_request_login(result_t result, uint8_t method, const base::string_t& provider,
                                  const base::string_t& organisation);
    virtual void on_account_info(result_t result, const base::string_t& text_a,
                                 const base::string_t& plan, const base::string_t& text_b,
                                 const base::string_t& text_c);
    virtual void on_logout(result_t result, const base::string_t& text_a);
    virtual void on_register(result_t result, const base::string_t& text_a);
    virtual void on_user_action(const base::ref_ptr_t<user_action_answer_t>& answer);
    virtual void on_otp_setup(result_t result);
    virtual void on_oauth_providers_changed();
    virtual void on_auth_methods_changed();
    virtual void on_otp_remove(result_t result);
};

class account_info_cache_client_t : private account_info_cache_owner_t {
public:
    // `store` is borrowed for the client's life; its cache reads the three
    // settings at once.
    explicit account_info_cache_client_t(base::config_store_t& store);
    account_info_cache_client_t(const account_info_cache_client_t&) = delete;
    account_info_cache_client_t& operator=(const account_info_cache_client_t&) = delete;
    ~account_info_cache_client_t() override;

    // The channel to the service (borrowed until replaced): answers are
    // taken from `source`, requests go to `sink`. Null: none.
    void set_channel(prot::packet_source_t* source, prot::packet_sink_t* sink);
    void set_channel(ipc::ipc_channel_t* channel);

    // An observer already added keeps its id and is not told again; a new
    // one is told the current account (without the mutex held).
    uint32_t add_observer(account_observer_t* observer);
    void remove_observer(uint32_t id);

    account_info_t get_account_info();
    base::shared_buffer_t get_token();
    bool is_logged_in();
    std::vector<base::string_t> get_oauth_providers();
    // Codes the system does not know read as 0.
    std::vector<uint8_t> get_login_methods();

    // Kept when qx.account.remember_user is a number other than 0.
    void remember_user(const base::string_t& name);
    base::string_t remembered_user();

    // Requests; `id` is the observer the answer is for (0: all).
    void send_account_info();
    void send_request_login(uint32_t id, const base::string_t& organisation);
    void send_login(uint32_t id, const base::string_t& login_name, const base::string_t& password,
                    const base::string_t& organisation, const base::string_t& provider,
                    const base::string_t& code);
    void send_logout();
    // `option_texts` none or four.
    void send_register(uint32_t id, const base::string_t& login_name,
                       const base::string_t& password, const base::string_t& text_1,
                       const base::string_t& text_2, bool flag, uint64_t options,
                       const std::vector<base::string_t>& option_texts, uint32_t number,
                       const std::map<base::string_t, base::string_t>& attributes);
    void send_abort();
    void send_reset_password(const base::string_t& login_name, const base::string_t& organisation);
    void send_request_otp_setup(uint32_t id);
    void send_provide_otp_setup(uint32_t id, const base::shared_buffer_t& setup_data,
                                const base::string_t& text_1, const base::string_t& text_2);
    void send_request_otp_remove(uint32_t id);
    void send_refresh_token();

    // What the channel's handler calls for each 0x65 (tests call it too).
    void on_answer(ipc::ipc_account_answer_pkt_t& answer);
    // The service's notice (0x74) that the account in the user's file
    // changed: the file's layer is read again, and the cache tells the
    // observers what changed.
    void on_account_changed();
    // Runs after each such reload (the account manager rebuilds its
    // account from it); null: none. Set while no 0x74 can arrive.
    void on_changed(const base::callback_t<void()>& hook) { changed_hook_ = hook; }

    account_info_cache_t& cache() { return *cache_; }

private:
    void info_changed() override;
    void auth_methods_changed() override;
    void oauth_providers_changed() override;
    void send(const ipc::ipc_account_request_pkt_t& request);
    void on_changed_packet(ipc::ipc_account_changed_pkt_t&);
    // Calls `fn` on the observer `id` selects (0: every one), mutex held.
    template <typename Fn>
    void route(uint32_t id, Fn fn);
    template <typename Fn>
    void each(Fn fn);

    base::config_store_t& store_;
    base::logger_t logger_;
    base::recursive_mutex_t mutex_;
    uint32_t next_id_ = 1;
    std::map<uint32_t, account_observer_t*> observers_;
    base::ref_ptr_t<account_info_cache_t> cache_;
    base::spinlock_t channel_lock_;
    prot::packet_source_t* source_ = nullptr;
    prot::packet_sink_t* sink_ = nullptr;
    std::unique_ptr<base::prot::packet_handler_t> handler_;
    std::unique_ptr<base::prot::packet_handler_t> changed_handler_;
    base::callback_t<void()> changed_hook_;
};

}  // namespace account
