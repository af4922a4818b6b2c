#include "account/account_client.h"

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/text/translation.h"
#include "ipc/channel.h"
#include "prot/packet_sink.h"

namespace account {

namespace {

void set_text(base::string_t& out, const base::string_t& in) { out = in; }

}  // namespace

std::vector<user_action_t> user_actions_of(const std::vector<ipc::account_record_t>& records) {
    std::vector<user_action_t> actions;
    actions.reserve(records.size());
    for (const ipc::account_record_t& r : records) {
        user_action_t a;
        a.kind = r.kind;
        a.text_2 = r.text_1;
        a.text_3 = r.text_2;
        a.text_1 = r.text;
        a.buffer_1 = r.block_1;
        a.buffer_2 = r.block_2;
        actions.push_back(a);
    }
    return actions;
}

std::vector<ipc::account_record_t> records_of(const std::vector<user_action_t>& actions) {
    std::vector<ipc::account_record_t> records;
    records.reserve(actions.size());
    for (const user_action_t& a : actions) {
        ipc::account_record_t r;
        r.kind = a.kind;
        r.text = a.text_1;
        r.text_1 = a.text_2;
        r.text_2 = a.text_3;
        r.block_1 = a.buffer_1;
        r.block_2 = a.buffer_2;
        records.push_back(r);
    }
    return records;
}

user_action_answer_t::user_action_answer_t(const ipc::ipc_account_answer_pkt_t& answer)
    : answer_(new ipc::ipc_account_answer_pkt_t(answer.kind)),
      actions_(user_actions_of(answer.records)) {
    ipc::ipc_account_answer_pkt_t& copy = *answer_;
    copy.number = answer.number;
    copy.result = answer.result;
    copy.value64 = answer.value64;
    copy.state = answer.state;
    copy.text_1 = answer.text_1;
    copy.text_2 = answer.text_2;
    copy.text_3 = answer.text_3;
    copy.text_4 = answer.text_4;
    copy.text_5 = answer.text_5;
    copy.text_6 = answer.text_6;
    copy.text_7 = answer.text_7;
    copy.data = answer.data;
    copy.value32 = answer.value32;
    copy.byte_value = answer.byte_value;
    copy.records = answer.records;
    copy.request = answer.request;
    copy.text_list = answer.text_list;
    copy.byte_list = answer.byte_list;
}

user_action_answer_t::~user_action_answer_t() = default;

account_observer_t::~account_observer_t() = default;
void account_observer_t::on_login(result_t, const base::string_t&) {}
void account_observer_t::on_request_login(result_t, uint8_t, const base::string_t&,
                                          const base::string_t&) {}
void account_observer_t::on_account_info(result_t, const base::string_t&, const base::string_t&,
                                         const base::string_t&, const base::string_t&) {}
void account_observer_t::on_logout(result_t, const base::string_t&) {}
void account_observer_t::on_register(result_t, const base::string_t&) {}
void account_observer_t::on_user_action(const base::ref_ptr_t<user_action_answer_t>&) {}
void account_observer_t::on_otp_setup(result_t) {}
void account_observer_t::on_oauth_providers_changed() {}
void account_observer_t::on_auth_methods_changed() {}
void account_observer_t::on_otp_remove(result_t) {}

account_info_cache_client_t::account_info_cache_client_t(base::config_store_t& store)
    : store_(store), logger_("account_client") {
    cache_ = base::ref_ptr_t<account_info_cache_t>(new account_info_cache_t(store_, this));
    handler_ = std::make_unique<base::prot::member_packet_handler_t<account_info_cache_client_t,
                                                                    ipc::ipc_account_answer_pkt_t>>(
        this, &account_info_cache_client_t::on_answer);
    changed_handler_ =
        std::make_unique<base::prot::member_packet_handler_t<account_info_cache_client_t,
                                                             ipc::ipc_account_changed_pkt_t>>(
            this, &account_info_cache_client_t::on_changed_packet);
}

account_info_cache_client_t::~account_info_cache_client_t() {
    set_channel(nullptr, nullptr);
    // The cache must not call back into a client that is going.
    cache_ = {};
}

void account_info_cache_client_t::set_channel(prot::packet_source_t* source,
                                              prot::packet_sink_t* sink) {
    prot::packet_source_t* previous = nullptr;
    {
        base::spinlock_guard_t guard(channel_lock_);
        previous = source_;
        source_ = source;
        sink_ = sink;
    }
    if (previous) {
        previous->unsubscribe(*handler_);
        previous->unsubscribe(*changed_handler_);
    }
    if (source) {
        source->subscribe(*handler_);
        source->subscribe(*changed_handler_);
    }
}

void account_info_cache_client_t::on_changed_packet(ipc::ipc_account_changed_pkt_t&) {
    on_account_changed();
    if (changed_hook_)
        changed_hook_();
}

void account_info_cache_client_t::on_account_changed() {
    // Another process wrote the file: only a reload shows its values here.
    if (!store_.reload_layer(user_conf_layer))
        logger_.warning("the account changed, but the user's settings could not be read again");
}

void account_info_cache_client_t::set_channel(ipc::ipc_channel_t* channel) {
    set_channel(channel, channel);
}

uint32_t account_info_cache_client_t::add_observer(account_observer_t* observer) {
    uint32_t id = 0;
    {
        base::mutex_guard_t guard(mutex_);
        for (const auto& [known, o] : observers_)
            if (o == observer)
                return known;
        id = next_id_++;
        observers_[id] = observer;
    }
    const account_info_t info = cache_->get_account_info();
    observer->on_account_info(vexnet_success, info.text_a, info.plan, info.text_b, info.text_c);
    return id;
}

void account_info_cache_client_t::remove_observer(uint32_t id) {
    base::mutex_guard_t guard(mutex_);
    observers_.erase(id);
}

account_info_t account_info_cache_client_t::get_account_info() {
    return cache_->get_account_info();
}

base::shared_buffer_t account_info_cache_client_t::get_token() {
    return cache_->get_account_info().token;
}

bool account_info_cache_client_t::is_logged_in() { return cache_->get_account_info().state == 1; }

std::vector<base::string_t> account_info_cache_client_t::get_oauth_providers() {
    return cache_->get_oauth_providers();
}

std::vector<uint8_t> account_info_cache_client_t::get_login_methods() {
    std::vector<uint8_t> methods = cache_->get_auth_methods();
    for (uint8_t& m : methods)
        m = check_login_method(m);
    return methods;
}

namespace {

bool remembering(const base::config_store_t& store) {
    base::string_t text;
    uint32_t value = 0;
    return store.get_from(base::config_store_t::all_layers, "qx.account.remember_user", text,
                          nullptr, nullptr) &&
           base::string_to_u32(text, value) && value != 0;
}

}  // namespace

void account_info_cache_client_t::remember_user(const base::string_t& name) {
    if (remembering(store_))
        (void)store_.set_text(user_conf_layer, "qx.account.recent_logged_in_user", name);
}

base::string_t account_info_cache_client_t::remembered_user() {
    base::string_t name;
    if (!remembering(store_) ||
        !store_.get_from(base::config_store_t::all_layers, "qx.account.recent_logged_in_user", name,
                         nullptr, nullptr))
        return {};
    return name;
}

void account_info_cache_client_t::send(const ipc::ipc_account_request_pkt_t& request) {
    base::spinlock_guard_t guard(channel_lock_);
    if (!sink_) {
        logger_.warning("%s not sent: no channel to the service",
                        ipc::account_request_kind_name(request.kind));
        return;
    }
    sink_->send(request, 3, -1);
}

void account_info_cache_client_t::send_account_info() {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_account_info;
    const account_info_t info = cache_->get_account_info();
    r.data = info.token;
    r.text_e = info.organisation;
    send(r);
}

void account_info_cache_client_t::send_request_login(uint32_t id,
                                                     const base::string_t& organisation) {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_request_login;
    r.number = id;
    r.text_e = organisation;
    send(r);
}

void account_info_cache_client_t::send_login(uint32_t id, const base::string_t& login_name,
                                             const base::string_t& password,
                                             const base::string_t& organisation,
                                             const base::string_t& provider,
                                             const base::string_t& code) {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_login;
    r.number = id;
    set_text(r.text_a, login_name);
    set_text(r.text_b, password);
    set_text(r.text_e, organisation);
    set_text(r.text_f, provider);
    set_text(r.text_g, code);
    send(r);
}

void account_info_cache_client_t::send_logout() {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_logout;
    r.data = cache_->get_account_info().token;
    send(r);
}

void account_info_cache_client_t::send_register(
    uint32_t id, const base::string_t& login_name, const base::string_t& password,
    const base::string_t& text_1, const base::string_t& text_2, bool flag, uint64_t options,
    const std::vector<base::string_t>& option_texts, uint32_t number,
    const std::map<base::string_t, base::string_t>& attributes) {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_register;
    r.number = id;
    r.text_a = login_name;
    r.text_b = password;
    r.text_c = text_1;
    r.text_d = text_2;
    r.flag = flag;
    r.options = options;
    if ((options & ipc::ipc_account_request_pkt_t::options_with_extra) &&
        option_texts.size() == 4) {
        r.extra_1 = option_texts[0];
        r.extra_2 = option_texts[1];
        r.extra_3 = option_texts[2];
        r.extra_4 = option_texts[3];
    }
    r.value = number;
    for (const auto& [key, value] : attributes)
        r.properties.entries.insert(key, value);
    base::string_t language;
    if (!store_.get_from(base::config_store_t::all_layers, "qx.ui.lang", language, nullptr,
                         nullptr) ||
        language.empty())
        language = base::language_from_env();
    r.text_j = language;
    r.data = base::random_bytes(32);
    send(r);
}

void account_info_cache_client_t::send_abort() {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_abort;
    send(r);
}

void account_info_cache_client_t::send_reset_password(const base::string_t& login_name,
                                                      const base::string_t& organisation) {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_reset_password;
    r.text_a = login_name;
    r.text_e = organisation;
    send(r);
}

void account_info_cache_client_t::send_request_otp_setup(uint32_t id) {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_request_otp_setup;
    r.number = id;
    r.data = cache_->get_account_info().token;
    send(r);
}

void account_info_cache_client_t::send_provide_otp_setup(uint32_t id,
                                                         const base::shared_buffer_t& setup_data,
                                                         const base::string_t& text_1,
                                                         const base::string_t& text_2) {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_provide_otp_setup;
    r.number = id;
    r.block = setup_data;
    r.text_h = text_1;
    r.text_i = text_2;
    r.data = cache_->get_account_info().token;
    send(r);
}

void account_info_cache_client_t::send_request_otp_remove(uint32_t id) {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_request_otp_remove;
    r.number = id;
    r.data = cache_->get_account_info().token;
    send(r);
}

void account_info_cache_client_t::send_refresh_token() {
    ipc::ipc_account_request_pkt_t r;
    r.kind = ipc::rt_refresh_token;
    send(r);
}

template <typename Fn>
void account_info_cache_client_t::each(Fn fn) {
    base::mutex_guard_t guard(mutex_);
    // A copy: an observer may remove itself (or another) from its call.
    const std::map<uint32_t, account_observer_t*> current = observers_;
    for (const auto& [id, o] : current)
        if (observers_.count(id))
            fn(*o);
}

template <typename Fn>
void account_info_cache_client_t::route(uint32_t id, Fn fn) {
    if (id == 0) {
        each(fn);
        return;
    }
    base::mutex_guard_t guard(mutex_);
    auto it = observers_.find(id);
    if (it == observers_.end()) {
        logger_.warning("answer for observer %u, which is not registered", id);
        return;
    }
    fn(*it->second);
}

void account_info_cache_client_t::info_changed() {
    const account_info_t info = cache_->get_account_info();
    logger_.debug("account information changed: state %u", unsigned(info.state));
    base::mutex_guard_t guard(mutex_);
    each([&](account_observer_t& o) {
        o.on_account_info(vexnet_success, info.text_a, info.plan, info.text_b, info.text_c);
    });
    each([&](account_observer_t& o) {
        switch (info.state) {
        case 1: o.on_login(vexnet_success, info.text_a); break;
        case 2: o.on_register(vexnet_success, info.text_a); break;
        case 0: o.on_logout(vexnet_success, info.text_a); break;
        default: break;
        }
    });
}

void account_info_cache_client_t::auth_methods_changed() {
    each([](account_observer_t& o) { o.on_auth_methods_changed(); });
}

void account_info_cache_client_t::oauth_providers_changed() {
    each([](account_observer_t& o) { o.on_oauth_providers_changed(); });
}

void account_info_cache_client_t::on_answer(ipc::ipc_account_answer_pkt_t& answer) {
    if (answer.kind == ipc::rt_invalid) {
        logger_.warning("account answer without a kind");
        return;
    }
    if (answer.kind > ipc::rt_request_otp_remove)
        return;
    const uint32_t id = answer.number;
    switch (answer.kind) {
    case ipc::rt_account_info: logger_.error("unexpected answer rt_account_info"); break;
    case ipc::rt_request_login:
        route(id, [&](account_observer_t& o) {
            o.on_request_login(answer.result, answer.byte_value, answer.text_7, answer.text_6);
        });
        break;
    case ipc::rt_login:
        route(id, [&](account_observer_t& o) { o.on_login(answer.result, answer.text_1); });
        break;
    case ipc::rt_logout:
        route(id, [&](account_observer_t& o) { o.on_logout(answer.result, answer.text_1); });
        break;
    case ipc::rt_register:
        route(id, [&](account_observer_t& o) { o.on_register(answer.result, answer.text_1); });
        break;
    case ipc::rt_user_action_req: {
        base::ref_ptr_t<user_action_answer_t> held(new user_action_answer_t(answer));
        route(id, [&](account_observer_t& o) { o.on_user_action(held); });
        break;
    }
    case ipc::rt_request_otp_setup:
    case ipc::rt_provide_otp_setup:
        each([&](account_observer_t& o) { o.on_otp_setup(answer.result); });
        break;
    case ipc::rt_request_otp_remove:
        each([&](account_observer_t& o) { o.on_otp_remove(answer.result); });
        break;
    default: break;  // rt_abort, rt_reset_password: nothing to tell
    }
}

}  // namespace account
