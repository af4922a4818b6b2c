// telemetry/telemetry_client.h: the usage-event client of a GUI process.
//
// Each GUI process owns one. Its start routine attaches it to the IPC
// channel to the service and the configuration store; from then on every
// event is stamped (wall-clock time, sequence number, user and process
// tags) and sent at once with the user's consent value. Nothing is queued
// or retried: an event that cannot be sent is dropped. While
// "qx.features.telemetry" is not on, every operation does nothing and the
// consent reads 0. The client also owns the user's consent, the record
// under "qx.telemetry.consent" in user.conf.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "telemetry/telemetry_records.h"

namespace base {
class config_binding_t;
class config_store_t;
}  // namespace base
namespace prot {
class packet_sink_t;
}

namespace telemetry {

class telemetry_t : public base::telemetry_t {
public:
    telemetry_t();
    ~telemetry_t() override;

    // The first two bytes of SHA-256 of `name`, the first as the low byte.
    static uint16_t user_tag_of(const base::string_t& name);
    // "true", "t" or a number equal to 1; anything else is off.
    static bool switch_on(const base::string_t& text);

    // Sets the user tag from the name the system shows for the local user,
    // then attaches.
    void attach_user(prot::packet_sink_t* channel, const base::string_t& name,
                     base::config_store_t* store);
    // Reads the feature switch; when on, binds the consent record (a change
    // in any layer reaches it), takes the channel and reports the consent.
    // A stored record of another user tag is taken over ("user config
    // moved"). A malformed stored record throws base::strconv_exception_t.
    // Both are borrowed and must outlive the client or a detach.
    void attach(prot::packet_sink_t* channel, base::config_store_t* store);
    // Drops the consent binding; events still go out over the channel.
    void detach();

    uint32_t consent() const override;
    // Writes a new record (now, this user's tag) into user.conf and reports
    // it. 0 and nothing done before attach or after detach.
    uint32_t set_consent(uint32_t value) override;

    void log_event(uint16_t category, const base::string_t& name,
                   const base::string_t& parameters) override;
    void log_event_params(uint16_t category, const base::string_t& name,
                          const base::telemetry_params_t& parameters) override;
    void log_started(const base::string_t& name);
    void log_stopped(const base::string_t& name);

    // Binds the consent record of another store, without following its
    // changes; returns its consent value.
    uint32_t bind_consent(base::config_store_t* store);
    // Binds the record of `store` (following changes), reads the feature
    // switch again, then set_consent.
    uint32_t set_consent_with(uint32_t value, base::config_store_t* store);

    bool enabled() const { return enabled_.load(); }
    uint16_t user_tag() const { return user_tag_; }
    uint16_t process_tag() const { return process_tag_; }

protected:
    bool active() const override { return enabled_.load(); }
    // Wall-clock microseconds; tests fix it.
    virtual uint64_t now_us() const;

private:
    // Binds the consent key in `store`; returns the binding it replaces,
    // for the caller to drop once it holds no lock.
    std::unique_ptr<base::config_binding_t> bind(base::config_store_t& store, bool follow);
    void read_switch(base::config_store_t& store);
    void on_consent_changed();
    void send_consent_update(const telemetry_consent_t& record);
    void send(uint16_t category, const base::string_t& name,
              const base::telemetry_params_t& parameters);

    base::logger_t logger_;
    std::atomic<prot::packet_sink_t*> channel_{nullptr};
    uint16_t user_tag_ = 0;
    std::atomic<uint32_t> seq_counter_{0};
    uint16_t process_tag_ = 0;
    // Guarded by consent_lock_; consent_value_ mirrors the record's value
    // for senders, which read it without the lock.
    telemetry_consent_t consent_record_;
    std::atomic<uint32_t> consent_value_{0};
    std::unique_ptr<base::config_binding_t> consent_binding_;
    // Recursive: writing the record calls back on the same thread.
    mutable std::recursive_mutex consent_lock_;
    std::atomic<bool> enabled_{false};
};

}  // namespace telemetry
