#include "ui/account/account_manager.h"

#include <algorithm>
#include <utility>

#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "ipc/channel.h"
#include "ipc/config_handover.h"
#include "ipc/ipc_packets.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"

namespace account {

account_change_observer_t::~account_change_observer_t() = default;
peer_observer_t::~peer_observer_t() = default;
void peer_observer_t::on_peer_text(result_t, const base::string_t&) {}
pair_answer_observer_t::~pair_answer_observer_t() = default;
value_request_observer_t::~value_request_observer_t() = default;
id_list_observer_t::~id_list_observer_t() = default;
connector_listener_t::~connector_listener_t() = default;

// A server-time listener seen as a value observer (the service answers a
// value request with its time in milliseconds); one per listener, kept
// until the listener is cancelled.
class account_manager_t::server_time_adapter_t final : public value_request_observer_t {
public:
    explicit server_time_adapter_t(ui::server_time_listener_t* listener) : listener_(listener) {}
    void on_value(uint64_t value) override { listener_->on_server_time(value); }
    ui::server_time_listener_t* listener() const { return listener_; }

private:
    ui::server_time_listener_t* listener_;
};

account_manager_t::account_manager_t(base::config_store_t& config)
    : logger_("account_manager"),
      config_(config),
      online_(config, [this](const prot::packet_t& p) { post(p); }) {
    feature_watch_ = std::make_unique<base::config_entry_t>(config_, 0, feature_key,
                                                            [this] { on_feature_switched(); });
    account_client_ = std::make_unique<account_info_cache_client_t>(config_);
    install_account(true);
    (void)account_client_->add_observer(this);
    account_client_->on_changed([this] { on_account_changed_notice(); });
}

account_manager_t::~account_manager_t() {
    unsubscribe_handlers();
    account_client_->on_changed(nullptr);
    // The watch goes first: a switch of the feature must not find a
    // half-destroyed manager.
    feature_watch_.reset();
    account_client_.reset();
}

void account_manager_t::subscribe_handlers(prot::packet_source_t& source,
                                           prot::packet_sink_t& sink) {
    unsubscribe_handlers();
    using base::prot::member_packet_handler_t;
    using self_t = account_manager_t;
    std::vector<std::unique_ptr<base::prot::packet_handler_t>> handlers;
    handlers.push_back(std::make_unique<member_packet_handler_t<self_t, ipc::ipc_pkt_3e_t>>(
        this, &self_t::on_pair_answer));
    handlers.push_back(std::make_unique<member_packet_handler_t<self_t, ipc::ipc_pkt_58_t>>(
        this, &self_t::on_value));
    handlers.push_back(std::make_unique<member_packet_handler_t<self_t, ipc::ipc_pkt_30_t>>(
        this, &self_t::on_peer_text));
    handlers.push_back(std::make_unique<member_packet_handler_t<self_t, ipc::ipc_pkt_1c_t>>(
        this, &self_t::on_peer_info));
    handlers.push_back(std::make_unique<member_packet_handler_t<self_t, ipc::ipc_pkt_27_t>>(
        this, &self_t::on_online_states));
    handlers.push_back(
        std::make_unique<member_packet_handler_t<self_t, ipc::svc_account_value_pkt_t>>(
            this, &self_t::on_id_list_done));
    handlers.push_back(std::make_unique<member_packet_handler_t<self_t, ipc::ipc_pkt_59_t>>(
        this, &self_t::on_connector));
    handlers.push_back(std::make_unique<member_packet_handler_t<self_t, ipc::ipc_pkt_62_t>>(
        this, &self_t::on_client_config_packet));
    {
        base::spinlock_guard_t guard(channel_lock_);
        source_ = &source;
        sink_ = &sink;
    }
    for (const auto& h : handlers)
        source.subscribe(*h);
    handlers_ = std::move(handlers);
    // The account client takes the account answers and the notice that the
    // account changed (0x74), which it passes on to this manager.
    account_client_->set_channel(&source, &sink);
    std::lock_guard<std::mutex> guard(wol_lock_);
    if (wol_)
        wol_->attach(source, sink);
}

void account_manager_t::subscribe_handlers(ipc::ipc_channel_t& channel) {
    subscribe_handlers(channel, channel);
}

void account_manager_t::unsubscribe_handlers() {
    prot::packet_source_t* source = nullptr;
    {
        base::spinlock_guard_t guard(channel_lock_);
        source = std::exchange(source_, nullptr);
        sink_ = nullptr;
    }
    if (!source)
        return;
    {
        std::lock_guard<std::mutex> guard(wol_lock_);
        if (wol_)
            wol_->detach();
    }
    account_client_->set_channel(nullptr, nullptr);
    for (const auto& h : handlers_)
        source->unsubscribe(*h);
    handlers_.clear();
}

void account_manager_t::post(const prot::packet_t& packet) {
    prot::packet_sink_t* sink = nullptr;
    {
        base::spinlock_guard_t guard(channel_lock_);
        sink = sink_;
    }
    if (sink)
        sink->send(packet, post_class, -1);
    else
        logger_.debug("packet 0x%02x not sent: no channel to the service", packet.type_code());
}

uint32_t account_manager_t::take_request_id() { return next_request_id_.fetch_add(1); }

// ---- account ----

bool account_manager_t::feature_on() const {
    base::string_t text;
    if (!config_.get_from(base::config_store_t::all_layers, feature_key, text, nullptr, nullptr))
        return false;
    bool on = false;
    if (!base::string_to_bool(text, on)) {
        logger_.warning("%s holds \"%s\", not a flag: accounts are off", feature_key, text.c_str());
        return false;
    }
    return on;
}

void account_manager_t::install_account(bool from_client) {
    account_info_t info;
    if (from_client && feature_on())
        info = account_client_->get_account_info();
    base::ref_ptr_t<shared_account_info_t> fresh(new shared_account_info_t(&config_, info));
    current_.assign(fresh.get());
}

base::ref_ptr_t<shared_account_info_t> account_manager_t::current_account_info() const {
    base::mutex_guard_t guard(state_lock_);
    return current_.load();
}

void account_manager_t::add_observer(account_change_observer_t* observer) {
    base::mutex_guard_t guard(observers_lock_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void account_manager_t::remove_observer(account_change_observer_t* observer) {
    base::mutex_guard_t guard(observers_lock_);
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end())
        observers_.erase(it);
}

void account_manager_t::notify_observers() {
    base::mutex_guard_t guard(observers_lock_);
    // By index: an observer may remove itself while it is told.
    for (size_t i = 0; i < observers_.size(); ++i)
        observers_[i]->on_account_changed();
}

uint32_t account_manager_t::add_cache_observer(account_observer_t* observer) {
    return account_client_->add_observer(observer);
}

void account_manager_t::remove_cache_observer(uint32_t id) { account_client_->remove_observer(id); }

account_info_cache_client_t* account_manager_t::account_info_cache() {
    return feature_on() ? account_client_.get() : nullptr;
}

void account_manager_t::on_account_changed_notice() {
    {
        base::mutex_guard_t guard(state_lock_);
        install_account(true);
        logger_.debug("account information changed: state %u",
                      unsigned(current_.load()->info().state));
    }
    notify_observers();
}

void account_manager_t::on_feature_switched() {
    // Switched on: the next notice of the service fills the account in.
    if (feature_on())
        return;
    bool was_logged_in = false;
    {
        base::mutex_guard_t guard(state_lock_);
        was_logged_in = current_.load()->info().state == 1;
        install_account(false);
    }
    if (was_logged_in)
        notify_observers();
}

void account_manager_t::on_login(result_t, const base::string_t&) { notify_observers(); }
void account_manager_t::on_logout(result_t, const base::string_t&) { notify_observers(); }

ui::account_info_t account_manager_t::get_account_info() const {
    ui::account_info_t info;
    info.logged_in = current_account_info()->info().state == 1 ? 1 : 0;
    return info;
}

// ---- peers ----

void account_manager_t::add_peer_observer(peer_observer_t* observer) {
    base::mutex_guard_t guard(peer_lock_);
    peer_observers_.push_back(observer);
}

void account_manager_t::remove_peer_observer(peer_observer_t* observer) {
    base::mutex_guard_t guard(peer_lock_);
    std::erase(peer_observers_, observer);
}

void account_manager_t::peer_notice(uint32_t kind, uint32_t number) {
    post(ipc::ipc_pkt_1b_t(kind, number, base::shared_buffer_t()));
}

void account_manager_t::peer_notice_text(const base::string_t& text) {
    post(ipc::ipc_pkt_1b_t(text, base::shared_buffer_t()));
}
void account_manager_t::peer_notice_start(uint32_t client_id) { peer_notice(1, client_id); }
void account_manager_t::peer_notice_stop(uint32_t client_id) { peer_notice(2, client_id); }
void account_manager_t::peer_notice_shown(uint32_t client_id) {
    logger_.info("client %u shown", client_id);
    peer_notice(3, client_id);
}
void account_manager_t::peer_notice_hidden(uint32_t client_id) {
    logger_.info("client %u hidden", client_id);
    peer_notice(4, client_id);
}
void account_manager_t::peer_notice_5(uint32_t number) { peer_notice(5, number); }

void account_manager_t::on_peer_info(ipc::ipc_pkt_1c_t& packet) {
    base::mutex_guard_t guard(peer_lock_);
    for (size_t i = 0; i < peer_observers_.size(); ++i)
        peer_observers_[i]->on_peer_info(packet.result, packet.peer, packet.address);
}

void account_manager_t::on_peer_text(ipc::ipc_pkt_30_t& packet) {
    base::mutex_guard_t guard(peer_lock_);
    for (size_t i = 0; i < peer_observers_.size(); ++i)
        peer_observers_[i]->on_peer_text(packet.result, packet.text);
}

// ---- online states ----

void account_manager_t::add_online_observer(online_status_observer_t* observer) {
    online_.add_observer(observer);
}
void account_manager_t::unwatch_online_status(online_status_observer_t* observer) {
    online_.unwatch(observer);
}
void account_manager_t::watch_online_status(const std::vector<uint32_t>& ids,
                                            online_status_observer_t* observer) {
    online_.watch(ids, observer);
}
void account_manager_t::on_online_states(ipc::ipc_pkt_27_t& packet) { online_.on_states(packet); }

// ---- one-way requests ----

void account_manager_t::send_service_text(const base::string_t& text) {
    post(ipc::ipc_pkt_2f_t(text));
}

void account_manager_t::send_desktop_user_flag(bool flag, uint32_t user_id) {
    post(ipc::ipc_pkt_12_t(ipc::ipc_pkt_12_t::command_with_argument, flag ? 1 : 0, user_id));
}

// ---- pair queries ----

void account_manager_t::add_pair_observer(pair_answer_observer_t* observer) {
    base::mutex_guard_t guard(pair_lock_);
    if (std::find(pair_observers_.begin(), pair_observers_.end(), observer) ==
        pair_observers_.end())
        pair_observers_.push_back(observer);
}

void account_manager_t::remove_pair_observer(pair_answer_observer_t* observer) {
    base::mutex_guard_t guard(pair_lock_);
    auto it = std::find(pair_observers_.begin(), pair_observers_.end(), observer);
    if (it != pair_observers_.end())
        pair_observers_.erase(it);
}

void account_manager_t::send_pair_query(const base::string_t& first, const base::string_t& second) {
    base::mutex_guard_t guard(pair_lock_);
    // Nobody would hear the answer.
    if (pair_observers_.empty())
        return;
    post(ipc::ipc_pkt_3d_t(first, second));
}

void account_manager_t::on_pair_answer(ipc::ipc_pkt_3e_t& packet) {
    base::mutex_guard_t guard(pair_lock_);
    for (size_t i = 0; i < pair_observers_.size(); ++i)
        pair_observers_[i]->on_pair_answer(packet.file_name, packet.folder, packet.state,
                                           packet.number);
}

// ---- value requests ----

uint32_t account_manager_t::request_value(value_request_observer_t* observer) {
    const uint32_t id = take_request_id();
    base::mutex_guard_t guard(value_lock_);
    auto it = std::find_if(value_requests_.begin(), value_requests_.end(),
                           [&](const value_entry_t& e) { return e.id == id; });
    if (it != value_requests_.end())
        it->observer = observer;
    else
        value_requests_.push_back({id, observer});
    // Under the lock: the answer cannot overtake its entry.
    post(ipc::ipc_pkt_57_t(id));
    return id;
}

void account_manager_t::cancel_value_requests(value_request_observer_t* observer) {
    base::mutex_guard_t guard(value_lock_);
    std::erase_if(value_requests_, [&](const value_entry_t& e) { return e.observer == observer; });
}

void account_manager_t::on_value(ipc::ipc_pkt_58_t& packet) {
    value_request_observer_t* observer = nullptr;
    {
        base::mutex_guard_t guard(value_lock_);
        auto it = std::find_if(value_requests_.begin(), value_requests_.end(),
                               [&](const value_entry_t& e) { return e.id == packet.request; });
        if (it == value_requests_.end())
            return;
        observer = it->observer;
        value_requests_.erase(it);
    }
    observer->on_value(packet.value);
}

void account_manager_t::request_server_time(ui::server_time_listener_t* listener) {
    base::mutex_guard_t guard(time_lock_);
    auto it = std::find_if(time_requests_.begin(), time_requests_.end(),
                           [&](const auto& a) { return a->listener() == listener; });
    if (it == time_requests_.end()) {
        time_requests_.push_back(std::make_unique<server_time_adapter_t>(listener));
        it = time_requests_.end() - 1;
    }
    (void)request_value(it->get());
}

void account_manager_t::cancel_server_time(ui::server_time_listener_t* listener) {
    base::mutex_guard_t guard(time_lock_);
    auto it = std::find_if(time_requests_.begin(), time_requests_.end(),
                           [&](const auto& a) { return a->listener() == listener; });
    if (it == time_requests_.end())
        return;
    cancel_value_requests(it->get());
    time_requests_.erase(it);
}

// ---- id lists ----

uint32_t account_manager_t::send_id_list(const std::vector<uint64_t>& items,
                                         id_list_observer_t* observer) {
    const uint32_t id = take_request_id();
    base::mutex_guard_t guard(id_list_lock_);
    auto it = std::find_if(id_list_requests_.begin(), id_list_requests_.end(),
                           [&](const id_list_entry_t& e) { return e.id == id; });
    if (it != id_list_requests_.end())
        it->observer = observer;
    else
        id_list_requests_.push_back({id, observer});
    post(ipc::svc_id_list_pkt_t(id, 0, items));
    return id;
}

uint32_t account_manager_t::post_id_list(const std::vector<uint64_t>& items) {
    const uint32_t id = take_request_id();
    post(ipc::svc_id_list_pkt_t(id, 1, items));
    return id;
}

void account_manager_t::cancel_id_list_requests(id_list_observer_t* observer) {
    base::mutex_guard_t guard(id_list_lock_);
    std::erase_if(id_list_requests_,
                  [&](const id_list_entry_t& e) { return e.observer == observer; });
}

void account_manager_t::on_id_list_done(ipc::svc_account_value_pkt_t& packet) {
    base::mutex_guard_t guard(id_list_lock_);
    auto it = std::find_if(id_list_requests_.begin(), id_list_requests_.end(),
                           [&](const id_list_entry_t& e) { return e.id == packet.value; });
    if (it == id_list_requests_.end())
        return;
    id_list_observer_t* observer = it->observer;
    id_list_requests_.erase(it);
    observer->on_id_list_done();
}

// ---- connector record ----

void account_manager_t::set_connector_listener(connector_listener_t* listener) {
    vexnet::connector_address_record_t copy;
    bool subscribe = false, unsubscribe = false;
    {
        base::mutex_guard_t guard(connector_lock_);
        subscribe = listener && !connector_listener_;
        unsubscribe = !listener && connector_listener_;
        connector_listener_ = listener;
        copy = connector_record_;
    }
    // The service reports the record only to processes that asked for it.
    if (subscribe)
        post(ipc::ipc_pkt_59_t(ipc::ipc_pkt_59_t::op_subscribe));
    else if (unsubscribe)
        post(ipc::ipc_pkt_59_t(ipc::ipc_pkt_59_t::op_unsubscribe));
    if (listener)
        listener->on_connector_record(copy);
}

vexnet::connector_address_record_t account_manager_t::connector_record() const {
    base::mutex_guard_t guard(connector_lock_);
    return connector_record_;
}

void account_manager_t::on_connector(ipc::ipc_pkt_59_t& packet) {
    // A report other than the plain state report is kept quietly.
    const bool quiet = packet.op != ipc::ipc_pkt_59_t::op_state;
    connector_listener_t* listener = nullptr;
    {
        base::mutex_guard_t guard(connector_lock_);
        connector_record_ = packet.record;
        on_connector_result(connector_record_.connection_result());
        listener = connector_listener_;
    }
    if (listener && !quiet)
        listener->on_connector_record(packet.record);
}

void account_manager_t::on_connector_result(result_t result) {
    if (!result.succeeded())
        logger_.info("connection to the relay: %s", result.to_name().c_str());
}

// ---- client configuration ----

void account_manager_t::on_client_config_packet(ipc::ipc_pkt_62_t& packet) {
    on_client_config(packet);
}

void account_manager_t::on_client_config(ipc::ipc_pkt_62_t& packet) {
    logger_.debug("client configuration from the service (stamp %llu)",
                  static_cast<unsigned long long>(packet.stamp));
    if (ipc::install_client_config(&config_, packet))
        logger_.info("client configuration applied");
    else
        logger_.info("client configuration received; this process's store keeps no overlay");
    post(ipc::ipc_pkt_63_t());
}

// ---- the rest ----

void account_manager_t::own_wol_group_sync(std::unique_ptr<ipc::i_wol_allowed_list_t> editor) {
    std::unique_ptr<ipc::i_wol_allowed_list_t> old;
    {
        // The channel is read under the editor's lock: a subscription
        // racing with this then attaches the new editor, never the old.
        std::lock_guard<std::mutex> guard(wol_lock_);
        prot::packet_source_t* source = nullptr;
        prot::packet_sink_t* sink = nullptr;
        {
            base::spinlock_guard_t channel(channel_lock_);
            source = source_;
            sink = sink_;
        }
        old = std::exchange(wol_, std::move(editor));
        if (wol_ && source && sink)
            wol_->attach(*source, *sink);
    }
    if (old)
        old->detach();
}

ipc::i_wol_allowed_list_t* account_manager_t::wol_group_sync() {
    std::lock_guard<std::mutex> guard(wol_lock_);
    return wol_.get();
}

}  // namespace account
