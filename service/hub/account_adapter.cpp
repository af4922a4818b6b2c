#include "service/hub/account_adapter.h"

#include <cstring>

#include "account/account_client.h"
#include "account/account_module.h"
#include "account/account_relay_client.h"
#include "account/account_service.h"
#include "base/config/config_store.h"
#include "fiber/scheduler.h"
#include "ipc/ipc_socket.h"
#include "quiver/except.h"
#include "quiver/fiber_runtime.h"
#include "quiver/runtime.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_account.h"

namespace service {

namespace {

bool has_comma(const base::string_t& text) {
    return std::memchr(text.c_str(), ',', text.length()) != nullptr;
}

// The stored record has no escape: a comma in a text from the server
// would shift every later field, so such an answer is refused.
bool texts_unsafe(const ipc::ipc_account_answer_pkt_t& a) {
    for (const base::string_t* t :
         {&a.text_1, &a.text_2, &a.text_3, &a.text_4, &a.text_5, &a.text_6})
        if (has_comma(*t))
            return true;
    return false;
}

void fill_from_login(ipc::ipc_account_answer_pkt_t& answer, const account::login_out_t& out) {
    answer.value64 = out.flags;
    answer.byte_value = out.method;
    answer.data = out.token;
    answer.value32 = out.lifetime_s;
    answer.text_5 = out.plan;
    answer.text_1 = out.texts[0];
    answer.text_2 = out.texts[1];
    answer.text_3 = out.texts[2];
    answer.text_4 = out.texts[3];
    answer.text_6 = out.texts[4];
}

}  // namespace

forward_ipc_req_msg_t::forward_ipc_req_msg_t(
    ipc::ipc_socket_t& socket, const base::ref_ptr_t<ipc::ipc_account_request_pkt_t>& packet)
    : connection(&socket), request(packet) {}

forward_ipc_req_msg_t::~forward_ipc_req_msg_t() = default;

void* forward_ipc_req_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return connection.get();
    case 1: return request.get();
    default: return nullptr;
    }
}

uint32_t account_adapter_t::refresh_delay_ms(uint32_t lifetime_s) {
    const uint64_t ms = uint64_t(lifetime_s) * 800;
    if (ms < 1000)
        return uint32_t(min_refresh_ms);
    return uint32_t(std::min(max_refresh_ms, ms));
}

namespace {

// To the adapter's fiber: hand the held record to the key's cache.
class hand_over_held_msg_t : public fiber::msg_impl_t<hand_over_held_msg_t> {
public:
    static constexpr const char* class_name = "hand_over_held_msg_t";
};

// To the adapter's fiber: the account service object stored a record;
// the refresh follows it (0: nobody is signed in, no refresh).
class service_object_stored_msg_t : public fiber::msg_impl_t<service_object_stored_msg_t> {
public:
    static constexpr const char* class_name = "service_object_stored_msg_t";
    explicit service_object_stored_msg_t(uint32_t delay) : delay_ms(delay) {}
    uint32_t delay_ms;
};

// To the adapter's fiber: the account service object was told to quit.
class service_object_quit_msg_t : public fiber::msg_impl_t<service_object_quit_msg_t> {
public:
    static constexpr const char* class_name = "service_object_quit_msg_t";
};

}  // namespace

account_adapter_t::account_adapter_t(uint32_t key, account_adapter_env_t env)
    : key_(key), env_(std::move(env)), logger_("account_adapter") {
    if (env_.store)
        feature_ =
            std::make_unique<base::config_entry_t>(*env_.store, 0, "qx.features.user_account");
    fiber_.assign(fiber::spawn(
                      *fiber::current_scheduler(), [this] { body(); }, "account_adapter")
                      .load()
                      .get());
}

account_adapter_t::~account_adapter_t() { fiber::join_and_reset_noexcept(fiber_); }

bool account_adapter_t::accounts_on() {
    if (!feature_)
        return false;
    try {
        return feature_->get_bool_all();
    } catch (const base::exception_t&) {
        return false;  // logged by the binding
    }
}

