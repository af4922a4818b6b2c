#include "vexnet/relay_connector.h"

#include <algorithm>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/time/clock.h"
#include "fiber/timer.h"
#include "vexnet/conn_sender.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_handshake.h"

namespace vexnet {

namespace {

// The next frame as a stream-0 packet of type `P`-decodable bytes: its
// type code in `code` and a reader over its body in `body`.
result_t receive_stream0(buffered_stream_t& stream, const deadline_t& deadline, uint8_t& code,
                         base::shared_buffer_t& frame, link_frame_t& parsed) {
    result_t r = stream.receive_frame(deadline, frame);
    if (!r.succeeded())
        return r;
    if (!parse_link_frame(frame.data(), frame.size(), parsed) || parsed.stream_id != 0 ||
        parsed.prefixed || parsed.body_length == 0)
        return result_protocol_error;
    code = parsed.body[0];
    return result_success;
}

template <typename P>
base::ref_ptr_t<P> decode(const link_frame_t& parsed) {
    base::ref_ptr_t<P> p(new P());
    base::prot::data_reader_be_t reader(parsed.body + 1, parsed.body_length - 1);
    try {
        p->deserialise(reader);
    } catch (const base::exception_t&) {
        return {};
    }
    if (reader.failed())
        return {};
    return p;
}

// The own fiber's rounds ended; field 0 the result.
class connector_done_msg_t
    : public fiber::msg_impl_t<connector_done_msg_t, fiber::base_msg_t<result_t>> {
public:
    static constexpr const char* class_name = "connector_done_msg_t";
    connector_done_msg_t(const relay_connector_t* from, result_t r) : msg_impl_t(r), sender(from) {}
    const relay_connector_t* sender;
};

bool skipped(result_t r) {
    return r == result_disabled || r == result_not_supported || r == result_no_proxy_found;
}

const char* method_kind(const conn_method_t& m) {
    if (dynamic_cast<const connect_proxy_method_t*>(&m))
        return "connect";
    if (dynamic_cast<const socks_proxy_method_t*>(&m))
        return "socks";
    return "direct";
}

}  // namespace

relay_connector_t::relay_connector_t(proxy_finder_t& finder, const base::string_t& hello_text,
                                     const base::string_t& peer_text)
    : logger_("relay_connector"), finder_(finder), hello_text_(hello_text), peer_text_(peer_text) {}

relay_connector_t::~relay_connector_t() {
    if (fiber_ && fiber::current())
        stop();
}

void relay_connector_t::set_tls_context(const tls_context_ref_t& context) {
    tls_context_ = context;
}

void relay_connector_t::read_settings(base::config_store_t& store) {
    store_ = &store;
    settings_.read(store);
    finder_.set_min_search_interval(settings_.min_search_interval);
    group_targets_.clear();
}

void relay_connector_t::set_relay_groups(const std::vector<relay_group_t>& groups) {
    std::vector<relay_target_t> targets = targets_from_groups(groups, logger_);
    if (targets.empty()) {
        logger_.warning("Relay groups without a usable host; the relay list stays");
        return;
    }
    group_targets_ = std::move(targets);
}

bool relay_connector_t::set_short_timeouts(bool on) { return backoffs_.set_short(on); }

void relay_connector_t::record_relay() {
    if (!store_ || reached_text_.empty())
        return;
    if (!store_->set_text(state_layer, "qx.vexnet.last_relay", reached_text_))
        logger_.error("Could not store the relay reached");
}

std::vector<relay_target_t> relay_connector_t::round_targets() const {
    if (!group_targets_.empty())
        return group_targets_;
    std::vector<relay_target_t> out;
    parse_relay_targets(settings_.last_relay, out, logger_);
    parse_relay_targets(settings_.boot_addrs, out, logger_);
    return out;
}

void relay_connector_t::set_state(uint32_t kind, result_t result) {
    state_.kind = kind;
    state_.result = result;
    record_.state = kind;
    record_.result = result;
    if (caller_)
        fiber::post(caller_, fiber::msg_ref_t(new state_update_msg_t(this, state_)));
}

result_t relay_connector_t::connect(buffered_stream_ref_t& link, const msg_filter_t& filter) {
    if (!tls_context_)
        logger_.explode("connect without a TLS context");
    fiber::fiber_t* self = fiber::current();
    if (!self)
        logger_.explode("connect outside a fiber");
    stop();
    fiber::msg_stash_t postponed;
    caller_ = self;
    connector_state_t delivered = state_;
    fiber_ = fiber::spawn_child(
        *fiber::current_scheduler(), [this] { run(); }, "relay_connector");
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            stop();
            collect_after_stop(postponed);
            postponed.flush();
            return result_quit;
        }
        if (m->is<state_update_msg_t>() &&
            static_cast<state_update_msg_t*>(m.get())->sender == this) {
            const connector_state_t s = fiber::msg_field0<connector_state_t>(*m);
            // Progress reports repeat the state: the callback hears changes.
            if (!(s == delivered)) {
                delivered = s;
                if (state_callback_)
                    state_callback_(s);
            }
            continue;
        }
        if (m->is<connector_done_msg_t>() &&
            static_cast<connector_done_msg_t*>(m.get())->sender == this) {
            fiber::join(fiber_.get());
            fiber_ = nullptr;
            caller_ = nullptr;
            const result_t r = fiber::msg_field0<result_t>(*m);
            if (link_out_) {
                link_out_->bind_fiber();
                link = std::move(link_out_);
                link_out_ = nullptr;
                connected_at_ms_ = base::monotonic_ms();
            }
            postponed.flush();
            return r;
        }
        const result_t verdict = filter ? filter(m) : result_postpone;
        if (verdict == result_reconnect) {
            stop();
            collect_after_stop(postponed);
            postponed.flush();
            return result_reconnect;
        }
        if (verdict == result_postpone)
            postponed.stash(m);
    }
}

