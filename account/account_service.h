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
};

class account_service_object_t final : public quiver::object_t<i_account_service_t> {
public:
    account_service_object_t(uint32_t key, account_service_env_t env = {});
    ~account_service_object_t() override;

    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;

    // Binds the embedded relay client; until then every operation reports
    // status_offline and sends nothing.
    void bind(vexnet::relay_conn_t* relay);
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
    void quit() override;

private:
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
};

}  // namespace account