void account_adapter_t::body() {
    logger_.info("account adapter of key %u", key_);
    refresh_timer_ = std::make_unique<fiber::timer_t>();
    postponed_timer_ = std::make_unique<fiber::timer_t>();
    // The fiber's own framework runtime: the key's cache, published by the
    // tray in another process, is reached through it.
    std::unique_ptr<quiver::runtime_guard_t> runtime;
    if (env_.framework) {
        try {
            runtime = std::make_unique<quiver::runtime_guard_t>(quiver::flag_interproc);
            account::account_module_register();
        } catch (const quiver::except_t& e) {
            logger_.warning("key %u: no framework runtime: %s", key_, e.name());
        }
        if (runtime)
            publish_service_object();
    }
    while (!told_to_quit_) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            break;
        // Calls from other processes to the published service object.
        if (quiver::dispatch_runtime_signal(m))
            continue;
        if (!handle(m))
            logger_.warning("key %u: %s not handled", key_, fiber::msg_name(m.get()).c_str());
    }
    // Requests the fiber sent without waiting have nobody to answer to.
    if (env_.client)
        env_.client->abort_requests_of(fiber::current());
    pending_.clear();
    waiting_ = {};
    refresh_timer_.reset();
    postponed_timer_.reset();
    // Closing the runtime withdraws what it published.
    runtime.reset();
    service_object_ = {};
}

void account_adapter_t::publish_service_object() {
    // Another runtime of this process (an earlier adapter of the key) may
    // still serve one.
    if (account::find_account_service(key_)) {
        logger_.info("key %u: an account service object is published already", key_);
        return;
    }
    account::account_service_env_t service_env;
    service_env.get_info = [this](account_info_t& info) {
        return env_.get_info && env_.get_info(key_, info);
    };
    service_env.set_info = [this](const account_info_t& info, uint32_t lifetime_s) {
        if (env_.set_info)
            env_.set_info(key_, info);
        const uint32_t delay = info.state == 1 && lifetime_s ? refresh_delay_ms(lifetime_s) : 0;
        if (fiber::fiber_t* f = fiber())
            fiber::post(f, fiber::msg_ref_t(new service_object_stored_msg_t(delay)));
    };
    service_env.set_methods = [this](const std::vector<uint8_t>& methods,
                                     const std::vector<base::string_t>& providers) {
        if (!env_.find_cache)
            return;
        if (quiver::iface_ptr_t<account::i_account_info_cache_t> cache = env_.find_cache(key_)) {
            cache->set_auth_methods(methods);
            cache->set_oauth_providers(providers);
        }
    };
    quiver::iface_ptr_t<account::account_service_object_t> object(
        new account::account_service_object_t(key_, std::move(service_env)));
    object->bind(env_.relay);
    object->set_on_quit([this] {
        if (fiber::fiber_t* f = fiber())
            fiber::post(f, fiber::msg_ref_t(new service_object_quit_msg_t()));
    });
    if (!account::publish_account_service(
            key_, quiver::iface_ptr_t<account::i_account_service_t>(object.peek()))) {
        logger_.warning("key %u: the account service object is not published everywhere", key_);
        return;
    }
    account::account_module_register_factories();
    service_object_ = object;
    logger_.info("key %u: account service object published", key_);
}

void account_adapter_t::hand_over_held() {
    if (fiber::fiber_t* f = fiber())
        fiber::post(f, fiber::msg_ref_t(new hand_over_held_msg_t()));
}

result_t account_adapter_t::noted(result_t result) {
    if (result == result_quit)
        told_to_quit_ = true;
    return result;
}

void account_adapter_t::on_request(account_link_t&, ipc::ipc_socket_t& socket,
                                   const ipc::ipc_account_request_pkt_t& request) {
    forward_request(socket, request);
}

void account_adapter_t::forward_request(ipc::ipc_socket_t& socket,
                                        const ipc::ipc_account_request_pkt_t& request) {
    base::ref_ptr_t<ipc::ipc_account_request_pkt_t> copy(
        new ipc::ipc_account_request_pkt_t(request));
    if (request.kind == ipc::rt_logout && accounts_on()) {
        // What the adapter waits for ends now; the logout itself follows.
        if (env_.client)
            if (fiber::fiber_t* f = fiber())
                env_.client->abort_requests_of(f);
        if (env_.set_info)
            env_.set_info(key_, account_info_t());
    }
    if (fiber::fiber_t* f = fiber())
        fiber::post(f, fiber::msg_ref_t(new forward_ipc_req_msg_t(socket, copy)));
}