void relay_connector_t::stop() {
    if (!fiber_)
        return;
    stopping_ = true;
    fiber::join(fiber_.get());
    fiber_ = nullptr;
    stopping_ = false;
}

void relay_connector_t::collect_after_stop(fiber::msg_stash_t& postponed) {
    // Whatever the own fiber posted before it ended is in the mailbox
    // behind the rest; the rest keeps its order.
    while (fiber::msg_ref_t m = fiber::poll(fiber::current(), true)) {
        if (m->is<state_update_msg_t>() &&
            static_cast<state_update_msg_t*>(m.get())->sender == this)
            continue;
        if (m->is<connector_done_msg_t>() &&
            static_cast<connector_done_msg_t*>(m.get())->sender == this)
            continue;
        postponed.stash(m);
    }
    if (link_out_) {
        link_out_->bind_fiber();
        link_out_->close();
        link_out_ = nullptr;
    }
    caller_ = nullptr;
}

void relay_connector_t::run() {
    buffered_stream_ref_t link;
    result_t r = result_success;
    if (connected_at_ms_) {
        const uint64_t up = base::monotonic_ms() - connected_at_ms_;
        connected_at_ms_ = 0;
        if (up > backoffs_.second.maximum()) {
            backoffs_.reset();
        } else {
            const uint32_t delay = backoffs_.second.next();
            logger_.info("The last link lasted %llu ms; next attempt in %u ms",
                         static_cast<unsigned long long>(up), delay);
            set_state(connector_state_t::waiting, state_.result);
            r = wait(delay);
        }
    }
    if (r.succeeded())
        r = rounds(link);
    if (link) {
        link->release_fiber();
        link_out_ = link;
    }
    if (caller_)
        fiber::post(caller_, fiber::msg_ref_t(new connector_done_msg_t(this, r)));
}

