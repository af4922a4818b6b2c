// account/account_relay_client.h: the service's account operations against
// the relay (token sign-in, the login flows, registration, token refresh,
// logout, password reset, second-factor set-up), each one or two account
// requests (0x3e) answered by 0x3f within the request time-out, and the
// account server's reachability, told to subscribed fibers when it
// changes. The client refuses key-derivation parameters that would let a
// relay weaken the password proof (plain password, SHA-1, fewer than
// 10000 iterations, keys under 16 bytes). Used from fibers of the
// service's scheduler; passwords, codes and tokens are never logged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "vexnet/relay_account.h"

namespace base {
class config_store_t;
}
namespace vexnet {
class relay_conn_t;
}

namespace account {

// What a sign-in needs of the user: 1 finish it in a browser (text 2 the
// address, text 3 and 4 the provider's texts), 2 a second-factor code, 3
// second-factor set-up data (buffer 1 the text form, buffer 2 the secret).
struct user_action_t {
    uint8_t kind = 0;
    base::string_t text_1, text_2, text_3, text_4;
    base::shared_buffer_t buffer_1, buffer_2;
};

// To subscribers when the account server's reachability changed (0 not
// known, 1 reachable, 2 unreachable).
class status_changed_msg_t : public fiber::msg_impl_t<status_changed_msg_t> {
public:
    static constexpr const char* class_name = "status_changed_msg_t";
    status_changed_msg_t(int32_t previous_status, int32_t new_status)
        : previous(previous_status), current(new_status) {}
    void* field(uint32_t index) override;
    int32_t previous;
    int32_t current;
};

// The outputs of a token sign-in.
struct login_info_t {
    base::string_t texts[4];  // account texts 1 (login name) to 4
    uint8_t state = 0;
    base::string_t plan;
    uint32_t lifetime_s = 0;
    std::vector<base::string_t> providers;
    std::vector<uint8_t> methods;
};

struct login_args_t {
    base::string_t login_name, password, organisation, provider, code;
};

// The outputs of a login; request_id is that of a request sent without
// waiting (0 when none).
struct login_out_t {
    uint64_t flags = 0;
    uint8_t method = 0;
    base::shared_buffer_t token;
    uint32_t lifetime_s = 0;
    base::string_t plan;
    base::string_t texts[5];  // account texts 1 to 5 (5: organisation)
    uint32_t request_id = 0;
};

struct register_args_t {
    base::string_t login_name, password, text_1, text_2;
    base::shared_buffer_t token;  // 32 bytes the user interface chose
    bool flag = false;
    uint64_t options = 0;
    base::string_t language;
    uint32_t number = 0;
    std::map<base::string_t, base::string_t> attributes;
    std::vector<base::string_t> option_texts;  // none or four
};

class account_relay_client_t {
public:
    static constexpr uint32_t request_timeout_ms = 20000;
    static constexpr uint32_t min_iterations = 10000;
    static constexpr uint32_t min_key_bytes = 16;
    enum status_t : int32_t { status_unknown = 0, status_reachable = 1, status_unreachable = 2 };

    // `relay` null: unbound until bind. The client keeps nothing of the
    // store today: the account's values live in the tray's cache.
    account_relay_client_t(vexnet::relay_conn_t* relay, base::config_store_t* store);
    account_relay_client_t(const account_relay_client_t&) = delete;
    account_relay_client_t& operator=(const account_relay_client_t&) = delete;
    ~account_relay_client_t();

    // Holds `relay` and teaches its links the account answer.
    void bind(vexnet::relay_conn_t* relay);
    // The calling fiber hears of status changes (once however often it
    // subscribes) until it unsubscribes.
    void subscribe();
    void unsubscribe();
    int32_t status() const { return status_; }
    // Tests shorten the wait for an answer.
    void set_request_timeout(uint32_t ms) { timeout_ms_ = ms; }

    // One exchange: the answer's result with the answer in `answer`;
    // result_protocol_error when the answer is no account answer; the
    // failure of the link, result_timeout, result_quit, result_aborted.
    [[nodiscard]] result_t request(const vexnet::account_request_ref_t& request,
                                   base::ref_ptr_t<vexnet::relay_pkt_3f_t>& answer,
                                   const base::shared_buffer_t& attached);
    // Sent without waiting; the answer reaches the calling fiber as
    // request_success_msg_t or request_error_msg_t. 0 without a relay.
    uint32_t request_async(const vexnet::account_request_ref_t& request,
                           const base::shared_buffer_t& attached = {});
    // Ends every request the fiber waits for with result_aborted.
    void abort_requests_of(fiber::fiber_t* fiber);

    [[nodiscard]] result_t get_login_info(const base::shared_buffer_t& token,
                                          const base::string_t& organisation, login_info_t& out);
    [[nodiscard]] result_t logout(const base::shared_buffer_t& token);
    [[nodiscard]] result_t reset_password(const base::string_t& login_name,
                                          const base::string_t& organisation);
    // `current` goes as the attached buffer: it names the account whose
    // token is refreshed. Any failure empties `token` and zeroes the
    // lifetime.
    [[nodiscard]] result_t refresh_token(const base::shared_buffer_t& current,
                                         base::shared_buffer_t& token, uint32_t& lifetime_s);
    [[nodiscard]] result_t request_login(const base::string_t& organisation, uint8_t& method,
                                         base::string_t& text);
    [[nodiscard]] result_t login(const login_args_t& args, login_out_t& out,
                                 std::vector<user_action_t>& actions);
    [[nodiscard]] result_t register_account(const register_args_t& args, uint32_t& request_id);
    [[nodiscard]] result_t request_otp_setup(const base::shared_buffer_t& token,
                                             std::vector<user_action_t>& actions);
    [[nodiscard]] result_t provide_otp_setup(const base::shared_buffer_t& setup_data,
                                             const base::string_t& text_1,
                                             const base::string_t& text_2,
                                             const base::shared_buffer_t& token);
    [[nodiscard]] result_t remove_otp(const base::shared_buffer_t& token);

    // Whether a relay's key-derivation parameters may be used: SHA-256 or
    // SHA-512, at least min_iterations and min_key_bytes. Refusals are
    // logged.
    bool acceptable(const vexnet::login_params_t& params) const;

private:
    base::ref_ptr_t<vexnet::relay_conn_t> relay() const;
    void log_result(const char* operation, result_t result) const;

    base::logger_t logger_;
    mutable base::spinlock_t lock_;
    base::ref_ptr_t<vexnet::relay_conn_t> relay_;
    int32_t status_ = status_unknown;
    std::vector<fiber::fiber_ref_t> subscribers_;
    uint32_t timeout_ms_ = request_timeout_ms;
};

}  // namespace account