void account_adapter_t::send(ipc::ipc_socket_t& socket,
                             const ipc::ipc_account_answer_pkt_t& answer) {
    if (env_.send_answer) {
        env_.send_answer(socket, answer);
        return;
    }
    const result_t sent = socket.send(answer);
    if (!sent.succeeded())
        logger_.info("key %u: %s answer not sent: %s", key_,
                     ipc::account_request_kind_text(answer.kind), sent.to_name().c_str());
}

void account_adapter_t::answer_with_id(ipc::ipc_socket_t& socket,
                                       const ipc::ipc_account_request_pkt_t& request,
                                       ipc::ipc_account_answer_pkt_t& answer) {
    answer.number = request.number;
    send(socket, answer);
}

bool account_adapter_t::handle(const fiber::msg_ref_t& message) {
    // What the service holds reaches the cache whatever the switch says,
    // as the greeting always handed it over.
    if (fiber::msg_as<service_object_quit_msg_t>(message)) {
        logger_.info("key %u: the account service object quits", key_);
        told_to_quit_ = true;
        return true;
    }
    if (fiber::msg_as<hand_over_held_msg_t>(message)) {
        account_info_t held;
        if (env_.get_info && env_.set_info && env_.get_info(key_, held))
            env_.set_info(key_, held);
        return true;
    }
    if (!accounts_on())
        return false;
    if (auto* stored = fiber::msg_as<service_object_stored_msg_t>(message)) {
        if (stored->delay_ms)
            arm_refresh(stored->delay_ms);
        else
            refresh_timer_->stop();
        return true;
    }
    if (auto* success = fiber::msg_as<vexnet::conn::request_success_msg_t>(message)) {
        auto* answer = dynamic_cast<const vexnet::relay_pkt_3f_t*>(success->response.get());
        auto it = pending_.find(success->request_id);
        if (!answer || it == pending_.end())
            return false;
        const pending_t entry = it->second;
        pending_.erase(it);
        on_async_answer(*entry.connection, *answer);
        return true;
    }
    if (auto* failed = fiber::msg_as<vexnet::conn::request_error_msg_t>(message)) {
        logger_.info("key %u: relay request %u failed: %s", key_, failed->request_id,
                     failed->result.to_name().c_str());
        auto it = pending_.find(failed->request_id);
        if (it == pending_.end())
            return false;
        const pending_t entry = it->second;
        pending_.erase(it);
        ipc::ipc_account_answer_pkt_t answer(entry.request->kind);
        answer.result = failed->result;
        send(*entry.connection, answer);
        return true;
    }
    if (auto* forwarded = fiber::msg_as<forward_ipc_req_msg_t>(message)) {
        postponed_timer_->stop();
        const uint8_t kind = forwarded->request->kind;
        if (kind == ipc::rt_invalid || kind > ipc::rt_refresh_token ||
            kind == ipc::rt_user_action_req) {
            logger_.warning("key %u: request of %s", key_, ipc::account_request_kind_text(kind));
            return false;
        }
        on_forwarded(*forwarded->connection, *forwarded->request);
        return true;
    }
    if (auto* expired = fiber::msg_as<fiber::timer_t::expired_msg_t>(message)) {
        if (expired->value == postponed_timer_.get()) {
            logger_.warning("key %u: the postponed login timed out", key_);
            clear_info();
            if (waiting_) {
                ipc::ipc_account_answer_pkt_t answer(ipc::rt_login);
                answer.result = result_timeout;
                send(*waiting_, answer);
            }
            end_postponement();
            return true;
        }
        if (expired->value == refresh_timer_.get()) {
            logger_.info("key %u: token refresh due", key_);
            refresh_now();
            return true;
        }
    }
    return false;
}

void account_adapter_t::end_postponement() {
    waiting_ = {};
    postponed_timer_->stop();
    postponed_ = false;
}

