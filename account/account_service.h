// account/account_service.h: the account service of a session key as a
// framework object, so that any process of the installation can sign in,
// register or refresh through the service without IPC 0x64. The object
// embeds an account relay client of its own (unbound until bind), writes
// what the relay answered into the key's account-information cache and
// tells the caller's listener. The key's account adapter creates, binds and
// publishes it on its fiber; every operation runs there, one at a time.
// Passwords and tokens are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "account/account_info.h"
#include "account/account_module.h"
#include "account/account_relay_client.h"
#include "base/errors/result.h"
#include "quiver/events.h"
#include "quiver/executor.h"
#include "spine/notification_service.h"

namespace account {

// By the result's code alone (both categories share the numbers).
account_status_t account_status_from_result(result_t result);
const char* account_status_name(int32_t status);

// The id the service object of session key `key` is published under.
quiver::iid_t account_service_object_id(uint32_t key);
// Stores `object` under the key's id in the calling runtime's local and
// inter-process object storage; true when both took it.
bool publish_account_service(uint32_t key, const quiver::iface_ptr_t<i_account_service_t>& object);
// The key's service object through the calling runtime: the local storage,
// then the inter-process one. Null when none is published.
quiver::iface_ptr_t<i_account_service_t> find_account_service(uint32_t key);

// Where the object keeps the key's account. Without a function the
// object uses the published cache of user `key` directly.
struct account_service_env_t {
    // The key's record; false when none is known.
    std::function<bool(account_info_t& info)> get_info;
    // Stores the key's record; `lifetime_s` is that of a token just handed
    // out (0 for none), so the owner can refresh it in time.
    std::function<void(const account_info_t& info, uint32_t lifetime_s)> set_info;
    // The sign-in methods (checked) and providers a token sign-in offered.
    std::function<void(const std::vector<uint8_t>& methods,
                       const std::vector<base::string_t>& providers)>
        set_methods;
    // The notification hub sign-ins and sign-outs are told to. Without a
    // function: the hub of the desktop's active user, looked up afresh.
    std::function<quiver::iface_ptr_t<spine::i_notification_service_t>()> find_notifications;
};

// The hub of the desktop's active user (the global hub when nobody is
// active) in the calling runtime's local, then inter-process storage.
quiver::iface_ptr_t<spine::i_notification_service_t> find_active_notification_service();

// What the account service object registers with the hub for both of its
// notification classes. The notifications are events, not states: a
// request for the current one is not answered.
class account_notification_provider_t final
    : public quiver::object_t<spine::i_notification_provider_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void on_request_notify(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<spine::i_notification_subscriber_t>& subscriber) override;
};

// Puts this module's own factories for the login and logout notification
// classes in the class map, ahead of the default holders: an arriving
// notification becomes a login_notification_t or logout_notification_t.
void register_account_notification_factories();

// A failed token refresh or sign-in look-up is retried, once per interval,
// by a timer of the runtime that made the object; each new call of either
// operation first cancels its pending retry, so at most one of each waits.
// The pending retries are cancelled when the object goes.
class account_service_object_t final
    : public quiver::object_t<i_account_service_t, quiver::i_timer_handler_t> {
public:
    static constexpr uint32_t default_retry_interval_ms = 600000;

    account_service_object_t(uint32_t key, account_service_env_t env = {});
    ~account_service_object_t() override;

    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;

    // Binds the embedded relay client (until then every operation reports
    // status_offline and sends nothing) and registers a fresh notification
    // provider for both notification classes with the hub.
    void bind(vexnet::relay_conn_t* relay);
    void set_retry_interval_ms(uint32_t interval_ms) { retry_interval_ms_ = interval_ms; }
    // The pending retries' timer handles; 0 when none waits.
    uint64_t refresh_retry() const { return refresh_timer_; }
    uint64_t login_info_retry() const { return login_info_timer_; }
    quiver::iface_ptr_t<account_notification_provider_t> provider() const {
        return provider_.load();
    }
    bool bound() const { return bound_; }
    account_relay_client_t& client() { return client_; }
    // What quit calls (the adapter ends its loop); empty: nothing.
    void set_on_quit(std::function<void()> on_quit) { on_quit_ = std::move(on_quit); }

    void account_login(const base::string_t& login_name, const base::string_t& password,
                       const listener_ptr_t& listener) override;
    void account_logout(const base::shared_buffer_t& token,
                        const listener_ptr_t& listener) override;
    void account_get_login_info(const base::shared_buffer_t& token,
                                const listener_ptr_t& listener) override;
    void account_reset_password(const base::string_t& login_name,
                                const base::string_t& organisation,
                                const listener_ptr_t& listener) override;
    void account_register(const base::string_t& login_name, const base::string_t& password,
                          const base::string_t& text_1, const base::string_t& text_2, bool flag,
                          const listener_ptr_t& listener) override;
    void account_refresh_token(const listener_ptr_t& listener) override;
    // Leaves the hub's provider lists, then ends the loop that serves the
    // object (the quit function when one is set, else the calling
    // thread's runtime).
    void quit() override;
    // A retry's timer fired: the operation runs again with no listener.
    // Any other handle does nothing. One-shot: answers 0.
    uint32_t on_timer(uint64_t id, uint32_t interval) override;

private:
    template <typename Notification>
    void post_notification();
    quiver::iface_ptr_t<spine::i_notification_service_t> notifications() const;
    void register_provider(bool add);
    void cancel_retry(uint64_t& handle);
    uint64_t schedule_retry();

    bool read_info(account_info_t& info);
    void write_info(const account_info_t& info, uint32_t lifetime_s);
    account_status_t status_of(result_t result) const;
    // False, with a line, for a call from another process that runs as
    // neither the key's user nor root: its listener hears
    // status_invalid_credentials and nothing reaches the relay.
    bool caller_allowed(const char* operation) const;

    uint32_t key_;
    account_service_env_t env_;
    base::logger_t logger_;
    account_relay_client_t client_;
    bool bound_ = false;
    std::function<void()> on_quit_;
    class retry_handler_t;
    // The loop of the creating thread. Its timers hold only the handler,
    // which points back without a reference: the object, published in
    // that runtime's storage, must not hold the runtime or be held by it
    // through its own timers.
    quiver::iface_ptr_t<quiver::i_executor_t> executor_;
    quiver::iface_ptr_t<retry_handler_t> retry_handler_;
    quiver::iface_ptr_t<account_notification_provider_t> provider_;
    uint32_t retry_interval_ms_ = default_retry_interval_ms;
    uint64_t login_info_timer_ = 0;
    uint64_t refresh_timer_ = 0;
};

}  // namespace account
