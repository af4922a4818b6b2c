// telemetry/update/updater.h: the service's updater. It asks the relay for
// the newest build of its update channel, fetches the update file through
// the relay's file service into "next-version" beside the executable,
// checks its SHA-256 and the operator's signature of that digest, and
// swaps it in: the old executable stays as "previous-version" (a second
// name of the same file), then one rename puts the new one in its place,
// so the executable's path always names a whole program. Nothing runs
// unless the signature verifies with the trusted key
// (qx.security.update_key; this build trusts none). The service keeps the
// updater disabled; only tests enable it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/config/config_store.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "telemetry/update/updater_seams.h"
#include "vexnet/chunk_download.h"
#include "vexnet/relay_conn.h"

namespace telemetry {

// A request for a check on the updater's fiber. Field 0 the mode (0
// automatic, 1 requested, 2 requested and reinstalling a build that is not
// newer), field 1 the desktop session that asked (0: none).
class force_update_msg_t : public fiber::msg_impl_t<force_update_msg_t> {
public:
    static constexpr const char* class_name = "force_update_msg_t";
    force_update_msg_t(uint32_t m, uint32_t s) : mode(m), session(s) {}
    void* field(uint32_t index) override;

    uint32_t mode;
    uint32_t session;
};

// What the updater asks the relay: the newest version of a channel and the
// transfers of its files. The relay connection's by default.
class update_source_t {
public:
    virtual ~update_source_t();
    // On success `version` and the update file's name in `file` (empty:
    // nothing newer is announced).
    virtual result_t update_info(const base::string_t& channel, uint32_t platform,
                                 vexnet::update_version_t& version, base::string_t& file) = 0;
    // The steps of one transfer; null without a relay connection.
    virtual std::unique_ptr<vexnet::chunk_transport_t> transfer() = 0;
};

// Over `relay` (borrowed for the source's life; null: every request fails).
std::unique_ptr<update_source_t> make_relay_update_source(vexnet::relay_conn_t* relay);

// What the updater reads of the service: the boot-clock milliseconds of
// the last activity and how many sessions run.
class update_host_t {
public:
    virtual ~update_host_t();
    virtual uint32_t last_activity_ms() const = 0;
    virtual uint32_t session_count() const = 0;
};

// The listener of an update file's transfer: the bytes go to a hidden part
// file in the folder, which becomes `name` only after its digest matched.
class update_file_sink_t : public vexnet::chunk_listener_t {
public:
    // `folder_fd` is borrowed for the sink's life. Makes the part file
    // (0644; a file or link of that name is removed first); throws
    // base::file_io_exception_t when it cannot.
    update_file_sink_t(int folder_fd, const base::string_t& name);
    update_file_sink_t(const update_file_sink_t&) = delete;
    update_file_sink_t& operator=(const update_file_sink_t&) = delete;
    // A part file not committed is removed.
    ~update_file_sink_t() override;

    void on_chunk(const base::shared_buffer_t& data) override;
    // Syncs the part file and renames it onto the name when its SHA-256 is
    // `digest`; false (nothing renamed) when a write failed or it differs.
    [[nodiscard]] bool commit(const base::shared_buffer_t& digest);

    base::string_t part_name() const;

private:
    int folder_fd_;
    base::string_t name_;
    int fd_ = -1;
    bool write_failed_ = false;
    bool committed_ = false;
};

class updater_t final : public base::config_watcher_t {
public:
    // Values of qx.vexnet.update_state.
    static constexpr uint32_t state_checking = 0;
    static constexpr uint32_t state_ready_busy = 1;
    static constexpr uint32_t state_downloading = 2;
    static constexpr uint32_t state_not_newer = 3;
    static constexpr uint32_t state_not_automatic = 4;
    static constexpr uint32_t state_no_info = 5;
    static constexpr uint32_t state_failed = 6;
    // The scope the updater writes its values into.
    static constexpr int32_t state_layer = 6;
    // Larger update files are refused before a transfer opens; signatures
    // are 64 bytes, so a few KiB is plenty.
    static constexpr uint32_t max_update_bytes = 512u << 20;
    static constexpr uint32_t max_signature_bytes = 4096;
    // The floors of the three intervals, in seconds.
    static constexpr uint32_t min_check_s = 3600;
    static constexpr uint32_t min_activity_s = 600;
    static constexpr uint32_t min_recheck_s = 1200;
    // The platform number of this system in the update check.
    static constexpr uint32_t platform_linux = 2;

    // All borrowed for the updater's life; `host` and `store` may be null
    // (no activity, no sessions; nothing read: defaults). Disabled, no
    // fiber. On the service's main fiber.
    updater_t(update_host_t* host, std::unique_ptr<update_source_t> source,
              base::config_store_t* store, updater_seams_t seams = {});
    updater_t(const updater_t&) = delete;
    updater_t& operator=(const updater_t&) = delete;
    ~updater_t() override;

    // Makes the updater act; starts its fiber "updater" unless the update
    // type is 1 (off). On a fiber of the scheduler.
    void enable();
    void disable();
    bool enabled() const { return enabled_; }
    // Joins the fiber when one runs (not from the fiber itself).
    void stop();
    bool running() const { return bool(fiber_.load()); }

    // A check on the updater's fiber (started when none runs); ignored
    // while disabled. A mode other than 0 without a session is logged as
    // an error and still checked.
    void force_update(uint32_t mode, uint32_t session);

    // One check; the seconds until the next one. On the updater's fiber,
    // or any fiber in tests.
    uint32_t check(uint32_t mode, uint32_t session);
    // The service had activity within the activity interval, or holds a
    // session.
    bool is_busy() const;

    // The last value written to qx.vexnet.update_state.
    uint32_t state() const { return state_; }
    // How many checks ran to their end (tests wait for them).
    uint32_t checks() const { return checks_; }

    void on_key_changed(const base::string_t& key, int32_t layer) override;

private:
    void run();
    void start_fiber();
    void set_state(uint32_t state);
    void write_u64(const char* key, uint64_t value);
    uint32_t read_u32(const char* key, uint32_t fallback) const;
    uint64_t read_u64(const char* key, uint64_t fallback) const;
    base::string_t read_text(const char* key) const;
    uint32_t check_seconds() const;
    base::string_t executable() const;
    // The announced file's digest; false when the file service has none.
    bool file_info(const base::string_t& file, base::shared_buffer_t& digest);
    bool download(int folder_fd, const base::string_t& file, const base::shared_buffer_t& digest);
    bool fetch_signature(const base::string_t& file, base::shared_buffer_t& signature);
    bool install(const base::string_t& exe, const base::shared_buffer_t& digest,
                 const base::shared_buffer_t& signature, uint64_t build, uint32_t mode,
                 uint32_t session);
    bool interrupted(const char* step) const;

    base::logger_t logger_;
    update_host_t* host_;
    std::unique_ptr<update_source_t> source_;
    base::config_store_t* store_;
    updater_seams_t seams_;
    bool enabled_ = false;
    bool watching_ = false;
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
    base::string_t channel_;
    uint32_t state_ = 0;
    uint32_t checks_ = 0;
};

}  // namespace telemetry
