#include "account/account_relay_client.h"

#include <algorithm>

#include "prot/dispatch.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_msgs.h"

namespace account {

namespace {

using vexnet::relay_pkt_3e_t;
using vexnet::relay_pkt_3f_t;
namespace builders = vexnet::account_builders;

using answer_msg_t = vexnet::packet_msg_t<relay_pkt_3f_t>;

fiber::msg_ref_t wrap_answer(vexnet::conn_sender_t* channel, const prot::packet_ref_t& packet,
                             uint16_t stream_id, uint8_t flag) {
    // Another component's decoder may hold the slot.
    if (!dynamic_cast<relay_pkt_3f_t*>(packet.get()))
        return nullptr;
    return fiber::msg_ref_t(answer_msg_t::make(channel, packet, stream_id, flag));
}

// Teaches each link of the relay connection the account answer 0x3f.
class account_answer_filter_t : public vexnet::packet_filter_t {
public:
    prot::packet_ref_t translate(vexnet::conn_sender_t* channel,
                                 const fiber::msg_ref_t& message) override {
        return prot::packet_ref_t(answer_msg_t::from(message.get(), channel).get());
    }
    void on_new_link(vexnet::conn_sender_t* channel) override {
        constexpr uint8_t code = relay_pkt_3f_t::type_code;
        if (!channel || channel->wrappers[code])
            return;
        channel->dispatcher().register_decoder(code, &base::prot::decode_packet<relay_pkt_3f_t>);
        channel->wrappers[code] = &wrap_answer;
    }
};

}  // namespace

void* status_changed_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &previous;
    case 1: return &current;
    default: return nullptr;
    }
}

account_relay_client_t::account_relay_client_t(vexnet::relay_conn_t* relay,
                                               base::config_store_t* /*store*/)
    : logger_("account_relay_client") {
    if (relay)
        bind(relay);
}

account_relay_client_t::~account_relay_client_t() = default;

void account_relay_client_t::bind(vexnet::relay_conn_t* relay) {
    base::ref_ptr_t<vexnet::relay_conn_t> old;
    {
        base::spinlock_guard_t guard(lock_);
        if (relay_.get() == relay)
            return;
        old = std::move(relay_);
        relay_ = base::ref_ptr_t<vexnet::relay_conn_t>(relay);
    }
    if (relay)
        relay->add_packet_filter(std::make_unique<account_answer_filter_t>());
}

base::ref_ptr_t<vexnet::relay_conn_t> account_relay_client_t::relay() const {
    base::spinlock_guard_t guard(lock_);
    return relay_;
}

void account_relay_client_t::subscribe() {
    fiber::fiber_t* self = fiber::current();
    for (const fiber::fiber_ref_t& f : subscribers_)
        if (f.get() == self)
            return;
    subscribers_.emplace_back(self);
}

void account_relay_client_t::unsubscribe() {
    fiber::fiber_t* self = fiber::current();
    std::erase_if(subscribers_, [&](const fiber::fiber_ref_t& f) { return f.get() == self; });
}

void account_relay_client_t::log_result(const char* operation, result_t result) const {
    if (result == vexnet_success)
        logger_.info("%s: success", operation);
    else
        logger_.info("%s: %s", operation, result.to_name().c_str());
}

result_t account_relay_client_t::request(const vexnet::account_request_ref_t& request,
                                         base::ref_ptr_t<relay_pkt_3f_t>& answer,
                                         const base::shared_buffer_t& attached) {
    answer = {};
    base::ref_ptr_t<vexnet::relay_conn_t> conn = relay();
    result_t result = result_relay_offline;
    if (conn) {
        prot::packet_ref_t response;
        result = conn->request(prot::packet_ref_t(request.get()), response, attached, timeout_ms_);
        if (response) {
            if (auto* account = dynamic_cast<relay_pkt_3f_t*>(response.get()))
                answer = base::ref_ptr_t<relay_pkt_3f_t>(account);
            else
                result = result_protocol_error;
        }
    }
    const int32_t previous = status_;
    const bool unreachable =
        result.category() == 0 &&
        (result.code() == result_protocol_error.code() || result.code() == result_timeout.code());
    status_ = unreachable ? status_unreachable : status_reachable;
    if (status_ != previous)
        for (const fiber::fiber_ref_t& f : subscribers_)
            fiber::post(f.get(), fiber::msg_ref_t(new status_changed_msg_t(previous, status_)));
    return result;
}

uint32_t account_relay_client_t::request_async(const vexnet::account_request_ref_t& request,
                                               const base::shared_buffer_t& attached) {
    base::ref_ptr_t<vexnet::relay_conn_t> conn = relay();
    if (!conn)
        return 0;
    return conn->request_async(prot::packet_ref_t(request.get()), attached);
}

