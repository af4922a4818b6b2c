#include "account/account_service.h"

#include <cstring>

#include "base/crypto/crypto.h"
#include "base/system/session_provider.h"
#include "base/text/translation.h"
#include "quiver/apartment.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"

namespace account {

namespace {

// A caller's listener is told only while it can be reached: an object of
// this process always, a proxy while it is connected.
template <typename Call>
void tell(const listener_ptr_t& listener, Call&& call) {
    listener_ptr_t held = listener.load();
    if (!held)
        return;
    if (quiver::iface_ptr_t<quiver::i_proxy_control_t> proxy =
            quiver::query<quiver::i_proxy_control_t>(held))
        if (!proxy->is_connected())
            return;
    call(*held.peek());
}

bool holds_comma(const base::string_t& text) {
    return std::memchr(text.c_str(), ',', text.length()) != nullptr;
}

// The stored record has no escape (see account_info_t::to_text).
bool record_unsafe(const account_info_t& info) {
    for (const base::string_t* t : {&info.text_a, &info.text_b, &info.text_c, &info.plan,
                                    &info.organisation, &info.text_f, &info.text_g})
        if (holds_comma(*t))
            return true;
    return false;
}

// Zeroes a password copy when the operation that made it ends.
class wiped_on_exit_t {
public:
    explicit wiped_on_exit_t(base::string_t& secret) : secret_(secret) {}
    ~wiped_on_exit_t() { quiver::wipe_t<base::string_t>::wipe(secret_); }
    wiped_on_exit_t(const wiped_on_exit_t&) = delete;
    wiped_on_exit_t& operator=(const wiped_on_exit_t&) = delete;

private:
    base::string_t& secret_;
};

template <typename N>
class notification_factory_t final : public quiver::object_t<quiver::i_object_factory_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == quiver::i_object_factory_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_object_factory_t*>(this));
        return nullptr;
    }
    quiver::iface_ptr_t<quiver::i_base_t> create() override {
        return quiver::iface_ptr_t<quiver::i_base_t>(
            static_cast<quiver::i_custom_marshal_t*>(new N()));
    }
};

template <typename Storage>
quiver::iface_ptr_t<Storage> storage_of(const quiver::iface_ptr_t<quiver::i_base_t>& storage) {
    return quiver::query<Storage>(storage);
}

}  // namespace

account_status_t account_status_from_result(result_t result) {
    switch (result.code()) {
    case 1: return status_success;
    case 4: return status_timeout;
    case 8: return status_email_in_use;
    case 31: return status_auth_required;
    case 32: return status_invalid_credentials;
    case 38: return status_not_verified;
    case 39: return status_weak_password;
    case 41: return status_org_not_found;
    default: return status_unknown;
    }
}

const char* account_status_name(int32_t status) {
    static const char* const names[] = {
        "success",      "unknown",      "offline",       "timeout",       "invalid_credentials",
        "not_verified", "email_in_use", "weak_password", "org_not_found", "auth_required"};
    return status >= 0 && status <= status_auth_required ? names[status] : "unknown";
}

quiver::iface_ptr_t<spine::i_notification_service_t> find_active_notification_service() {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return {};
    // No active user (-1) names the global hub.
    const quiver::iid_t id =
        spine::notification_service_object_id(uint32_t(base::active_session_uid()));
    try {
        if (auto local =
                storage_of<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage()))
            if (auto found = quiver::query<spine::i_notification_service_t>(local->get_object(id)))
                return found;
        if (auto shared = storage_of<quiver::i_interproc_apartment_t>(
                runtime->get_interproc_object_storage()))
            return quiver::query<spine::i_notification_service_t>(shared->get_object(id));
    } catch (const quiver::except_t&) {
        // A runtime without an inter-process apartment: no hub there.
    }
    return {};
}

