#include "ui/account/message_store.h"

#include <algorithm>
#include <utility>

#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/system/folders.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "base/time/timer.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"

namespace account {
namespace {

constexpr const char* key_language = "qx.ui.lang";
constexpr const char* key_vexnet_id = "qx.vexnet.id";
constexpr uint8_t message_post_class = 3;
constexpr uint64_t marked_expired = ui::inapp_message_t::expired_and_handled;
// The timer is never armed sooner than this, nor later than the largest
// signed delay a tenth of the way.
constexpr uint64_t min_sweep_delay_us = 1000000;
constexpr uint64_t max_sweep_delay_us = uint64_t(INT64_MAX) / 10;

constexpr uint32_t vexnet_code_success = 1;
constexpr uint32_t vexnet_code_not_found = 23;
constexpr uint32_t vexnet_code_not_modified = 29;

uint64_t clamped_validity_us(uint32_t validity_s) {
    uint64_t seconds = validity_s == 0 ? message_store_t::default_validity_s : validity_s;
    seconds = std::min(seconds, message_store_t::max_validity_s);
    return seconds * 1000000;
}

base::string_t config_text(const base::config_store_t& config, const char* key) {
    base::string_t value;
    (void)config.get_from(base::config_store_t::all_layers, key, value, nullptr, nullptr);
    return value;
}

}  // namespace

std::vector<uint32_t> main_window_channels() { return {0, 10, 11, 12, 13, 1, 20, 21, 22, 23}; }

std::vector<uint32_t> front_end_channels() {
    std::vector<uint32_t> channels = main_window_channels();
    for (uint32_t c : {100u, 101u, 102u, 103u, 104u})
        channels.push_back(c);
    return channels;
}

// The answer's members: m1 channel, m2 validity, m3 id, m4 language, m5
// text, m6 value0, m7 title, m8/m9/m10 title, text and extra colour, m11
// link, m12 value1, m13 delay, m14 tracking id, m15 display flags, m16
// report flags, m17/m18 width and height, m19 parameters, and the content:
// the picture's bytes (m21) or the name of a picture to download (m20).
ui::inapp_message_t message_of_answer(const ipc::ipc_inapp_message_pkt_t& packet) {
    const ipc::inapp_message_t& m = packet.message;
    ui::inapp_message_t r;
    r.channel = m.m1;
    r.id = m.m3;
    r.language = m.m4;
    r.text = m.m5;
    r.value0 = m.m6;
    r.kind = packet.kind;
    if (packet.kind == ipc::ipc_inapp_message_pkt_t::kind_plain ||
        packet.kind == ipc::ipc_inapp_message_pkt_t::kind_with_content) {
        r.title = m.m7;
        r.title_color = m.m8;
        r.text_color = m.m9;
        if (packet.kind == ipc::ipc_inapp_message_pkt_t::kind_plain)
            r.extra_color = m.m10;
    }
    if (packet.kind == ipc::ipc_inapp_message_pkt_t::kind_content ||
        packet.kind == ipc::ipc_inapp_message_pkt_t::kind_with_content) {
        if (packet.flags & ipc::ipc_inapp_message_pkt_t::flag_text_content)
            r.image_name = m.m20;
        else
            r.picture = m.m21;
    }
    r.link = m.m11;
    r.value1 = m.m12;
    r.delay_s = m.m13;
    r.tracking_id = m.m14;
    r.display_flags = m.m15;
    r.report_flags = m.m16;
    r.width = m.m17;
    r.height = m.m18;
    r.parameters = ipc::parse_message_values(m.m19);
    return r;
}

ipc::ipc_inapp_message_pkt_t answer_of_message(const ui::inapp_message_t& message,
                                               uint32_t validity_s) {
    using pkt_t = ipc::ipc_inapp_message_pkt_t;
    ipc::inapp_message_t m;
    m.m1 = message.channel;
    m.m2 = validity_s;
    m.m3 = message.id;
    m.m4 = message.language;
    m.m5 = message.text;
    m.m6 = message.value0;
    m.m7 = message.title;
    m.m8 = message.title_color;
    m.m9 = message.text_color;
    m.m10 = message.extra_color;
    m.m11 = message.link;
    m.m12 = message.value1;
    m.m13 = message.delay_s;
    m.m14 = message.tracking_id;
    m.m15 = message.display_flags;
    m.m16 = message.report_flags;
    m.m17 = message.width;
    m.m18 = message.height;
    m.m19 = ui::parameters_text(message.parameters);
    uint64_t flags = pkt_t::flag_m15 | pkt_t::flag_m16 | pkt_t::flag_m19;
    if (message.picture.size() == 0 && !message.image_name.empty()) {
        flags |= pkt_t::flag_text_content;
        m.m20 = message.image_name;
    } else {
        m.m21 = message.picture;
    }
    return pkt_t(result_t::make_vexnet(vexnet_code_success), flags, uint8_t(message.kind), m);
}

message_store_t::message_store_t(base::thread_pool_t& pool, base::config_store_t& config,
                                 account_manager_t& account, const options_t& options)
    : base::startable_t(pool),
      logger_("message_store"),
      config_(config),
      account_(account),
      options_(options),
      timer_(std::make_unique<base::timer_t>()) {
    expiry_handler_ = std::make_unique<base::pooled_handler_t>(
        pool, *timer_, [this](uint32_t*) { sweep_expired(true); });
    // Each reaction checks that the store runs and only posts: the writer
    // may hold a lock of the store (a save writes these keys itself).
    channels_states_value_ =
        std::make_unique<base::config_entry_t>(config_, 7, key_channel_states, [this] {
            if (is_started())
                post_work("channel states changed", [this] {
                    const channel_states_t states =
                        read_channel_states(config_text(config_, key_channel_states), logger_);
                    for (const auto& [channel, state] : states)
                        set_channel_state(channel, state);
                });
        });
    data_value_ = std::make_unique<base::config_entry_t>(config_, 7, key_message_data, [this] {
        if (is_started())
            post_work("saved messages changed", [this] {
                base::mutex_guard_t guard(message_lock_);
                if (config_text(config_, key_message_data).empty()) {
                    logger_.info("saved messages were cleared: starting afresh");
                    reset(true);
                }
            });
    });
    lang_value_ = std::make_unique<base::config_entry_t>(config_, 7, key_language, [this] {
        if (is_started())
            post_work("language changed",
                      [this] { set_language(config_text(config_, key_language)); });
    });
    vexnet_id_watch_ = std::make_unique<base::config_watch_t>(config_, 0, key_vexnet_id, [this] {
        if (is_started())
            post_work("client ID changed", [this] { reset(true); });
    });
}

message_store_t::~message_store_t() {
    // The bindings go first: no change may reach a half-destroyed store.
    vexnet_id_watch_.reset();
    lang_value_.reset();
    data_value_.reset();
    channels_states_value_.reset();
    unsubscribe_channel();
}

uint64_t message_store_t::now_us() const {
    return options_.clock ? uint64_t(options_.clock->now_us()) : base::now_us();
}

void message_store_t::post_work(const char* what, const base::closure_t& job) {
    logger_.debug("%s", what);
    if (!is_attached())
        return;
    const bool posted = pool().ctrl_executor().post(
        [this, job] {
            if (is_attached())
                job();
        },
        this);
    if (!posted)
        logger_.debug("%s: dropped, the control thread does not run", what);
}

void message_store_t::set_service_channel(prot::packet_source_t& source,
                                          prot::packet_sink_t& sink) {
    unsubscribe_channel();
    using base::prot::member_packet_handler_t;
    using self_t = message_store_t;
    std::vector<std::unique_ptr<base::prot::packet_handler_t>> handlers;
    handlers.push_back(
        std::make_unique<member_packet_handler_t<self_t, ipc::ipc_inapp_message_pkt_t>>(
            this, &self_t::on_message_packet));
    handlers.push_back(
        std::make_unique<member_packet_handler_t<self_t, ipc::svc_message_state_pkt_t>>(
            this, &self_t::on_channel_changed_packet));
    {
        base::spinlock_guard_t guard(channel_lock_);
        source_ = &source;
        sink_ = &sink;
    }
    for (const auto& h : handlers)
        source.subscribe(*h);
    handlers_ = std::move(handlers);
}

void message_store_t::unsubscribe_channel() {
    prot::packet_source_t* source = nullptr;
    {
        base::spinlock_guard_t guard(channel_lock_);
        source = std::exchange(source_, nullptr);
        sink_ = nullptr;
    }
    if (!source)
        return;
    for (const auto& h : handlers_)
        source->unsubscribe(*h);
    handlers_.clear();
}

void message_store_t::set_language(const base::string_t& language) {
    {
        base::mutex_guard_t guard(settings_lock_);
        if (language == language_)
            return;
        language_ = language;
    }
    if (is_started()) {
        logger_.info("language is now \"%s\": asking for every message again", language.c_str());
        reset(true);
    }
}

void message_store_t::set_dpi(uint16_t dpi) {
    base::mutex_guard_t guard(settings_lock_);
    dpi_ = dpi;
}

base::shared_buffer_t message_store_t::account_token() {
    if (account_info_cache_client_t* client = account_.account_info_cache())
        return client->get_token();
    return base::shared_buffer_t::empty_buffer();
}

bool message_store_t::send_request(uint32_t channel, const base::string_t& held_id,
                                   const base::shared_buffer_t& token) {
    ipc::svc_message_pkt_t packet;
    {
        base::mutex_guard_t guard(settings_lock_);
        packet.title = language_;
        packet.kind = dpi_;
    }
    packet.body = held_id;
    packet.value = channel;
    packet.id = 0;
    packet.image = token;
    base::spinlock_guard_t guard(channel_lock_);
    if (!sink_)
        return false;
    sink_->send(packet, message_post_class, -1);
    return true;
}

void message_store_t::on_start() {
    account_.add_observer(this);
    account_.add_pair_observer(this);
    cache_observer_id_ = account_.add_cache_observer(this);
    load_messages();
    load_channel_states();
    expiry_handler_->start();
    sweep_expired(false);
    attached_.store(1, std::memory_order_release);
}

void message_store_t::on_stop() {
    attached_.store(0, std::memory_order_release);
    pool().ctrl_executor().cancel(this);
    account_.remove_pair_observer(this);
    account_.remove_observer(this);
    account_.remove_cache_observer(cache_observer_id_);
    unsubscribe_channel();
    timer_->cancel();
    armed_delay_us_ = 0;
    expiry_handler_->stop();
    save_messages();
}

uint32_t message_store_t::channel_state(uint32_t channel) const {
    base::mutex_guard_t guard(state_lock_);
    const auto it = channel_states_.find(channel);
    return it == channel_states_.end() ? state_open : it->second;
}

void message_store_t::set_channel_state(uint32_t channel, uint32_t state) {
    {
        base::mutex_guard_t guard(state_lock_);
        const auto it = channel_states_.find(channel);
        if (it == channel_states_.end() ? state == state_open : it->second == state)
            return;
        channel_states_[channel] = state;
    }
    if (state == state_open || state == state_closed) {
        request_channel(channel);
    } else if (state == state_disabled) {
        drop_channel_observers(channel);
        base::mutex_guard_t guard(message_lock_);
        messages_.erase(channel);
    }
}

void message_store_t::close_channel(uint32_t channel) {
    {
        base::mutex_guard_t guard(state_lock_);
        channel_states_[channel] = state_closed;
    }
    save_channel_states();
}

void message_store_t::request_channel(uint32_t channel) {
    if (!is_started())
        return;
    const uint32_t state = channel_state(channel);
    if (state == state_disabled)
        return;
    ui::inapp_message_t message;
    bool held = false;
    {
        base::mutex_guard_t guard(message_lock_);
        const auto it = messages_.find(channel);
        if (it != messages_.end()) {
            message = it->second;
            held = true;
        }
    }
    if (held && !message.is_expired(now_us())) {
        if (state == state_open)
            (void)deliver(message);
        return;
    }
    (void)send_request(channel, held ? message.id : base::string_t(), account_token());
}

void message_store_t::on_channel_changed_packet(ipc::svc_message_state_pkt_t& packet) {
    (void)send_request(packet.value, base::string_t(), account_token());
}

void message_store_t::on_message_packet(ipc::ipc_inapp_message_pkt_t& packet) {
    const uint32_t channel = packet.message.m1;
    const uint32_t validity_s = packet.message.m2;
    const uint32_t state = channel_state(channel);
    const result_t result = packet.result;
    const bool success = result.succeeded();
    const bool not_modified = !success && result.category() == result_category_vexnet &&
                              result.code() == vexnet_code_not_modified;
    if (!success && !not_modified) {
        if (result.category() == result_category_vexnet && result.code() == vexnet_code_not_found) {
            ui::inapp_message_t empty;
            empty.channel = channel;
            empty.expiry = now_us() + clamped_validity_us(validity_s);
            {
                base::mutex_guard_t guard(message_lock_);
                messages_[channel] = empty;
            }
            report_not_found(channel);
            sweep_expired(true);
        } else {
            logger_.info("no message for channel %u: %s", channel, result.to_name().c_str());
        }
        save_messages();
        save_channel_states();
        return;
    }
    if (state == state_disabled)
        return;
    ui::inapp_message_t record;
    if (not_modified) {
        base::mutex_guard_t guard(message_lock_);
        const auto it = messages_.find(channel);
        if (it == messages_.end()) {
            logger_.warning("channel %u: \"not modified\" for a message the store lacks", channel);
            return;
        }
        record = it->second;
        record.fresh = false;
    } else {
        record = message_of_answer(packet);
        record.fresh = true;
    }
    record.expiry = now_us() + clamped_validity_us(validity_s);
    bool notify_ui = true;
    if (state == state_closed) {
        if (not_modified) {
            notify_ui = false;
        } else {
            // A new message re-opens a channel the user closed.
            base::mutex_guard_t guard(state_lock_);
            channel_states_[channel] = state_open;
        }
    }
    {
        base::mutex_guard_t guard(message_lock_);
        messages_[channel] = record;
    }
    if (notify_ui) {
        const bool picture_kind = record.kind == ui::inapp_message_t::kind_picture ||
                                  record.kind == ui::inapp_message_t::kind_picture_text;
        if (record.image_name.empty() || !picture_kind)
            (void)deliver(record);
        else
            start_picture_download(record);
    }
    sweep_expired(true);
    save_messages();
    save_channel_states();
}

void message_store_t::forget_pending_downloads(uint32_t channel) {
    base::mutex_guard_t guard(pending_lock_);
    for (auto it = pending_downloads_.begin(); it != pending_downloads_.end();)
        it = it->second == channel ? pending_downloads_.erase(it) : std::next(it);
}

void message_store_t::start_picture_download(const ui::inapp_message_t& message) {
    forget_pending_downloads(message.channel);
    base::string_t folder;
    try {
        folder = message_thumbnail_folder(options_.data_folder, message.channel);
    } catch (const base::exception_t& e) {
        // No place for the picture (a read-only or full home): the message
        // stays undelivered, as one whose picture never came.
        logger_.warning("the picture of channel %u has nowhere to go: %s", message.channel,
                        e.message().c_str());
        return;
    }
    account_.send_pair_query(message.image_name, folder);
    // The folder keys the download too: two channels may use one name.
    base::mutex_guard_t guard(pending_lock_);
    pending_downloads_.emplace(folder + message.image_name, message.channel);
}

void message_store_t::on_download_answer(const base::string_t& name, const base::string_t& folder,
                                         uint8_t status, uint32_t) {
    uint32_t channel = 0;
    {
        base::mutex_guard_t guard(pending_lock_);
        const auto it = pending_downloads_.find(folder + name);
        if (it == pending_downloads_.end())
            return;
        // 0 and 2: still on its way.
        if (status == download_queued || status == download_running)
            return;
        channel = it->second;
        pending_downloads_.erase(it);
    }
    if (status != download_done) {
        logger_.info("the picture of channel %u did not come (status %u)", channel, status);
        return;
    }
    logger_.info("the picture of channel %u is here", channel);
    ui::inapp_message_t copy;
    {
        base::mutex_guard_t guard(message_lock_);
        const auto it = messages_.find(channel);
        if (it == messages_.end())
            return;
        try {
            it->second.picture = read_picture_file(folder + "/" + name);
        } catch (const base::exception_t& e) {
            logger_.warning("the picture of channel %u: %s", channel, e.message().c_str());
            return;
        }
        copy = it->second;
    }
    (void)deliver(copy);
}

void message_store_t::on_pair_answer(const base::string_t& first, const base::string_t& second,
                                     uint8_t flag, uint32_t number) {
    on_download_answer(first, second, flag, number);
}

void message_store_t::sweep_expired(bool with_requests) {
    const uint64_t now = now_us();
    const base::shared_buffer_t token = account_token();
    uint64_t next = marked_expired;
    {
        base::mutex_guard_t guard(message_lock_);
        for (auto& [channel, message] : messages_) {
            if (message.expiry == marked_expired)
                continue;
            if (message.expiry <= now) {
                if (with_requests && channel_state(channel) != state_disabled)
                    (void)send_request(channel, message.id, token);
                message.expiry = marked_expired;
            } else if (message.expiry < next) {
                next = message.expiry;
            }
        }
    }
    if (next == marked_expired || next <= now) {
        timer_->cancel();
        armed_delay_us_ = 0;
        return;
    }
    const uint64_t delay = std::clamp(next - now, min_sweep_delay_us, max_sweep_delay_us);
    armed_delay_us_ = delay;
    if (!options_.manual_sweep)
        timer_->arm(delay);
}

void message_store_t::reset(bool with_requests) {
    message_table_t dropped;
    {
        base::mutex_guard_t guard(message_lock_);
        dropped.swap(messages_);
    }
    timer_->cancel();
    armed_delay_us_ = 0;
    if (!options_.data_folder.empty())
        base::remove_tree(options_.data_folder + "/msg_thumbnails");
    const base::shared_buffer_t token = account_token();
    for (const auto& [channel, message] : dropped) {
        drop_channel_observers(channel);
        if (with_requests && channel_state(channel) != state_disabled)
            (void)send_request(channel, base::string_t(), token);
    }
}

template <typename F>
void message_store_t::notify(uint32_t channel, F&& call) {
    base::mutex_guard_t guard(observer_lock_);
    std::vector<channel_observer_t*> list;
    const auto it = channel_observers_.find(channel);
    if (it != channel_observers_.end()) {
        list = std::move(it->second);
        channel_observers_.erase(it);
    }
    for (channel_observer_t* o : global_observers_)
        if (std::find(list.begin(), list.end(), o) == list.end())
            list.push_back(o);
    for (channel_observer_t* o : list)
        call(*o);
}

bool message_store_t::deliver(const ui::inapp_message_t& message) {
    const bool shown = message.is_complete() && message.is_for_audience();
    notify(message.channel, [&](channel_observer_t& o) {
        if (shown)
            o.on_message(message);
        else
            o.on_message_unavailable(message.channel);
    });
    return shown;
}

void message_store_t::drop_channel_observers(uint32_t channel) {
    notify(channel, [&](channel_observer_t& o) { o.on_channel_disabled(channel); });
}

void message_store_t::report_not_found(uint32_t channel) {
    notify(channel, [&](channel_observer_t& o) { o.on_message_not_found(channel); });
}

void message_store_t::add_observer(channel_observer_t* observer) {
    base::mutex_guard_t guard(observer_lock_);
    if (std::find(global_observers_.begin(), global_observers_.end(), observer) ==
        global_observers_.end())
        global_observers_.push_back(observer);
}

void message_store_t::observe_channel(uint32_t channel, channel_observer_t* observer) {
    {
        base::mutex_guard_t guard(observer_lock_);
        auto& list = channel_observers_[channel];
        if (std::find(list.begin(), list.end(), observer) == list.end())
            list.push_back(observer);
    }
    request_channel(channel);
}

void message_store_t::remove_observer(channel_observer_t* observer) {
    base::mutex_guard_t guard(observer_lock_);
    const auto first = std::find(global_observers_.begin(), global_observers_.end(), observer);
    if (first != global_observers_.end())
        global_observers_.erase(first);
    for (auto& [channel, list] : channel_observers_) {
        const auto it = std::find(list.begin(), list.end(), observer);
        if (it != list.end())
            list.erase(it);
    }
}

bool message_store_t::is_ready(uint32_t channel) const {
    ui::inapp_message_t unused;
    return find_message(channel, unused);
}

bool message_store_t::find_message(uint32_t channel, ui::inapp_message_t& out) const {
    if (channel_state(channel) != state_open)
        return false;
    base::mutex_guard_t guard(message_lock_);
    const auto it = messages_.find(channel);
    if (it == messages_.end())
        return false;
    const ui::inapp_message_t& m = it->second;
    if (m.is_expired(now_us()) || !m.is_for_audience() || !m.is_complete())
        return false;
    out = m;
    return true;
}

bool message_store_t::held_message(uint32_t channel, ui::inapp_message_t& out) const {
    base::mutex_guard_t guard(message_lock_);
    const auto it = messages_.find(channel);
    if (it == messages_.end())
        return false;
    out = it->second;
    return true;
}

void message_store_t::report_event(uint8_t event, const ui::inapp_message_t& message) {
    const uint64_t bit = event <= event_declined ? uint64_t(1) << event : 0;
    if ((message.report_flags & bit) == 0)
        return;
    logger_.debug("event %u of message %s (tracking %s, language %s)", event, message.id.c_str(),
                  message.tracking_id.c_str(), message.language.c_str());
    ipc::svc_message_event_pkt_t packet;
    packet.kind = event;
    packet.value = message.channel;
    packet.text_a = message.id;
    packet.text_b = message.language;
    packet.text_c = message.tracking_id;
    base::spinlock_guard_t guard(channel_lock_);
    if (sink_)
        sink_->send(packet, message_post_class, -1);
}

void message_store_t::save_messages() {
    base::mutex_guard_t guard(message_lock_);
    base::string_t language;
    {
        base::mutex_guard_t settings(settings_lock_);
        language = language_;
    }
    const base::string_t& text =
        save_messages_text(messages_, language, options_.data_folder, logger_, saved_);
    // Straight into the user layer: the binding would copy the text twice
    // more to keep a cache nobody reads.
    (void)config_.set_text(7, data_key_, text);
}

void message_store_t::load_messages() {
    const base::string_t text = config_text(config_, key_message_data);
    base::string_t language;
    {
        base::mutex_guard_t settings(settings_lock_);
        language = language_;
    }
    message_table_t loaded;
    switch (load_messages_text(text, language, options_.data_folder, loaded, logger_)) {
    case load_outcome_t::nothing: return;
    case load_outcome_t::reset: reset(false); return;
    case load_outcome_t::loaded: break;
    }
    base::mutex_guard_t guard(message_lock_);
    messages_.swap(loaded);
}

void message_store_t::save_channel_states() {
    base::string_t text;
    {
        base::mutex_guard_t guard(state_lock_);
        text = channel_states_text(channel_states_);
    }
    channels_states_value_->set(text);
}

void message_store_t::load_channel_states() {
    channel_states_t states =
        read_channel_states(config_text(config_, key_channel_states), logger_);
    base::mutex_guard_t guard(state_lock_);
    channel_states_.swap(states);
}

void message_store_t::on_account_changed() {
    if (is_started())
        post_work("account changed", [this] { reset(true); });
}

void message_store_t::on_login(result_t result, const base::string_t&) {
    if (result.category() == result_category_vexnet && result.code() == vexnet_code_success)
        post_work("signed in", [this] { reset(true); });
}

void message_store_t::on_logout(result_t, const base::string_t&) {
    post_work("signed out", [this] { reset(true); });
}

}  // namespace account
