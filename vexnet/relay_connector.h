// vexnet/relay_connector.h: reaches a relay. Tries every relay target
// with every connection method, with the configured or found proxies,
// waits between rounds by its back-offs, follows the relay groups of a
// refusal, and publishes its state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/errors/result.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_method.h"
#include "vexnet/connector_config.h"
#include "vexnet/connector_state.h"
#include "vexnet/relay_answers.h"
#include "vexnet/tls_context.h"

namespace base {
class config_store_t;
}

namespace vexnet {

class proxy_finder_t;
class relay_connector_t;

// The connector's state changed (or its progress moved on): posted by its
// own fiber to the fiber waiting in connect. Field 0: the state.
class state_update_msg_t
    : public fiber::msg_impl_t<state_update_msg_t, fiber::base_msg_t<connector_state_t>> {
public:
    static constexpr const char* class_name = "state_update_msg_t";
    state_update_msg_t(const relay_connector_t* from, const connector_state_t& state)
        : msg_impl_t(state), sender(from) {}
    const relay_connector_t* sender;
};

// Used on one fiber, the caller of connect; the attempts run on a fiber of
// the connector's own, a child of the caller, which connect joins before
// it returns.
class relay_connector_t : private conn_method_ctx_t {
public:
    // No set-up deadline of the system is longer.
    static constexpr uint32_t attempt_timeout_ms = 15000;
    static constexpr uint16_t min_version = 2;
    static constexpr uint16_t max_version = 3;
    // The layer qx.vexnet.last_relay is written to: system.conf, beside the
    // relay connection's other state.
    static constexpr int32_t state_layer = 6;

    using state_callback_t = std::function<void(const connector_state_t&)>;
    // Asked about every message that reaches the fiber while connect
    // waits: result_reconnect abandons connect, result_postpone keeps the
    // message until connect returns, result_success consumes it.
    using msg_filter_t = std::function<result_t(const fiber::msg_ref_t&)>;

    // `finder` and the store given to read_settings must outlive the
    // connector. The texts reach the hello as its hello and peer text.
    relay_connector_t(proxy_finder_t& finder, const base::string_t& hello_text,
                      const base::string_t& peer_text);
    relay_connector_t(const relay_connector_t&) = delete;
    relay_connector_t& operator=(const relay_connector_t&) = delete;
    ~relay_connector_t() override;

    void set_tls_context(const tls_context_ref_t& context);
    // The hello marks the main relay connection's connector.
    void set_connector_flag(bool on) { connector_flag_ = on; }
    void set_state_callback(state_callback_t callback) { state_callback_ = std::move(callback); }
    // Reads the targets, methods and proxy settings; forgets the relay
    // groups of an earlier refusal.
    void read_settings(base::config_store_t& store);

    // Runs rounds of attempts until a relay answers: result_success with
    // the framed stream in `link` and the welcome kept. Errors: result_quit,
    // result_reconnect (the filter), and a refusal for the protocol
    // version (vexnet_invalid_ver); everything else is retried.
    // A link that ended soon after it was established (within the second
    // back-off's maximum) makes the next connect wait the second back-off
    // first (unless link_ended_on_purpose); one that stayed up longer
    // resets both back-offs.
    [[nodiscard]] result_t connect(buffered_stream_ref_t& link, const msg_filter_t& filter);
    // Ends and joins the connector's fiber when one runs (connect does so
    // itself before returning); on the caller's fiber.
    void stop();
    // The link connect made was ended on purpose (a reconnect order after
    // new settings): it says nothing of the relay or the network, so the
    // next connect starts at once instead of waiting the second back-off.
    void link_ended_on_purpose() { connected_at_ms_ = 0; }

    // Writes the target reached to qx.vexnet.last_relay.
    void record_relay();
    // The next rounds try these hosts until the settings are read again.
    void set_relay_groups(const std::vector<relay_group_t>& groups);
    // True when the value changed (both back-offs then start again).
    bool set_short_timeouts(bool on);
    // A method text ("connect:443", as method_text gives it) tried before
    // the others of the list, in every round; "" keeps the list order. A
    // further relay connection takes the main connection's method, which
    // is known to pass this network.
    void set_first_method(const base::string_t& text) { first_method_ = text; }

    connector_state_t state() const { return state_; }
    const connector_address_record_t& record() const { return record_; }
    // Null before the first success.
    const relay_pkt_02_t* welcome() const { return welcome_.get(); }
    uint16_t protocol_version() const { return protocol_version_; }
    // "connect:443", "direct:6568"; "" before the first success.
    base::string_t method_text() const { return method_text_; }
    // The target's text and the port that connected, e.g. "relay.example:443".
    base::string_t server_text() const { return server_text_; }
    connector_backoffs_t& backoffs() { return backoffs_; }
    // The authentication scheme the last proxy asked for ("[none]", "Basic").
    base::string_t last_proxy_scheme() const { return last_scheme_; }

private:
    // conn_method_ctx_t
    void report_progress(uint32_t stage, const base::string_t& text) override;
    bool proxy_mandatory() const override;
    bool short_timeouts() const override { return backoffs_.is_short(); }
    proxy_info_t proxy_for_connect() override;
    proxy_info_t proxy_for_socks() override;
    proxy_credentials_t proxy_credentials() override;
    void report_proxy(const proxy_info_t& proxy, const char* scheme_name) override;
    void report_tls_cipher(const base::string_t& description) override;
    const tls_context_t& tls_context() override { return *tls_context_; }
    bool connector_flag() const override { return connector_flag_; }
    result_t relay_hello(conn_method_t& method, buffered_stream_t& stream, uint16_t flags,
                         const deadline_t& deadline) override;

    // Records the state and posts it to the caller (on the own fiber).
    void set_state(uint32_t kind, result_t result);
    std::vector<relay_target_t> round_targets() const;
    // The own fiber: the wait after a short-lived link, then the rounds;
    // posts the outcome to the caller.
    void run();
    result_t rounds(buffered_stream_ref_t& link);
    // Waits `ms` on the own fiber: result_success, or result_quit.
    result_t wait(uint32_t ms);
    // Caller side: the own fiber's messages that are left in the mailbox
    // after it ended are dropped; a link it made meanwhile is closed.
    void collect_after_stop(fiber::msg_stash_t& postponed);
    base::logger_t logger_;
    proxy_finder_t& finder_;
    base::string_t hello_text_;
    base::string_t peer_text_;
    tls_context_ref_t tls_context_;
    bool connector_flag_ = false;
    state_callback_t state_callback_;
    base::config_store_t* store_ = nullptr;
    connector_settings_t settings_;
    std::vector<relay_target_t> group_targets_;
    connector_backoffs_t backoffs_;
    connector_state_t state_;
    connector_address_record_t record_;
    base::ref_ptr_t<relay_pkt_02_t> welcome_;
    base::ref_ptr_t<relay_pkt_03_t> refusal_;
    uint16_t protocol_version_ = 0;
    base::string_t method_text_;
    base::string_t first_method_;
    base::string_t server_text_;
    base::string_t reached_text_;
    base::string_t last_scheme_;

    fiber::fiber_t* caller_ = nullptr;
    fiber::fiber_ref_t fiber_;
    buffered_stream_ref_t link_out_;  // released by the own fiber for the caller
    result_t outcome_;
    uint64_t connected_at_ms_ = 0;  // when the last connect succeeded; 0 none
    // Set by stop: the own fiber ends at its next step even when a lower
    // layer consumed the quit request.
    bool stopping_ = false;
};

}  // namespace vexnet