quiver::i_base_t* account_notification_provider_t::query_interface(const quiver::iid_t& id) {
    if (id == spine::i_notification_provider_t::iid || id == quiver::iid_base)
        return answer(static_cast<spine::i_notification_provider_t*>(this));
    return nullptr;
}

void account_notification_provider_t::on_request_notify(
    const quiver::iid_t&, const quiver::iface_ptr_t<spine::i_notification_subscriber_t>&) {}

void register_account_notification_factories() {
    quiver::global_factory_registry_t& registry = quiver::get_global_factory_registry();
    registry.register_class(iid_login_notification,
                            quiver::iface_ptr_t<quiver::i_object_factory_t>(
                                new notification_factory_t<login_notification_t>()));
    registry.register_class(iid_logout_notification,
                            quiver::iface_ptr_t<quiver::i_object_factory_t>(
                                new notification_factory_t<logout_notification_t>()));
}

quiver::iid_t account_service_object_id(uint32_t key) {
    return derived_object_id(iid_account_service, key);
}

bool publish_account_service(uint32_t key, const quiver::iface_ptr_t<i_account_service_t>& object) {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime || !object)
        return false;
    const quiver::iid_t id = account_service_object_id(key);
    const quiver::iface_ptr_t<quiver::i_base_t> base = quiver::query<quiver::i_base_t>(object);
    auto local = storage_of<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage());
    auto shared =
        storage_of<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage());
    const bool local_ok = local && local->set_object(id, iid_account_service, base);
    const bool shared_ok = shared && shared->set_object(id, iid_account_service, base);
    return local_ok && shared_ok;
}

quiver::iface_ptr_t<i_account_service_t> find_account_service(uint32_t key) {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return {};
    const quiver::iid_t id = account_service_object_id(key);
    if (auto local = storage_of<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage()))
        if (auto found = quiver::query<i_account_service_t>(local->get_object(id)))
            return found;
    if (auto shared =
            storage_of<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage()))
        return quiver::query<i_account_service_t>(shared->get_object(id));
    return {};
}

account_service_object_t::account_service_object_t(uint32_t key, account_service_env_t env)
    : key_(key), env_(std::move(env)), logger_("account_service"), client_(nullptr, nullptr) {
    if (quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime())
        executor_ = runtime->get_executor();
}

// What the loop's timers hold: forwards to the object while it lives.
class account_service_object_t::retry_handler_t final
    : public quiver::object_t<quiver::i_timer_handler_t> {
public:
    explicit retry_handler_t(account_service_object_t* owner) : owner_(owner) {}
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == quiver::i_timer_handler_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_timer_handler_t*>(this));
        return nullptr;
    }
    uint32_t on_timer(uint64_t id, uint32_t interval) override {
        // Held by a reference of its own for the operation's length.
        if (account_service_object_t* owner = owner_) {
            const quiver::iface_ptr_t<i_account_service_t> alive(owner);
            return owner->on_timer(id, interval);
        }
        return 0;
    }
    void forget() { owner_ = nullptr; }

private:
    account_service_object_t* owner_;
};

account_service_object_t::~account_service_object_t() {
    cancel_retry(refresh_timer_);
    cancel_retry(login_info_timer_);
    if (retry_handler_)
        retry_handler_->forget();
}

quiver::i_base_t* account_service_object_t::query_interface(const quiver::iid_t& id) {
    if (id == i_account_service_t::iid || id == quiver::i_base_t::iid)
        return answer(static_cast<i_account_service_t*>(this));
    if (id == quiver::i_timer_handler_t::iid)
        return answer(static_cast<quiver::i_timer_handler_t*>(this));
    return nullptr;
}

void account_service_object_t::bind(vexnet::relay_conn_t* relay) {
    client_.bind(relay);
    bound_ = relay != nullptr;
    // A second bind leaves no stale provider registered.
    if (provider_)
        register_provider(false);
    provider_ =
        quiver::iface_ptr_t<account_notification_provider_t>(new account_notification_provider_t());
    register_provider(true);
}

