#include "telemetry/telemetry_service.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/config/config_binding.h"
#include "base/errors/exception.h"
#include "base/prot/data_writer.h"
#include "base/time/clock.h"
#include "ipc/message_packets.h"
#include "telemetry/packet_filter.h"
#include "telemetry/telemetry_client.h"
#include "telemetry/telemetry_packets.h"
#include "vexnet/relay_conn.h"

namespace telemetry {

namespace {

constexpr int32_t service_layer = 8;
// Room kept in the batch beyond an event's name and parameters.
constexpr uint32_t event_overhead = 74;
constexpr uint64_t ack_wait_us = 6'000'000;
constexpr uint64_t consent_resend_us = 1'000'000;
constexpr size_t consents_per_packet = 100;

std::atomic<uint32_t> logoffs{0};

// Fields of a consent text, empty ones not counted.
size_t field_count(const std::string& text) {
    size_t n = 0;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(',', start);
        const size_t end = at == std::string::npos ? text.size() : at;
        if (end > start)
            ++n;
        if (at == std::string::npos)
            return n;
        start = at + 1;
    }
}

base::telemetry_params_t sending_param(bool enabled) {
    return base::telemetry_params_t("server_enabled_sending", enabled ? "true" : "false");
}

}  // namespace

telemetry_service_t::telemetry_service_t()
    : logger_("telemetry"), batch_(batch_limit), now_([] { return base::now_us(); }) {}

telemetry_service_t::~telemetry_service_t() = default;

uint32_t telemetry_service_t::logoff_count() { return logoffs.load(); }

void telemetry_service_t::start(vexnet::relay_conn_t* relay, base::config_store_t* store) {
    request_sender_t sender;
    if (relay) {
        relay->add_packet_filter(std::make_unique<telemetry_packet_filter_t>());
        base::ref_ptr_t<vexnet::relay_conn_t> held(relay);
        sender = [held](const base::ref_ptr_t<telemetry_request_pkt_t>& request) {
            (void)held->request_async(prot::packet_ref_t(request.get()));
        };
    }
    start_with(std::move(sender), store);
}

void telemetry_service_t::start_with(request_sender_t sender, base::config_store_t* store) {
    sender_ = std::move(sender);
    state_ = 1;
    rules_.reset();
    store_ = store;
    // A store without the telemetry settings (a test's bare store) has no
    // telemetry at all.
    base::string_t present;
    for (const char* key :
         {"qx.features.telemetry", "qx.vexnet.id", "qx.telemetry.last_cid",
          "qx.telemetry.unacked_consents", "qx.telemetry.active_consents", "qx.telemetry.mode"})
        if (!store ||
            !store->get_from(base::config_store_t::all_layers, key, present, nullptr, nullptr)) {
            logger_.info("telemetry off: no setting %s", key);
            return;
        }
    telemetry_flag_ = std::make_unique<base::config_binding_t>(
        *store, service_layer, "qx.features.telemetry", [this] { reevaluate(false); });
    client_id_ = std::make_unique<base::config_binding_t>(*store, service_layer, "qx.vexnet.id");
    last_cid_ =
        std::make_unique<base::config_binding_t>(*store, service_layer, "qx.telemetry.last_cid");
    consents_ = std::make_unique<telemetry_consent_store_t>();
    try {
        consents_->open(*store);
    } catch (const base::exception_t& e) {
        // What loaded before the bad record stays; the rest is lost.
        logger_.error("stored consents unreadable: %s", e.message().c_str());
    }
    const uint32_t last = *last_cid_->load_u32();
    const uint32_t id = client_id();
    if (last == id)
        return;
    if (last != 0)
        queue_event(make_event(category_cid_reset, "CID reset", base::telemetry_params_t()), 0);
    logger_.info("client ID %u (was %u): consents start over", id, last);
    last_cid_->set_u32(id);
    consents_->clear_all();
}

bool telemetry_service_t::telemetry_on() const {
    return telemetry_flag_ && telemetry_t::switch_on(telemetry_flag_->load_string());
}

uint32_t telemetry_service_t::client_id() const { return client_id_ ? *client_id_->load_u32() : 0; }

base::ref_ptr_t<telemetry_event_t> telemetry_service_t::make_event(
    uint16_t category, const base::string_t& name, const base::telemetry_params_t& parameters) {
    base::ref_ptr_t<telemetry_event_t> e(new telemetry_event_t());
    e->time_us = now();
    e->seq = uint16_t(sequence_.fetch_add(1) + 1);
    e->cid = client_id();
    e->category = category_of(category);
    e->subcategory = subcategory_of(category);
    e->name = name;
    e->params = parameters.to_json();
    return e;
}