void account_relay_client_t::abort_requests_of(fiber::fiber_t* fiber) {
    if (base::ref_ptr_t<vexnet::relay_conn_t> conn = relay())
        conn->abort_requests_of(fiber);
}

bool account_relay_client_t::acceptable(const vexnet::login_params_t& params) const {
    // A relay must not be able to make the proof cheaper to attack.
    if (params.digest != vexnet::digest_sha256 && params.digest != vexnet::digest_sha512) {
        logger_.warning("key derivation with digest kind %u refused", unsigned(params.digest));
        return false;
    }
    if (params.iterations < min_iterations) {
        logger_.warning("key derivation with %u iterations refused", params.iterations);
        return false;
    }
    if (params.key_length < min_key_bytes) {
        logger_.warning("key derivation to %u bytes refused", unsigned(params.key_length));
        return false;
    }
    return true;
}

result_t account_relay_client_t::get_login_info(const base::shared_buffer_t& token,
                                                const base::string_t& organisation,
                                                login_info_t& out) {
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    const result_t result = request(builders::sign_in_token(token, organisation), answer, token);
    if (result == vexnet_success && answer) {
        out.texts[0] = answer->reply_text_c;
        out.texts[1] = answer->reply_text_a;
        out.texts[2] = answer->reply_text_b;
        out.texts[3] = answer->reply_text_d;
        out.state = answer->account_state;
        out.plan = answer->attached.plan;
        out.lifetime_s = answer->reply_value_32;
    } else if (result == vexnet_auth_required && answer) {
        out.methods = answer->reply_methods;
        out.providers = answer->reply_texts;
    } else {
        logger_.error("token sign-in: %s", result.to_name().c_str());
    }
    return result;
}

result_t account_relay_client_t::logout(const base::shared_buffer_t& token) {
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    const result_t result = request(builders::logout(token), answer, token);
    log_result("logout", result);
    return result;
}

result_t account_relay_client_t::reset_password(const base::string_t& login_name,
                                                const base::string_t& organisation) {
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    const result_t result = request(builders::reset_password(login_name, organisation), answer, {});
    if (result == vexnet_success)
        logger_.info("password reset for %s", login_name.c_str());
    else
        log_result("password reset", result);
    return result;
}

result_t account_relay_client_t::refresh_token(const base::shared_buffer_t& current,
                                               base::shared_buffer_t& token, uint32_t& lifetime_s) {
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    const result_t result = request(builders::refresh_token(), answer, current);
    if (result == vexnet_success && answer) {
        token = answer->reply_block_a;
        lifetime_s = answer->reply_value_32;
    } else {
        token = {};
        lifetime_s = 0;
    }
    log_result("token refresh", result);
    return result;
}

result_t account_relay_client_t::request_login(const base::string_t& organisation, uint8_t& method,
                                               base::string_t& text) {
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    const result_t result =
        request(builders::request_login({vexnet::org_sso}, "", organisation, ""), answer, {});
    if (result == vexnet_auth_required && answer) {
        method = answer->reply_method;
        text = answer->reply_text_f;
    } else {
        logger_.error("login request: %s", result.to_name().c_str());
    }
    return result;
}