void account_adapter_t::on_forwarded(ipc::ipc_socket_t& socket,
                                     const ipc::ipc_account_request_pkt_t& request) {
    account::account_relay_client_t& client = *env_.client;
    ipc::ipc_account_answer_pkt_t answer(request.kind);
    switch (request.kind) {
    case ipc::rt_account_info: sign_in_with_token(request.data, request.text_e, true); break;
    case ipc::rt_request_login: {
        answer.result =
            noted(client.request_login(request.text_e, answer.byte_value, answer.text_7));
        answer.text_6 = request.text_e;
        answer_with_id(socket, request, answer);
        break;
    }
    case ipc::rt_login: {
        account::login_args_t args;
        args.login_name = request.text_a;
        args.password = request.text_b;
        args.organisation = request.text_e;
        args.provider = request.text_f;
        args.code = request.text_g;
        account::login_out_t out;
        std::vector<account::user_action_t> actions;
        answer.result = noted(client.login(args, out, actions));
        fill_from_login(answer, out);
        if (out.request_id)
            pending_[out.request_id] = pending_t{base::ref_ptr_t<ipc::ipc_socket_t>(&socket),
                                                 base::ref_ptr_t<ipc::ipc_account_request_pkt_t>(
                                                     new ipc::ipc_account_request_pkt_t(request))};
        if (answer.result == vexnet_success && texts_unsafe(answer)) {
            logger_.warning("key %u: the login answer's texts hold a comma: refused", key_);
            answer.result = result_protocol_error;
        }
        if (answer.result == vexnet_success) {
            logger_.info("key %u: signed in, token for %u s", key_, out.lifetime_s);
            answer.state = 1;
            store_answer(&answer);
            arm_refresh(refresh_delay_ms(out.lifetime_s));
        } else if (answer.result == vexnet_postponed) {
            logger_.info("key %u: login postponed", key_);
            for (const account::user_action_t& a : actions)
                if (a.kind == 1) {
                    postponed_timer_->start(postponed_ms_);
                    waiting_ = base::ref_ptr_t<ipc::ipc_socket_t>(&socket);
                    postponed_ = true;
                }
            answer.kind = ipc::rt_user_action_req;
            answer.records = account::records_of(actions);
            answer.request = base::ref_ptr_t<ipc::ipc_account_request_pkt_t>(
                new ipc::ipc_account_request_pkt_t(request));
            answer_with_id(socket, request, answer);
        } else {
            logger_.info("key %u: login: %s", key_, answer.result.to_name().c_str());
            clear_info();
            answer_with_id(socket, request, answer);
        }
        break;
    }
    case ipc::rt_logout: {
        logger_.info("key %u: logout", key_);
        refresh_timer_->stop();
        // The clearing at the hand-over reached only the held record: the
        // cache is written from here.
        clear_info();
        // Without a token there is nothing to end at the relay (the tray
        // asks so at every start with nothing stored).
        if (request.data.size() != 0)
            (void)noted(client.logout(request.data));
        break;
    }
    case ipc::rt_register: {
        account::register_args_t args;
        args.login_name = request.text_a;
        args.password = request.text_b;
        args.text_1 = request.text_c;
        args.text_2 = request.text_d;
        args.token = request.data;
        args.flag = request.flag;
        args.options = request.options;
        args.language = request.text_j;
        args.number = request.value;
        for (const auto& entry : request.properties.entries)
            args.attributes[entry.key] = entry.value;
        if (request.options & ipc::ipc_account_request_pkt_t::options_with_extra)
            args.option_texts = {request.extra_1, request.extra_2, request.extra_3,
                                 request.extra_4};
        uint32_t verification = 0;
        answer.result = noted(client.register_account(args, verification));
        if (verification)
            pending_[verification] = pending_t{base::ref_ptr_t<ipc::ipc_socket_t>(&socket),
                                               base::ref_ptr_t<ipc::ipc_account_request_pkt_t>(
                                                   new ipc::ipc_account_request_pkt_t(request))};
        answer.text_1 = request.text_a;
        answer.text_2 = request.text_c;
        answer.text_3 = request.text_d;
        answer.data = request.data;
        if (answer.result == vexnet_success) {
            logger_.info("key %u: registered", key_);
            registration_pending_ = true;
            answer.state = 2;
            store_answer(&answer);
        } else {
            logger_.info("key %u: registration: %s", key_, answer.result.to_name().c_str());
        }
        answer_with_id(socket, request, answer);
        break;
    }
    case ipc::rt_abort:
        logger_.info("key %u: abort", key_);
        if (postponed_) {
            clear_info();
            if (waiting_) {
                ipc::ipc_account_answer_pkt_t aborted(ipc::rt_login);
                aborted.result = result_aborted;
                send(*waiting_, aborted);
            }
            end_postponement();
        }
        registration_pending_ = false;
        break;
    case ipc::rt_reset_password:
        answer.result = noted(client.reset_password(request.text_a, request.text_e));
        logger_.info("key %u: password reset: %s", key_, answer.result.to_name().c_str());
        send(socket, answer);
        break;
    case ipc::rt_request_otp_setup: {
        std::vector<account::user_action_t> actions;
        answer.result = noted(client.request_otp_setup(request.data, actions));
        if (answer.result == vexnet_success) {
            answer.kind = ipc::rt_user_action_req;
            answer.records = account::records_of(actions);
        }
        answer_with_id(socket, request, answer);
        break;
    }
    case ipc::rt_provide_otp_setup:
        answer.result = noted(
            client.provide_otp_setup(request.block, request.text_h, request.text_i, request.data));
        if (answer.result == vexnet_success)
            set_flag_bit(true);
        answer_with_id(socket, request, answer);
        break;
    case ipc::rt_request_otp_remove:
        answer.result = noted(client.remove_otp(request.data));
        if (answer.result == vexnet_success)
            set_flag_bit(false);
        answer_with_id(socket, request, answer);
        break;
    case ipc::rt_refresh_token:
        logger_.info("key %u: refresh asked for", key_);
        refresh_now();
        break;
    default: break;
    }
}

