// telemetry/telemetry_service.h: the service's collector and uploader of
// usage events.
//
// GUI processes send their events with their user's consent value; the
// component keeps the consent records they report, holds events back
// until the telemetry server has answered its hello, filters them by the
// server's rules, and packs them into batches of up to 65280 bytes sent as
// relay requests 0x40. The server's answers (0x41) come back through the
// hub. Nothing is sent while no user consents, and an event whose sender
// has not consented is dropped even while another user does; the only
// packet that goes after the last consent is withdrawn is one
// "telemetry_disabled". All calls come from the service's scheduler thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "telemetry/consent_store.h"
#include "telemetry/rule_filter.h"
#include "telemetry/telemetry_records.h"

namespace base {
class config_binding_t;
class config_store_t;
}  // namespace base
namespace ipc {
class ipc_telemetry_event_pkt_t;
}
namespace vexnet {
class relay_conn_t;
}

namespace telemetry {

class telemetry_request_pkt_t;
class telemetry_response_pkt_t;

class telemetry_service_t {
public:
    // How a request reaches the server; the answer comes back later
    // through on_response.
    using request_sender_t =
        std::function<void(const base::ref_ptr_t<telemetry_request_pkt_t>& request)>;
    using wall_clock_t = std::function<uint64_t()>;

    static constexpr uint32_t batch_limit = 0xff00;
    static constexpr size_t pending_limit = 250;
    static constexpr uint32_t own_mask = 0xffffffff;

    telemetry_service_t();
    ~telemetry_service_t();

    // Installs the answer's parser on `relay` and sends through it.
    // `relay` and `store` are borrowed; the store must outlive the
    // component. A null relay sends nothing.
    void start(vexnet::relay_conn_t* relay, base::config_store_t* store);
    // The same with any sender (tests).
    void start_with(request_sender_t sender, base::config_store_t* store);
    // Microseconds since the epoch; the system's clock by default.
    void set_clock(wall_clock_t now) { now_ = std::move(now); }

    void on_event_msg(const ipc::ipc_telemetry_event_pkt_t& packet);
    void handle_event(const base::ref_ptr_t<telemetry_event_t>& event, uint32_t consent_mask);
    void on_response(const telemetry_response_pkt_t& response);
    // "logoff" into the batch, then the batch out.
    void logoff();
    // An event of the service's own.
    void log_event(uint16_t category, const base::string_t& name,
                   const base::telemetry_params_t& parameters);
    // One event alone, at once, outside the rules and the batch; only while
    // a consent is active.
    void send_now(uint16_t category, const base::string_t& name,
                  const base::telemetry_params_t& parameters);

    // 0 constructed, 1 started, 2 hello sent, 3 settings received.
    uint8_t state() const { return state_; }
    size_t pending() const { return pending_.size(); }
    uint32_t batch_bytes() const { return batch_.readable(); }
    bool batch_in_flight() const { return batch_sent_us_ != 0; }
    bool server_enabled_sending() const { return server_enabled_sending_; }
    const telemetry_consent_store_t* consents() const { return consents_.get(); }
    // Logoffs recorded in this process, for the hub's tests.
    static uint32_t logoff_count();

private:
    struct pending_t {
        base::ref_ptr_t<telemetry_event_t> event;
        uint32_t mask;
    };

    bool telemetry_on() const;
    uint32_t client_id() const;
    base::ref_ptr_t<telemetry_event_t> make_event(uint16_t category, const base::string_t& name,
                                                  const base::telemetry_params_t& parameters);
    void queue_event(const base::ref_ptr_t<telemetry_event_t>& event, uint32_t mask);
    void drain_queue();
    void flush_batch();
    void send_hello();
    void send_unacked_consents();
    // The hello, the consents and "login": the first contact with the
    // server once a consent is active.
    void begin();
    bool handle_action(const telemetry_event_t& event);
    void take_consent_update(const telemetry_event_t& event);
    void reevaluate(bool consent_went);
    void apply_settings(const telemetry_response_pkt_t& response);
    void send(telemetry_request_pkt_t* request);
    uint64_t now() const { return now_(); }

    base::logger_t logger_;
    uint8_t state_ = 0;
    base::shared_buffer_t payload_;
    uint64_t batch_sent_us_ = 0;
    uint64_t consents_sent_us_ = 0;
    std::unique_ptr<base::config_binding_t> telemetry_flag_;
    std::unique_ptr<base::config_binding_t> client_id_;
    std::unique_ptr<base::config_binding_t> last_cid_;
    std::unique_ptr<telemetry_consent_store_t> consents_;
    request_sender_t sender_;
    std::atomic<uint32_t> sequence_{0};
    base::prot::byte_buffer_t batch_;
    std::deque<pending_t> pending_;
    bool server_enabled_sending_ = false;
    telemetry_rule_filter_t rules_;
    base::config_store_t* store_ = nullptr;
    wall_clock_t now_;
};

}  // namespace telemetry