quiver::iface_ptr_t<spine::i_notification_service_t> account_service_object_t::notifications()
    const {
    return env_.find_notifications ? env_.find_notifications() : find_active_notification_service();
}

void account_service_object_t::register_provider(bool add) {
    quiver::iface_ptr_t<account_notification_provider_t> provider = provider_.load();
    if (!provider)
        return;
    quiver::iface_ptr_t<spine::i_notification_service_t> hub = notifications();
    if (!hub)
        return;
    const quiver::iface_ptr_t<spine::i_notification_provider_t> face(provider.peek());
    for (const quiver::iid_t& type : {iid_login_notification, iid_logout_notification}) {
        if (add)
            hub->notification_register_provider(type, face);
        else
            hub->notification_unregister_provider(type, face);
    }
}

template <typename Notification>
void account_service_object_t::post_notification() {
    quiver::iface_ptr_t<spine::i_notification_service_t> hub = notifications();
    if (!hub)
        return;
    const quiver::iface_ptr_t<quiver::i_base_t> note(
        static_cast<quiver::i_custom_marshal_t*>(new Notification()));
    hub->notify(note);
}

void account_service_object_t::cancel_retry(uint64_t& handle) {
    const uint64_t pending = handle;
    handle = 0;
    if (pending && executor_)
        executor_->remove_timer(pending);
}

uint64_t account_service_object_t::schedule_retry() {
    if (!executor_)
        return 0;
    if (!retry_handler_)
        retry_handler_ = quiver::iface_ptr_t<retry_handler_t>(new retry_handler_t(this));
    return executor_->add_timer(
        retry_interval_ms_, quiver::iface_ptr_t<quiver::i_timer_handler_t>(retry_handler_.peek()));
}

uint32_t account_service_object_t::on_timer(uint64_t id, uint32_t) {
    if (id == 0)
        return 0;
    // The firing timer ends with this call (0): its handle is dropped
    // first so the operation's cancel does not remove it under the loop.
    if (id == refresh_timer_) {
        refresh_timer_ = 0;
        account_refresh_token({});
    } else if (id == login_info_timer_) {
        login_info_timer_ = 0;
        account_info_t info;
        (void)read_info(info);
        account_get_login_info(info.token, {});
    }
    return 0;
}

bool account_service_object_t::caller_allowed(const char* operation) const {
    // In-process callers are this process; another process must run as
    // the key's user or as root (the kernel-verified peer of its pair).
    const quiver::caller_t* caller = quiver::current_caller();
    if (!caller || caller->uid == 0 || uint32_t(caller->uid) == key_)
        return true;
    logger_.warning("key %u: %s from process %d of user %u refused", key_, operation,
                    int(caller->pid), unsigned(caller->uid));
    return false;
}

account_status_t account_service_object_t::status_of(result_t result) const {
    const account_status_t status = account_status_from_result(result);
    if (status != status_success)
        logger_.info("key %u: %s (%s)", key_, account_status_name(status),
                     result.to_name().c_str());
    return status;
}

bool account_service_object_t::read_info(account_info_t& info) {
    if (env_.get_info)
        return env_.get_info(info);
    if (auto cache = find_account_info_cache(key_)) {
        info = cache->get_account_info();
        return true;
    }
    return false;
}

void account_service_object_t::write_info(const account_info_t& info, uint32_t lifetime_s) {
    if (env_.set_info) {
        env_.set_info(info, lifetime_s);
        return;
    }
    if (auto cache = find_account_info_cache(key_))
        cache->set_account_info(info);
}