void account_adapter_t::set_flag_bit(bool on) {
    account_info_t info;
    if (env_.get_info)
        (void)env_.get_info(key_, info);
    if (on)
        info.flags |= account_info_t::flag_second_factor;
    else
        info.flags &= ~account_info_t::flag_second_factor;
    if (env_.set_info)
        env_.set_info(key_, info);
}

bool account_adapter_t::store_answer(const ipc::ipc_account_answer_pkt_t* answer) {
    account_info_t info;
    if (answer) {
        if (texts_unsafe(*answer)) {
            logger_.warning("key %u: an answer whose texts hold a comma is not stored", key_);
            answer = nullptr;
        } else {
            info.state = answer->state;
            info.flags = answer->value64;
            info.text_a = answer->text_1;
            info.text_b = answer->text_2;
            info.text_c = answer->text_3;
            info.token = answer->data;
            info.plan = account::normalize_plan_name(answer->text_5);
            info.organisation = answer->text_6;
            info.text_g = answer->text_4;
        }
    }
    if (env_.set_info)
        env_.set_info(key_, info);
    return answer != nullptr;
}

void account_adapter_t::arm_refresh(uint32_t ms) {
    logger_.info("key %u: token refresh in %u s", key_, ms / 1000);
    last_refresh_ms_ = ms;
    refresh_timer_->start(ms);
}

void account_adapter_t::sign_in_with_token(const base::shared_buffer_t& token,
                                           const base::string_t& organisation, bool from_request) {
    account::login_info_t out;
    result_t result = noted(env_.client->get_login_info(token, organisation, out));
    ipc::ipc_account_answer_pkt_t answer(ipc::rt_account_info);
    answer.text_1 = out.texts[0];
    answer.text_2 = out.texts[1];
    answer.text_3 = out.texts[2];
    answer.text_4 = out.texts[3];
    answer.state = out.state;
    answer.text_5 = out.plan;
    answer.value32 = out.lifetime_s;
    answer.text_list = out.providers;
    answer.byte_list = out.methods;
    answer.data = token;
    answer.text_6 = organisation;
    if (result == vexnet_success && texts_unsafe(answer))
        result = result_protocol_error;
    if (result == vexnet_success) {
        logger_.info("key %u: token sign-in, token for %u s", key_, out.lifetime_s);
        arm_refresh(refresh_delay_ms(out.lifetime_s));
        store_answer(&answer);
    } else if (result == vexnet_auth_required) {
        logger_.info("key %u: token sign-in: a login is needed", key_);
        // Signed out: no token is left to refresh.
        refresh_timer_->stop();
        clear_info();
        if (env_.find_cache)
            if (quiver::iface_ptr_t<account::i_account_info_cache_t> cache =
                    env_.find_cache(key_)) {
                std::vector<uint8_t> methods = out.methods;
                for (uint8_t& m : methods)
                    m = account::check_login_method(m);
                cache->set_auth_methods(methods);
                cache->set_oauth_providers(out.providers);
            }
    } else if (result == vexnet_auth_denied) {
        logger_.info("key %u: token sign-in denied", key_);
        refresh_timer_->stop();
        clear_info();
    } else if (from_request) {
        logger_.info("key %u: token sign-in: %s; refreshing", key_, result.to_name().c_str());
        refresh_now();
    } else {
        logger_.info("key %u: token sign-in: %s; again later", key_, result.to_name().c_str());
        arm_refresh(retry_ms);
    }
}