result_t relay_connector_t::rounds(buffered_stream_ref_t& link) {
    for (;;) {
        const std::vector<relay_target_t> targets = round_targets();
        std::vector<std::unique_ptr<conn_method_t>> methods =
            parse_conn_methods(settings_.conn_methods, logger_);
        if (!first_method_.empty())
            std::stable_partition(methods.begin(), methods.end(), [&](const auto& m) {
                return base::string_t::format("%s:%u", method_kind(*m), unsigned(m->port())) ==
                       first_method_;
            });
        if (settings_.proxy_mode == connector_settings_t::proxy_automatic)
            finder_.search();
        record_.attempts.clear();
        record_.flags = 0;
        set_state(connector_state_t::connecting, state_.result);

        result_t last = targets.empty() || methods.empty() ? result_invalid_state : result_success;
        if (targets.empty())
            logger_.error("No relay address to try");
        bool refused = false;
        for (size_t t = 0; t < targets.size() && !refused; ++t) {
            for (const auto& method : methods) {
                relay_target_t target = targets[t];
                record_.method = method->name();
                record_.target = target.text();
                welcome_ = nullptr;
                refusal_ = nullptr;
                buffered_stream_ref_t attempt;
                const result_t r =
                    method->run(*this, target, attempt, deadline_t::after(attempt_timeout_ms));
                connector_attempt_t entry{record_.method, record_.target,
                                          connector_attempt_t::status_failed, r};
                if (r.succeeded())
                    entry.status = connector_attempt_t::status_succeeded;
                else if (skipped(r))
                    entry.status = connector_attempt_t::status_skipped;
                record_.attempts.push_back(entry);
                if (method->via_proxy() && !skipped(r))
                    record_.flags |= connector_address_record_t::flag_via_proxy;
                if (r.succeeded() && welcome_) {
                    link = attempt;
                    protocol_version_ = method->protocol_version();
                    method_text_ = base::string_t::format("%s:%u", method_kind(*method),
                                                          unsigned(method->port()));
                    server_text_ = base::string_t::format("%s:%u", target.text().c_str(),
                                                          unsigned(method->port()));
                    reached_text_ = server_text_;
                    if (target.text().find(":") >= 0)  // an IPv6 literal
                        reached_text_ = base::string_t::format("[%s]:%u", target.text().c_str(),
                                                               unsigned(method->port()));
                    logger_.info("Relay reached at %s by %s", server_text_.c_str(),
                                 method_text_.c_str());
                    set_state(connector_state_t::connected, result_success);
                    return result_success;
                }
                if (r == result_quit || stopping_)
                    return result_quit;
                if (attempt)
                    attempt->close();
                if (!skipped(r) || last == result_success || last == result_invalid_state)
                    last = r;
                // Neither side can change its protocol versions: retrying
                // cannot help, and the caller must say so.
                if (r == vexnet_invalid_ver || (r == result_terminated && refusal_ &&
                                                refusal_->result == vexnet_invalid_ver)) {
                    logger_.error("The relay and this program share no protocol version");
                    set_state(connector_state_t::failed, vexnet_invalid_ver);
                    return vexnet_invalid_ver;
                }
                if (r == result_terminated && refusal_) {
                    if (!refusal_->relay_groups.empty())
                        set_relay_groups(refusal_->relay_groups);
                    refused = true;
                    break;
                }
            }
        }
        set_state(connector_state_t::failed, last);
        const uint32_t delay = refused ? backoffs_.second.next() : backoffs_.first.next();
        logger_.info("No relay reached (%s); next round in %u ms", last.to_name().c_str(), delay);
        set_state(connector_state_t::waiting, last);
        const result_t w = wait(delay);
        if (!w.succeeded())
            return w;
    }
}

result_t relay_connector_t::wait(uint32_t ms) {
    if (stopping_)
        return result_quit;
    fiber::timer_t timer;
    timer.start(ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            return result_quit;
        if (m->is<fiber::timer_t::expired_msg_t>() &&
            fiber::msg_field0<fiber::timer_t*>(*m) == &timer)
            return result_success;
    }
}