result_t account_relay_client_t::login(const login_args_t& args, login_out_t& out,
                                       std::vector<user_action_t>& actions) {
    std::vector<uint8_t> methods{vexnet::by_login_name};
    if (!args.organisation.empty())
        methods = {vexnet::org_sso};
    else if (!args.provider.empty())
        methods = {vexnet::oauth};
    base::ref_ptr_t<relay_pkt_3f_t> offer;
    result_t result =
        request(builders::request_login(methods, args.login_name, args.organisation, args.provider),
                offer, {});
    if (result != vexnet_auth_required || !offer) {
        log_result("login request", result);
        return result;
    }
    out.flags = offer->reply_value_64;
    if ((offer->reply_value_64 & 2) && args.code.empty()) {
        user_action_t code;
        code.kind = 2;
        actions.push_back(code);
        logger_.info("login: a second-factor code is needed");
        return vexnet_postponed;
    }
    vexnet::account_request_ref_t attempt;
    switch (offer->reply_method) {
    case vexnet::plain_password:
        // The password itself would travel to whoever answers as the
        // relay.
        logger_.warning("login: the server asked for the plain password; refused");
        return vexnet_not_supported;
    case vexnet::derived_key:
        if (!acceptable(offer->login_params))
            return vexnet_not_supported;
        attempt = builders::derived_key_login(offer->login_params, args.login_name, args.password);
        break;
    case vexnet::oauth: attempt = builders::oauth_login(args.provider, offer->reply_text_g); break;
    case vexnet::org_password:
        attempt = builders::org_login(args.organisation, args.login_name, args.password);
        break;
    case vexnet::org_oauth:
        attempt = builders::org_oauth_login(args.organisation, args.provider, offer->reply_text_g);
        break;
    default:
        logger_.error("login: unknown login method %u", unsigned(offer->reply_method));
        return vexnet_auth_denied;
    }
    if (!attempt)
        return vexnet_not_supported;
    if (!args.code.empty()) {
        attempt->account_flags |= relay_pkt_3e_t::flag_second_factor;
        attempt->acct_text_h = args.code;
    }
    if (offer->reply_method == vexnet::oauth || offer->reply_method == vexnet::org_oauth) {
        user_action_t browser;
        browser.kind = 1;
        browser.text_2 = offer->reply_text_h;
        browser.text_3 = offer->reply_text_f;
        browser.text_4 = offer->reply_text_g;
        actions.push_back(browser);
        out.method = offer->reply_method;
        out.request_id = request_async(attempt);
        logger_.info("login: finished in a browser (request %u)", out.request_id);
        return vexnet_postponed;
    }
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    result = request(attempt, answer, {});
    if (result == vexnet_success && answer) {
        out.token = answer->reply_block_a;
        out.plan = answer->attached.plan;
        out.texts[0] = answer->reply_text_c;
        out.texts[1] = answer->reply_text_a;
        out.texts[2] = answer->reply_text_b;
        out.texts[3] = answer->reply_text_d;
        out.texts[4] = answer->reply_text_e;
        out.flags = answer->reply_value_64;
        out.lifetime_s = answer->reply_value_32;
        out.method = offer->reply_method;
        logger_.info("login of %s: token for %u s", out.texts[0].c_str(), out.lifetime_s);
    } else {
        log_result("login", result);
    }
    return result;
}

result_t account_relay_client_t::register_account(const register_args_t& args,
                                                  uint32_t& request_id) {
    request_id = 0;
    base::ref_ptr_t<relay_pkt_3f_t> offer;
    result_t result = request(
        builders::negotiate({vexnet::derived_key, vexnet::plain_password},
                            {vexnet::digest_sha1, vexnet::digest_sha256, vexnet::digest_sha512}),
        offer, {});
    if (result != vexnet_success || !offer) {
        log_result("registration offer", result);
        return result;
    }
    if (offer->reply_method == vexnet::plain_password) {
        logger_.warning("registration: the server asked for the plain password; refused");
        return vexnet_not_supported;
    }
    if (offer->reply_method != vexnet::derived_key) {
        logger_.error("registration: unknown method %u", unsigned(offer->reply_method));
        return vexnet_auth_denied;
    }
    if (!acceptable(offer->login_params))
        return vexnet_not_supported;
    const base::shared_buffer_t key =
        vexnet::account_derive_key(offer->login_params, args.password);
    if (!key.has_storage())
        return vexnet_not_supported;
    const base::string_t* texts =
        args.option_texts.size() == 4 ? args.option_texts.data() : nullptr;
    vexnet::account_request_ref_t r = builders::register_account(
        vexnet::derived_key, args.token, args.login_name, args.text_1, args.text_2, {}, key,
        args.flag, args.options, args.number, args.attributes, texts);
    r->acct_text_k = args.language;
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    result = request(r, answer, {});
    if (result == vexnet_success) {
        logger_.info("registered %s", args.login_name.c_str());
        request_id = request_async(builders::await_verification(args.login_name));
    } else {
        log_result("registration", result);
    }
    return result;
}

result_t account_relay_client_t::request_otp_setup(const base::shared_buffer_t& token,
                                                   std::vector<user_action_t>& actions) {
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    const result_t result = request(builders::request_otp_setup(), answer, token);
    if (result == vexnet_success && answer) {
        user_action_t setup;
        setup.kind = 3;
        setup.buffer_1 = answer->reply_block_c;
        setup.buffer_2 = answer->reply_block_b;
        actions.push_back(setup);
    }
    log_result("second-factor set-up", result);
    return result;
}

result_t account_relay_client_t::provide_otp_setup(const base::shared_buffer_t& setup_data,
                                                   const base::string_t& text_1,
                                                   const base::string_t& text_2,
                                                   const base::shared_buffer_t& token) {
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    const result_t result =
        request(builders::provide_otp_setup(setup_data, text_1, text_2, token), answer, token);
    log_result("second-factor confirmation", result);
    return result;
}

result_t account_relay_client_t::remove_otp(const base::shared_buffer_t& token) {
    base::ref_ptr_t<relay_pkt_3f_t> answer;
    const result_t result = request(builders::remove_otp(token), answer, token);
    log_result("second-factor removal", result);
    return result;
}

}  // namespace account
