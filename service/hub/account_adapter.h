// service/hub/account_adapter.h: the account adapter of one session key.
// The processes of the key send their account requests (IPC 0x64) through
// the key's account link; the adapter carries each out on a fiber of its
// own with the service's account relay client, answers with IPC 0x65 on
// the asking connection only, and keeps the key's account record: it
// stores answers, refreshes the token at 80 % of its lifetime (at least a
// minute, at most a day), waits for logins the server completes later and
// fails them after two minutes. Everything runs on the service's
// scheduler thread; credentials and tokens are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "account/account_info.h"
#include "account/account_service.h"
#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "ipc/account_packets.h"
#include "service/hub/desktop_accounts.h"

namespace account {
class account_relay_client_t;
}
namespace vexnet {
class relay_conn_t;
class relay_pkt_3f_t;
}  // namespace vexnet

namespace service {

// To the adapter's fiber: a request of a local process. Field 0 the
// connection, 1 the request.
class forward_ipc_req_msg_t : public fiber::msg_impl_t<forward_ipc_req_msg_t> {
public:
    static constexpr const char* class_name = "forward_ipc_req_msg_t";
    forward_ipc_req_msg_t(ipc::ipc_socket_t& socket,
                          const base::ref_ptr_t<ipc::ipc_account_request_pkt_t>& request);
    ~forward_ipc_req_msg_t() override;
    void* field(uint32_t index) override;
    base::ref_ptr_t<ipc::ipc_socket_t> connection;
    base::ref_ptr_t<ipc::ipc_account_request_pkt_t> request;
};

// What the adapter needs of the service. Borrowed pointers live as long
// as the adapter.
struct account_adapter_env_t {
    account::account_relay_client_t* client = nullptr;
    base::config_store_t* store = nullptr;
    // The key's record: stored (and handed to the key's cache), and read.
    std::function<void(uint32_t key, const account_info_t& info)> set_info;
    std::function<bool(uint32_t key, account_info_t& info)> get_info;
    // The key's user's published cache; null when none.
    std::function<quiver::iface_ptr_t<account::i_account_info_cache_t>(uint32_t key)> find_cache;
    // The adapter's fiber joins the framework (the service does; tests of
    // the adapter alone need not): the key's cache is reached from there,
    // and the key's account service object is published there.
    bool framework = false;
    // The relay connection the account service object binds; may be null.
    vexnet::relay_conn_t* relay = nullptr;
    // Sends an answer on a connection; empty: ipc_socket_t::send (tests
    // record instead).
    std::function<void(ipc::ipc_socket_t& socket, const ipc::ipc_account_answer_pkt_t& answer)>
        send_answer;
};

class account_adapter_t : public account_request_handler_t {
public:
    static constexpr uint32_t postponed_login_ms = 120000;
    static constexpr uint32_t retry_ms = 600000;
    static constexpr uint64_t min_refresh_ms = 60000;
    static constexpr uint64_t max_refresh_ms = 24ull * 3600 * 1000;

    // 80 % of the lifetime, computed in 64 bits and at most a day, so that
    // a large lifetime cannot wrap. A delay under a second (lifetime 0 or
    // 1 s) would spin: it waits a minute instead. A short lifetime keeps
    // its 80 %, since a later refresh would find the token expired.
    static uint32_t refresh_delay_ms(uint32_t lifetime_s);

    // On a fiber of the service's scheduler: spawns "account_adapter".
    account_adapter_t(uint32_t key, account_adapter_env_t env);
    account_adapter_t(const account_adapter_t&) = delete;
    account_adapter_t& operator=(const account_adapter_t&) = delete;
    // Inside a fiber of the same scheduler: ends and joins the adapter's
    // fiber.
    ~account_adapter_t() override;

    // The link's hand-over, on the connection's fiber: forward_request.
    void on_request(account_link_t& link, ipc::ipc_socket_t& socket,
                    const ipc::ipc_account_request_pkt_t& request) override;
    // A logout first ends the relay requests the adapter waits for and
    // clears the key's record; every request then goes to the fiber.
    void forward_request(ipc::ipc_socket_t& socket, const ipc::ipc_account_request_pkt_t& request);
    // Any fiber of the scheduler: the record held for the key goes to the
    // key's cache, from the adapter's fiber (a greeting's hand-over).
    void hand_over_held();

    uint32_t key() const { return key_; }
    fiber::fiber_t* fiber() const { return fiber_.load().get(); }
    // Tests shorten the wait for a postponed login.
    void set_postponed_login_ms(uint32_t ms) { postponed_ms_ = ms; }
    // The refresh timer: whether it runs, and its last delay.
    bool refresh_running() const { return refresh_timer_ && refresh_timer_->is_running(); }
    uint32_t last_refresh_ms() const { return last_refresh_ms_; }
    size_t pending_count() const { return pending_.size(); }
    // The key's account service object once the fiber created it (null
    // without the framework, or when another was published first).
    quiver::iface_ptr_t<account::account_service_object_t> service_object() const {
        return service_object_.load();
    }
    bool login_postponed() const { return postponed_; }

private:
    struct pending_t {
        base::ref_ptr_t<ipc::ipc_socket_t> connection;
        base::ref_ptr_t<ipc::ipc_account_request_pkt_t> request;
    };

    void body();
    void publish_service_object();
    bool handle(const fiber::msg_ref_t& message);
    bool accounts_on();
    void on_forwarded(ipc::ipc_socket_t& socket, const ipc::ipc_account_request_pkt_t& request);
    // Passes `result` through and notes a quit that a request consumed.
    result_t noted(result_t result);
    void answer_with_id(ipc::ipc_socket_t& socket, const ipc::ipc_account_request_pkt_t& request,
                        ipc::ipc_account_answer_pkt_t& answer);
    void send(ipc::ipc_socket_t& socket, const ipc::ipc_account_answer_pkt_t& answer);

    // Sign-in state and token refresh.
    bool store_answer(const ipc::ipc_account_answer_pkt_t* answer);
    void clear_info() { (void)store_answer(nullptr); }
    void arm_refresh(uint32_t ms);
    void sign_in_with_token(const base::shared_buffer_t& token, const base::string_t& organisation,
                            bool from_request);
    void refresh_now();
    void on_async_answer(ipc::ipc_socket_t& socket, const vexnet::relay_pkt_3f_t& answer);
    void complete_login(const vexnet::relay_pkt_3f_t& answer);
    void fail_postponed(ipc::ipc_socket_t& socket, result_t result);
    void end_postponement();
    void set_flag_bit(bool on);

    uint32_t key_;
    account_adapter_env_t env_;
    base::logger_t logger_;
    std::unique_ptr<base::config_entry_t> feature_;
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
    std::unique_ptr<fiber::timer_t> refresh_timer_;
    std::unique_ptr<fiber::timer_t> postponed_timer_;
    bool postponed_ = false;
    bool registration_pending_ = false;
    // A relay request took the fiber's quit request; the loop ends as if
    // it had come to the loop.
    bool told_to_quit_ = false;
    base::ref_ptr_t<ipc::ipc_socket_t> waiting_;
    quiver::iface_ptr_t<account::account_service_object_t> service_object_;
    std::map<uint32_t, pending_t> pending_;
    uint32_t postponed_ms_ = postponed_login_ms;
    uint32_t last_refresh_ms_ = 0;
};

}  // namespace service