void telemetry_service_t::on_event_msg(const ipc::ipc_telemetry_event_pkt_t& packet) {
    if (packet.event)
        handle_event(packet.event, packet.origin);
}

void telemetry_service_t::log_event(uint16_t category, const base::string_t& name,
                                    const base::telemetry_params_t& parameters) {
    handle_event(make_event(category, name, parameters), own_mask);
}

void telemetry_service_t::handle_event(const base::ref_ptr_t<telemetry_event_t>& event,
                                       uint32_t consent_mask) {
    if (!consents_ || !telemetry_on())
        return;
    if (state_ == 1 && consents_->has_active())
        begin();
    if (handle_action(*event))
        return;
    // Nothing leaves, not even the hello, while nobody consents.
    if (!consents_->has_active())
        return;
    // A GUI process's event carries its own user's consent: without it the
    // event is not sent, whoever else consents. The service's own events
    // have no process tag.
    if (event->process_tag != 0 && consent_mask == 0)
        return;
    if (state_ == 2) {
        queue_event(event, consent_mask);
        return;
    }
    if (state_ != 3)
        return;
    const uint16_t pair = uint16_t(event->category | (event->subcategory << 8));
    if (!rules_.passes(pair, consent_mask))
        return;
    const uint64_t size = uint64_t(event->name.length()) + event->params.length();
    if (size + event_overhead > batch_limit) {
        logger_.warning("event \"%s\" of %llu bytes is larger than a batch: dropped",
                        event->name.c_str(), (unsigned long long)size);
        return;
    }
    if (batch_.readable() + size + event_overhead > batch_limit) {
        if (batch_sent_us_ != 0) {
            queue_event(event, consent_mask);
            return;
        }
        logger_.debug("batch full: sent");
        flush_batch();
    }
    event->cid = client_id();
    base::prot::data_writer_be_t writer(batch_);
    event->write(writer);
}

void telemetry_service_t::begin() {
    send_hello();
    send_unacked_consents();
    log_event(category_login, "login", base::telemetry_params_t());
}

void telemetry_service_t::queue_event(const base::ref_ptr_t<telemetry_event_t>& event,
                                      uint32_t mask) {
    if (pending_.size() >= pending_limit)
        pending_.pop_front();
    pending_.push_back({event, mask});
}

void telemetry_service_t::drain_queue() {
    std::deque<pending_t> taken;
    taken.swap(pending_);
    for (const pending_t& p : taken)
        handle_event(p.event, p.mask);
}

bool telemetry_service_t::handle_action(const telemetry_event_t& event) {
    if (event.category != 255)
        return false;
    const std::string name = event.name.c_str();
    if (name == "consent_update") {
        take_consent_update(event);
        return true;
    }
    if (name == "consent_clear") {
        consents_->clear();
        return true;
    }
    if (name == "do_tel_check") {
        if (!consents_->has_active())
            return true;
        if (state_ == 2 && pending_.size() == pending_limit)
            send_hello();
        else if (state_ == 3 && batch_sent_us_ != 0 && now() > batch_sent_us_ + ack_wait_us)
            send_now(category_control, "ack_pls", base::telemetry_params_t());
        return true;
    }
    return false;
}

void telemetry_service_t::take_consent_update(const telemetry_event_t& event) {
    telemetry_consent_t record;
    bool parsed = false;
    base::telemetry_params_t params;
    if (!params.from_json(event.params)) {
        logger_.error("consent of user %u: parameters unreadable", event.user_tag);
    } else {
        auto it = params.items().find("consent");
        const std::string text = it == params.items().end() ? std::string() : it->second;
        if (text.empty()) {
            logger_.error("consent of user %u: no consent record", event.user_tag);
        } else if (field_count(text) < 4) {
            logger_.error("consent of user %u: record \"%s\" incomplete", event.user_tag,
                          text.c_str());
        } else {
            // Another process's text: a bad number drops the event instead
            // of failing the caller.
            try {
                record = telemetry_consent_t::parse(text.c_str());
                parsed = true;
            } catch (const base::strconv_exception_t& e) {
                logger_.error("consent of user %u: %s", event.user_tag, e.message().c_str());
                return;
            }
        }
    }
    record.client_id = client_id();
    record.user_tag = event.user_tag;
    if (!parsed) {
        record.consent = 0;
        record.time_us = event.time_us;
    }
    const auto& active = consents_->active();
    auto held = active.find(record.user_tag);
    const uint32_t current = held == active.end() ? 0 : held->second.consent;
    if (record.consent == current)
        return;
    const bool had = consents_->has_active();
    consents_->update(record);
    if (consents_->has_active() != had)
        reevaluate(had);
    send_unacked_consents();
}