void account_adapter_t::refresh_now() {
    account_info_t info;
    if (env_.get_info)
        (void)env_.get_info(key_, info);
    base::shared_buffer_t token;
    uint32_t lifetime = 0;
    const result_t result = noted(env_.client->refresh_token(info.token, token, lifetime));
    if (result == vexnet_success) {
        logger_.info("key %u: token refreshed", key_);
        info.token = token;
        if (env_.set_info)
            env_.set_info(key_, info);
        sign_in_with_token(token, info.organisation, false);
    } else if (result == vexnet_auth_denied) {
        logger_.info("key %u: token refresh denied", key_);
        refresh_timer_->stop();
        clear_info();
    } else {
        logger_.info("key %u: token refresh: %s; again later", key_, result.to_name().c_str());
        arm_refresh(retry_ms);
    }
}

void account_adapter_t::on_async_answer(ipc::ipc_socket_t& socket,
                                        const vexnet::relay_pkt_3f_t& answer) {
    const uint32_t code = answer.result.code();
    switch (answer.account_operation) {
    case vexnet::login_attempt:
        if (!postponed_) {
            logger_.info("key %u: a late login answer without a waiting login", key_);
            return;
        }
        if (code == vexnet_success.code()) {
            end_postponement();
            complete_login(answer);
        } else if (code == vexnet_postponed.code()) {
            logger_.info("key %u: login postponed again", key_);
        } else {
            logger_.info("key %u: login: %s", key_, answer.result.to_name().c_str());
            end_postponement();
            fail_postponed(socket, answer.result);
        }
        break;
    case vexnet::await_verification:
        if (!registration_pending_)
            return;
        registration_pending_ = false;
        if (code == vexnet_success.code()) {
            logger_.info("key %u: registration verified", key_);
            complete_login(answer);
        } else {
            logger_.info("key %u: verification: %s", key_, answer.result.to_name().c_str());
            fail_postponed(socket, answer.result);
        }
        break;
    default:
        logger_.info("key %u: late answer of kind %u", key_, unsigned(answer.account_operation));
        break;
    }
}

void account_adapter_t::complete_login(const vexnet::relay_pkt_3f_t& relay_answer) {
    ipc::ipc_account_answer_pkt_t answer(ipc::rt_login);
    answer.result = relay_answer.result;
    answer.data = relay_answer.reply_block_a;
    answer.text_5 = relay_answer.attached.plan;
    answer.text_1 = relay_answer.reply_text_c;
    answer.text_2 = relay_answer.reply_text_a;
    answer.text_3 = relay_answer.reply_text_b;
    answer.text_4 = relay_answer.reply_text_d;
    answer.text_6 = relay_answer.reply_text_e;
    answer.value64 = relay_answer.reply_value_64;
    answer.value32 = relay_answer.reply_value_32;
    answer.state = 1;
    const uint32_t delay = refresh_delay_ms(relay_answer.reply_value_32);
    logger_.info("key %u: login completed, refresh in %u s", key_, delay / 1000);
    if (store_answer(&answer))
        arm_refresh(delay);
}

void account_adapter_t::fail_postponed(ipc::ipc_socket_t& socket, result_t result) {
    refresh_timer_->stop();
    clear_info();
    ipc::ipc_account_answer_pkt_t answer(ipc::rt_login);
    answer.result = result;
    send(socket, answer);
}

}  // namespace service