void account_service_object_t::account_login(const base::string_t& login_name,
                                             const base::string_t& password,
                                             const listener_ptr_t& listener) {
    if (!caller_allowed("account_login")) {
        tell(listener, [&](i_account_listener_t& l) {
            l.account_on_login(status_invalid_credentials, token_record_t());
        });
        return;
    }
    login_out_t out;
    account_status_t status = status_offline;
    if (bound_) {
        login_args_t args;
        args.login_name = login_name;
        args.password = password;
        const wiped_on_exit_t wiped(args.password);
        std::vector<user_action_t> actions;
        result_t result = client_.login(args, out, actions);
        account_info_t probe;
        probe.text_a = out.texts[0];
        probe.text_b = out.texts[1];
        probe.text_c = out.texts[2];
        probe.text_g = out.texts[3];
        probe.organisation = out.texts[4];
        probe.plan = out.plan;
        if (result.succeeded() && record_unsafe(probe)) {
            logger_.warning("key %u: the login answer's texts hold a comma: refused", key_);
            result = result_protocol_error;
        }
        status = status_of(result);
    }
    account_info_t info;
    if (status == status_success) {
        info.state = 1;
        info.flags = out.flags;
        info.text_a = out.texts[0];
        info.text_b = out.texts[1];
        info.text_c = out.texts[2];
        info.token = out.token;
        info.plan = out.plan;
        info.organisation = out.texts[4];
        info.text_g = out.texts[3];
    }
    write_info(info, status == status_success ? out.lifetime_s : 0);
    token_record_t record;
    record.token = info.token;
    record.text_1 = info.text_a;
    record.text_2 = info.text_b;
    record.text_3 = info.text_c;
    tell(listener, [&](i_account_listener_t& l) { l.account_on_login(status, record); });
    if (status == status_success)
        post_notification<login_notification_t>();
}

void account_service_object_t::account_logout(const base::shared_buffer_t& token,
                                              const listener_ptr_t& listener) {
    if (!caller_allowed("account_logout")) {
        tell(listener,
             [&](i_account_listener_t& l) { l.account_on_logout(status_invalid_credentials); });
        return;
    }
    const account_status_t status = bound_ ? status_of(client_.logout(token)) : status_offline;
    write_info(account_info_t(), 0);
    tell(listener, [&](i_account_listener_t& l) { l.account_on_logout(status); });
    post_notification<logout_notification_t>();
}

void account_service_object_t::account_get_login_info(const base::shared_buffer_t& token,
                                                      const listener_ptr_t& listener) {
    if (!caller_allowed("account_get_login_info")) {
        tell(listener, [&](i_account_listener_t& l) {
            l.account_on_login_info(status_invalid_credentials, login_info_record_t());
        });
        return;
    }
    cancel_retry(login_info_timer_);
    account_info_t info;
    (void)read_info(info);
    account_status_t status = status_offline;
    login_info_t out;
    if (bound_) {
        status = status_of(client_.get_login_info(token, info.organisation, out));
        account_info_t probe;
        probe.text_a = out.texts[0];
        probe.text_b = out.texts[1];
        probe.text_c = out.texts[2];
        probe.text_g = out.texts[3];
        probe.plan = out.plan;
        if (status == status_success && record_unsafe(probe)) {
            logger_.warning("key %u: the sign-in answer's texts hold a comma: refused", key_);
            status = status_unknown;
        }
    }
    if (status == status_success) {
        info.token = token;
        info.state = out.state <= 2 ? out.state : 0;
        info.text_a = out.texts[0];
        info.text_b = out.texts[1];
        info.text_c = out.texts[2];
        info.text_g = out.texts[3];
        info.plan = out.plan;
        write_info(info, out.lifetime_s);
    } else if (status == status_auth_required) {
        std::vector<uint8_t> methods;
        for (uint8_t m : out.methods)
            methods.push_back(check_login_method(m));
        if (env_.set_methods) {
            env_.set_methods(methods, out.providers);
        } else if (auto cache = find_account_info_cache(key_)) {
            cache->set_auth_methods(methods);
            cache->set_oauth_providers(out.providers);
        }
        info = account_info_t();
        write_info(info, 0);
    } else {
        // Unanswered (offline included): the account stays as it was, with
        // the caller's token for the retry.
        info.token = token;
        write_info(info, 0);
        login_info_timer_ = schedule_retry();
    }
    // The listener hears what the cache now holds.
    (void)read_info(info);
    login_info_record_t record;
    record.state = info.state;
    record.text_1 = info.text_a;
    record.text_2 = info.text_b;
    record.text_3 = info.text_c;
    tell(listener, [&](i_account_listener_t& l) { l.account_on_login_info(status, record); });
}

