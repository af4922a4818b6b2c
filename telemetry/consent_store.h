// telemetry/consent_store.h: the service's record of the users' consents:
// what the GUI processes reported and the server has not acknowledged yet,
// and the latest non-zero consent of each user tag. Both are written into
// system.conf after every change. Used on the scheduler thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "telemetry/telemetry_records.h"

namespace base {
class config_binding_t;
class config_store_t;
}  // namespace base

namespace telemetry {

class telemetry_consent_store_t {
public:
    telemetry_consent_store_t();
    ~telemetry_consent_store_t();

    // Binds the keys in `store` (borrowed) and loads both collections. A
    // malformed record throws base::strconv_exception_t; records read
    // before it stay.
    void open(base::config_store_t& store);

    bool has_active() const { return !active_.empty(); }
    // The largest active consent value, 0 without any.
    uint32_t max_consent() const;
    const std::vector<telemetry_consent_t>& unacked() const { return unacked_; }
    const std::map<uint16_t, telemetry_consent_t>& active() const { return active_; }

    // Keeps the record for the server and makes it the user's active
    // consent (a zero consent removes the user's). Saves.
    void update(const telemetry_consent_t& record);
    // Removes the oldest unacknowledged record of the same client, user
    // and time (the consent value is not compared) and saves. False, and
    // nothing written, when none matches.
    bool ack(const telemetry_consent_t& record);
    // Empties both collections and saves.
    void clear_all();
    // The server's "consent_clear": nothing is kept that it could clear.
    void clear() {}

    // "cid,tag,time,consent;" per record, the last one included.
    static base::string_t text_of(const std::vector<telemetry_consent_t>& records);

private:
    void load();
    void save();
    void apply_active(const telemetry_consent_t& record);

    base::logger_t logger_;
    std::unique_ptr<base::config_binding_t> unacked_binding_;
    std::unique_ptr<base::config_binding_t> active_binding_;
    std::unique_ptr<base::config_binding_t> mode_binding_;
    std::vector<telemetry_consent_t> unacked_;
    std::map<uint16_t, telemetry_consent_t> active_;
};

}  // namespace telemetry
