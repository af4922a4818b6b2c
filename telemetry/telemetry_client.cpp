#include "telemetry/telemetry_client.h"

#include <random>

#include "base/config/config_binding.h"
#include "base/crypto/digest.h"
#include "base/errors/exception.h"
#include "base/time/clock.h"
#include "ipc/message_packets.h"
#include "prot/packet_sink.h"

namespace telemetry {

namespace {

constexpr const char* consent_key = "qx.telemetry.consent";
constexpr const char* switch_key = "qx.features.telemetry";
constexpr int32_t user_layer = 7;

}  // namespace

telemetry_t::telemetry_t() : logger_("telemetry") {
    // A tag per process so that the server can tell two processes of one
    // user apart; 1 to 65535.
    std::minstd_rand draw(uint32_t(base::now_us()) ^ std::random_device()());
    process_tag_ = uint16_t(1 + draw() % 65535);
}

telemetry_t::~telemetry_t() { detach(); }

uint16_t telemetry_t::user_tag_of(const base::string_t& name) {
    base::hash_t sha(base::hash_sha256);
    sha.update(name.c_str(), name.length());
    const base::shared_buffer_t digest = sha.finish();
    const uint8_t* d = digest.data();
    return uint16_t(d[0] | (d[1] << 8));
}

bool telemetry_t::switch_on(const base::string_t& text) {
    if (text.equals("true") || text.equals("t"))
        return true;
    uint32_t number = 0;
    return base::string_to_u32(text, number) && number == 1;
}

uint64_t telemetry_t::now_us() const { return base::now_us(); }

void telemetry_t::read_switch(base::config_store_t& store) {
    base::string_t text;
    enabled_ =
        store.get_from(base::config_store_t::all_layers, switch_key, text, nullptr, nullptr) &&
        switch_on(text);
}

std::unique_ptr<base::config_binding_t> telemetry_t::bind(base::config_store_t& store,
                                                          bool follow) {
    std::lock_guard<std::recursive_mutex> hold(consent_lock_);
    base::config_binding_t::change_callback_t on_change;
    if (follow)
        on_change = [this] { on_consent_changed(); };
    std::unique_ptr<base::config_binding_t> old = std::move(consent_binding_);
    consent_binding_ =
        std::make_unique<base::config_binding_t>(store, user_layer, consent_key, on_change);
    consent_record_ = telemetry_consent_t::parse(consent_binding_->load_string());
    consent_value_ = consent_record_.consent;
    return old;
}

void telemetry_t::attach_user(prot::packet_sink_t* channel, const base::string_t& name,
                              base::config_store_t* store) {
    user_tag_ = user_tag_of(name);
    attach(channel, store);
}

void telemetry_t::attach(prot::packet_sink_t* channel, base::config_store_t* store) {
    if (!store)
        return;
    read_switch(*store);
    if (!enabled_)
        return;
    telemetry_consent_t report;
    // Dropped once the lock is free: dropping a binding waits for a change
    // call in progress on another thread, which waits for the lock.
    std::unique_ptr<base::config_binding_t> old;
    {
        std::lock_guard<std::recursive_mutex> hold(consent_lock_);
        old = bind(*store, true);
        channel_ = channel;
        if (user_tag_ != 0 && user_tag_ != consent_record_.user_tag) {
            // The record was written for another user (a copied home
            // folder, a renamed account): it is this user's from now on.
            log_event(category_feature, "user config moved", base::string_t());
            telemetry_consent_t moved = consent_record_;
            moved.user_tag = user_tag_;
            consent_binding_->set(moved.to_text());
        }
        report = consent_record_;
    }
    send_consent_update(report);
}

void telemetry_t::detach() {
    std::unique_ptr<base::config_binding_t> old;
    {
        std::lock_guard<std::recursive_mutex> hold(consent_lock_);
        old = std::move(consent_binding_);
    }
    // Dropped without the lock: see attach.
}

void telemetry_t::on_consent_changed() {
    std::lock_guard<std::recursive_mutex> hold(consent_lock_);
    if (!consent_binding_)
        return;
    // Another process may have written anything there: a bad text leaves
    // the record as it was instead of failing whoever changed the key.
    try {
        const telemetry_consent_t fresh =
            telemetry_consent_t::parse(consent_binding_->load_string());
        consent_record_ = fresh;
        consent_value_ = fresh.consent;
    } catch (const base::exception_t& e) {
        logger_.error("%s: %s", consent_key, e.message().c_str());
    }
}

uint32_t telemetry_t::consent() const { return enabled_ ? consent_value_.load() : 0; }

uint32_t telemetry_t::set_consent(uint32_t value) {
    telemetry_consent_t record;
    uint32_t previous = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(consent_lock_);
        if (!enabled_ || !consent_binding_)
            return 0;
        previous = consent_record_.consent;
        record.user_tag = user_tag_;
        record.time_us = now_us();
        record.consent = value;
        consent_binding_->set(record.to_text());
        // A store that does not call back still holds the new record.
        consent_record_ = record;
        consent_value_ = value;
    }
    send_consent_update(record);
    return previous;
}

void telemetry_t::send_consent_update(const telemetry_consent_t& record) {
    // Only a process that knows its user reports a consent.
    if (!channel_ || user_tag_ == 0)
        return;
    log_event_params(category_control, "consent_update",
                     base::telemetry_params_t("consent", record.to_text()));
}

void telemetry_t::log_event(uint16_t category, const base::string_t& name,
                            const base::string_t& parameters) {
    if (enabled_)
        send(category, name, base::telemetry_params_t::parse(parameters));
}

void telemetry_t::log_event_params(uint16_t category, const base::string_t& name,
                                   const base::telemetry_params_t& parameters) {
    if (enabled_)
        send(category, name, parameters);
}

void telemetry_t::log_started(const base::string_t& name) {
    log_event_params(category_started, name, base::telemetry_params_t());
}

void telemetry_t::log_stopped(const base::string_t& name) {
    log_event_params(category_stopped, name, base::telemetry_params_t());
}

void telemetry_t::send(uint16_t category, const base::string_t& name,
                       const base::telemetry_params_t& parameters) {
    base::ref_ptr_t<telemetry_event_t> event(new telemetry_event_t());
    event->time_us = now_us();
    event->seq = uint16_t(seq_counter_.fetch_add(1) + 1);
    event->user_tag = user_tag_;
    event->process_tag = process_tag_;
    event->category = category_of(category);
    event->subcategory = subcategory_of(category);
    event->name = name;
    event->params = parameters.to_json();
    prot::packet_sink_t* channel = channel_.load();
    if (!channel)
        return;
    const ipc::ipc_telemetry_event_pkt_t packet(event, consent_value_.load());
    channel->send(packet, 0, -1);
}

uint32_t telemetry_t::bind_consent(base::config_store_t* store) {
    if (!store)
        return consent_value_;
    const std::unique_ptr<base::config_binding_t> old = bind(*store, false);
    return consent_value_;
}

uint32_t telemetry_t::set_consent_with(uint32_t value, base::config_store_t* store) {
    if (store) {
        const std::unique_ptr<base::config_binding_t> old = bind(*store, true);
        read_switch(*store);
    }
    return set_consent(value);
}

}  // namespace telemetry