void account_service_object_t::account_reset_password(const base::string_t& login_name,
                                                      const base::string_t& organisation,
                                                      const listener_ptr_t& listener) {
    if (!caller_allowed("account_reset_password")) {
        tell(listener, [&](i_account_listener_t& l) {
            l.account_on_reset_password(status_invalid_credentials);
        });
        return;
    }
    const account_status_t status =
        bound_ ? status_of(client_.reset_password(login_name, organisation)) : status_offline;
    tell(listener, [&](i_account_listener_t& l) { l.account_on_reset_password(status); });
}

void account_service_object_t::account_register(const base::string_t& login_name,
                                                const base::string_t& password,
                                                const base::string_t& text_1,
                                                const base::string_t& text_2, bool flag,
                                                const listener_ptr_t& listener) {
    if (!caller_allowed("account_register")) {
        tell(listener,
             [&](i_account_listener_t& l) { l.account_on_register(status_invalid_credentials); });
        return;
    }
    account_status_t status = status_offline;
    if (bound_) {
        register_args_t args;
        args.login_name = login_name;
        args.password = password;
        const wiped_on_exit_t wiped(args.password);
        args.text_1 = text_1;
        args.text_2 = text_2;
        args.token = base::random_bytes(32);
        args.flag = flag;
        args.options = 2;
        args.language = base::language_from_env();
        // The verification the relay may complete later reaches the
        // calling fiber, which drops it: nobody waits for it here.
        uint32_t request_id = 0;
        status = status_of(client_.register_account(args, request_id));
    }
    tell(listener, [&](i_account_listener_t& l) { l.account_on_register(status); });
}

void account_service_object_t::account_refresh_token(const listener_ptr_t& listener) {
    if (!caller_allowed("account_refresh_token")) {
        tell(listener, [&](i_account_listener_t& l) {
            l.account_on_token_refresh(status_invalid_credentials, token_record_t());
        });
        return;
    }
    cancel_retry(refresh_timer_);
    account_info_t info;
    // Without the key's cache there is no token to refresh and nobody to
    // tell: nothing is sent and nothing retried.
    if (!read_info(info))
        return;
    base::shared_buffer_t token;
    uint32_t lifetime_s = 0;
    const account_status_t status =
        bound_ ? status_of(client_.refresh_token(info.token, token, lifetime_s)) : status_offline;
    if (status == status_success) {
        logger_.info("key %u: token refreshed", key_);
        info.token = token;
        info.state = 1;
    } else if (status == status_invalid_credentials) {
        logger_.error("key %u: token refresh refused: invalid_credentials", key_);
        info.state = 0;
        quiver::wipe_t<base::shared_buffer_t>::wipe(info.token);
        info.token = {};
        token = {};
        lifetime_s = 0;
    } else {
        logger_.warning("key %u: token refresh: %s", key_, account_status_name(status));
        token = {};
        lifetime_s = 0;
        refresh_timer_ = schedule_retry();
    }
    write_info(info, lifetime_s);
    token_record_t record;
    record.token = token;
    tell(listener, [&](i_account_listener_t& l) { l.account_on_token_refresh(status, record); });
    if (info.state != 1)
        post_notification<logout_notification_t>();
}

void account_service_object_t::quit() {
    if (!caller_allowed("quit"))
        return;
    register_provider(false);
    if (on_quit_)
        on_quit_();
    else if (quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime())
        runtime->quit();
}

}  // namespace account