void telemetry_service_t::reevaluate(bool consent_went) {
    if (!consents_ || !telemetry_on())
        return;
    if (consents_->has_active()) {
        logger_.debug("a consent is active: hello");
        if (state_ == 1)
            begin();
        else
            send_hello();
        return;
    }
    if (!consent_went)
        return;
    logger_.debug("the last consent is gone");
    batch_.reset();
    // The one packet that leaves without a consent: the server learns that
    // nothing more will come.
    base::prot::byte_buffer_t alone;
    base::prot::data_writer_be_t writer(alone);
    make_event(category_control, "telemetry_disabled", sending_param(server_enabled_sending_))
        ->write(writer);
    base::shared_buffer_t bytes =
        base::shared_buffer_t::from_bytes(alone.read_pointer(), alone.readable());
    send(new telemetry_request_pkt_t(bytes));
}

void telemetry_service_t::send(telemetry_request_pkt_t* request) {
    base::ref_ptr_t<telemetry_request_pkt_t> held(request);
    if (sender_)
        sender_(held);
}

void telemetry_service_t::send_hello() {
    if (!telemetry_on())
        return;
    send(new telemetry_request_pkt_t(
        telemetry_hello_t::make(store_, consents_->max_consent(), base::string_t(), payload_)));
    state_ = 2;
}

void telemetry_service_t::flush_batch() {
    if (!telemetry_on() || state_ != 3 || batch_.readable() == 0)
        return;
    batch_sent_us_ = now();
    send(new telemetry_request_pkt_t(
        base::shared_buffer_t::from_bytes(batch_.read_pointer(), batch_.readable())));
    batch_.reset();
}

void telemetry_service_t::send_unacked_consents() {
    if (!telemetry_on() || !consents_)
        return;
    const uint64_t t = now();
    if (t < consents_sent_us_ + consent_resend_us)
        return;
    const std::vector<telemetry_consent_t>& all = consents_->unacked();
    if (all.empty())
        return;
    const size_t n = std::min(all.size(), consents_per_packet);
    logger_.debug("%zu unacknowledged consents sent", n);
    send(new telemetry_request_pkt_t(
        std::vector<telemetry_consent_t>(all.begin(), all.begin() + ptrdiff_t(n))));
    consents_sent_us_ = t;
}

void telemetry_service_t::send_now(uint16_t category, const base::string_t& name,
                                   const base::telemetry_params_t& parameters) {
    if (!consents_ || !telemetry_on() || !consents_->has_active())
        return;
    base::prot::byte_buffer_t alone;
    base::prot::data_writer_be_t writer(alone);
    make_event(category, name, parameters)->write(writer);
    send(new telemetry_request_pkt_t(
        base::shared_buffer_t::from_bytes(alone.read_pointer(), alone.readable())));
}

void telemetry_service_t::on_response(const telemetry_response_pkt_t& response) {
    switch (response.kind) {
    case telemetry_response_pkt_t::kind_settings: apply_settings(response); break;
    case telemetry_response_pkt_t::kind_batch_acknowledged:
        logger_.debug("telemetry batch %u acknowledged", response.acknowledged_batch);
        batch_sent_us_ = 0;
        drain_queue();
        break;
    case telemetry_response_pkt_t::kind_consents_acknowledged:
        logger_.debug("telemetry consents acknowledged: %zu records", response.consents.size());
        for (const telemetry_consent_t& c : response.consents) {
            logger_.debug("consent acknowledged: %s", c.to_text().c_str());
            if (consents_)
                (void)consents_->ack(c);
        }
        consents_sent_us_ = 0;
        break;
    default: logger_.debug("telemetry answer of kind %u ignored", response.kind); break;
    }
}

void telemetry_service_t::apply_settings(const telemetry_response_pkt_t& response) {
    server_enabled_sending_ = !response.rules.empty();
    logger_.debug("telemetry settings: %zu rules, sending %s", response.rules.size(),
                  server_enabled_sending_ ? "enabled" : "disabled");
    rules_.apply(response.rules);
    state_ = 3;
    batch_sent_us_ = 0;
    drain_queue();
}

void telemetry_service_t::logoff() {
    logoffs.fetch_add(1);
    logger_.info("telemetry event logoff (server_enabled_sending %s)",
                 server_enabled_sending_ ? "true" : "false");
    log_event(category_logoff, "logoff", sending_param(server_enabled_sending_));
    flush_batch();
}

}  // namespace telemetry