void relay_connector_t::report_progress(uint32_t stage, const base::string_t& text) {
    record_.stage = stage;
    record_.stage_text = text;
    if (caller_)
        fiber::post(caller_, fiber::msg_ref_t(new state_update_msg_t(this, state_)));
}

bool relay_connector_t::proxy_mandatory() const {
    return settings_.proxy_mode == connector_settings_t::proxy_manual && settings_.proxy_mandatory;
}

proxy_info_t relay_connector_t::proxy_for_connect() {
    const proxy_info_t manual = settings_.manual_proxy();
    if (manual.is_set())
        return manual.scheme == "https" ? manual : proxy_info_t();
    return settings_.proxy_mode == connector_settings_t::proxy_automatic ? finder_.http_result()
                                                                         : proxy_info_t();
}

proxy_info_t relay_connector_t::proxy_for_socks() {
    const proxy_info_t manual = settings_.manual_proxy();
    if (manual.is_set())
        return manual.scheme == "socks" ? manual : proxy_info_t();
    return settings_.proxy_mode == connector_settings_t::proxy_automatic ? finder_.socks_result()
                                                                         : proxy_info_t();
}

proxy_credentials_t relay_connector_t::proxy_credentials() {
    if (settings_.proxy_mode == connector_settings_t::proxy_automatic &&
        !settings_.manual_proxy().is_set()) {
        proxy_credentials_t found = finder_.credentials();
        if (!found.user.empty())
            return found;
    }
    return settings_.credentials();
}

void relay_connector_t::report_proxy(const proxy_info_t& proxy, const char* scheme_name) {
    logger_.info("Through proxy %s, authentication %s", proxy.to_string().c_str(), scheme_name);
    last_scheme_ = scheme_name;
}

void relay_connector_t::report_tls_cipher(const base::string_t& description) {
    logger_.info("TLS: %s", description.c_str());
}

result_t relay_connector_t::relay_hello(conn_method_t& method, buffered_stream_t& stream,
                                        uint16_t flags, const deadline_t& deadline) {
    method.set_protocol_version(0);
    base::shared_buffer_t frame;
    link_frame_t parsed;
    uint8_t code = 0;
    result_t r = receive_stream0(stream, deadline, code, frame, parsed);
    if (!r.succeeded())
        return r;
    if (code != relay_pkt_00_t::type_code)
        return result_invalid_packet;
    base::ref_ptr_t<relay_pkt_00_t> offer = decode<relay_pkt_00_t>(parsed);
    if (!offer)
        return result_protocol_error;
    uint16_t chosen = 0;
    if (!choose_protocol_version(*offer, min_version, max_version, chosen)) {
        logger_.error("The relay offers versions %u to %u only", unsigned(offer->min_version),
                      unsigned(offer->max_version));
        return vexnet_invalid_ver;
    }
    method.set_protocol_version(chosen);
    base::ref_ptr_t<relay_pkt_01_t> hello(make_hello(flags, chosen, peer_text_, hello_text_));
    r = send_stream0(stream, *hello);
    if (!r.succeeded())
        return r;
    r = receive_stream0(stream, deadline, code, frame, parsed);
    if (!r.succeeded())
        return r;
    if (code == relay_pkt_03_t::type_code) {
        refusal_ = decode<relay_pkt_03_t>(parsed);
        welcome_ = nullptr;
        if (!refusal_)
            return result_protocol_error;
        logger_.warning("The relay refused us: %s", refusal_->result.to_name().c_str());
        return result_terminated;
    }
    if (code == relay_pkt_02_t::type_code) {
        welcome_ = decode<relay_pkt_02_t>(parsed);
        refusal_ = nullptr;
        return welcome_ ? result_success : result_protocol_error;
    }
    return result_protocol_error;
}

}  // namespace vexnet
