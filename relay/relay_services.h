// relay/relay_services.h: the relay's answers to the service requests of
// its clients (wake requests, online states, update check, stored values,
// lists, named values, chunked file transfer, remote configuration,
// device identity, client notifications). The operator's services behind
// a real relay are stood in for by what a local network needs: a value
// store, named values, a folder of files to transfer, and nothing to
// update or configure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "relay/relay_limits.h"
#include "relay/relay_telemetry.h"
#include "vexnet/relay_config.h"
#include "vexnet/tls_holders.h"

namespace base::prot {
class data_reader_t;
}

namespace relay {

class wol_registry_t;

// The fields of a message file: "key=value" lines (a "\r" before the end
// of a line dropped); blank lines, lines starting with "#" and lines
// without "=" are skipped; a later key replaces an earlier one.
std::map<std::string, std::string> parse_message_fields(const std::string& text);

// One version the relay announces: the update channel and platform it is
// for, its version and build stamp, and the name of its file in the
// transfer's folder (a signature "<file>.sig" lies beside it).
struct update_line_t {
    std::string channel;
    uint32_t platform = 0;
    uint16_t major = 0, minor = 0, patch = 0;
    uint64_t build = 0;
    std::string file;
};

// The lines "channel platform major minor patch build file" of an update
// list; blank lines and lines starting with "#" are skipped. False with
// the 1-based number of the first bad line in `bad_line` (a field missing
// or extra, a number out of range, a file that is no plain file name).
bool parse_update_lines(const std::string& text, std::vector<update_line_t>& out, size_t& bad_line);

// What the answers need of the relay; scheduler thread only.
class service_desk_t {
public:
    // The state bytes of the online-state answer (0x1e), which the clients
    // pass on to their GUI unchanged.
    static constexpr uint8_t online_state_offline = 1;
    static constexpr uint8_t online_state_online = 2;
    // Largest file the transfer serves, and its chunk size.
    static constexpr uint32_t max_file_bytes = 64u << 20;
    static constexpr uint32_t chunk_bytes = 16384;
    // Open transfers per link, and in all (each holds a descriptor).
    static constexpr size_t max_open_transfers = 16;
    static constexpr size_t max_open_files = 32;
    // Bytes of stored values (0x23) one client may hold, keys counted at
    // 64 bytes each; a set beyond them is refused with vexnet_client_limit.
    static constexpr size_t max_owner_value_bytes = 1u << 20;
    // A client ID costs only a new certificate, so the store also has a
    // budget over all owners and one over the owners seen at one address
    // (a set beyond them is refused the same way). The values of an owner
    // whose links all closed go after offline_value_keep_ms, or earlier,
    // oldest first, when a set needs the room.
    static constexpr size_t max_total_value_bytes = 64u << 20;
    static constexpr size_t max_address_value_bytes = 8u << 20;
    static constexpr uint64_t offline_value_keep_ms = 10 * 60 * 1000;

    // `is_online` answers the online-state query; `files_dir` "" serves
    // no files.
    service_desk_t(std::function<bool(uint32_t)> is_online, std::string files_dir);

    // Wake-on-LAN requests (0x32) change `registry` (borrowed; null: they
    // are only acknowledged); a wake request pushes 0x34 frames through
    // `push` (client ID, frame) to the wakers the registry picks.
    void set_wol(wol_registry_t* registry,
                 std::function<void(uint32_t, const base::shared_buffer_t&)> push) {
        wol_ = registry;
        push_ = std::move(push);
    }
    // Every pushed MAC turns into a magic packet per broadcast address of
    // every waker: a requester and a target each get a few wake requests
    // per window (more are answered vexnet_overload), and a waker is
    // pushed a target's MACs once per window however often it is asked.
    // An honest wake loop asks 11 times in about a minute (the first wake,
    // then one every 5 s): its requests all pass.
    static constexpr uint32_t max_wakes_per_requester = 15;
    static constexpr uint32_t max_wakes_per_target = 15;
    static constexpr uint32_t max_pushes_per_waker_target = 1;
    static constexpr uint64_t wake_window_ms = 60000;
    // Where the limits and the value store read the time, in ms on a
    // clock that does not jump; empty: the system's monotonic clock.
    void set_clock(std::function<uint64_t()> now_ms) { clock_ = std::move(now_ms); }

    // Named values for 0x2c (for instance "discovery.key").
    void set_named_value(const std::string& name, const std::string& value) {
        named_[name] = value;
    }

    // The versions the update check (0x21) announces: the newest build of
    // the asked channel and platform, else "nothing newer".
    void set_updates(std::vector<update_line_t> lines) { updates_ = std::move(lines); }
    uint32_t update_checks() const { return update_checks_; }

    // Device identities (0x4e): validations answer `valid`, and every
    // answer names `interval_ms` as the time to the next validation.
    void set_identity_answer(bool valid, uint32_t interval_ms) {
        identity_valid_ = valid;
        identity_interval_ms_ = interval_ms;
    }
    // Requests taken so far of kind 0 (new identity) or 1 (validation),
    // the fields of the last new-identity request, the token the last
    // validation presented, and the custom client ID and request number of
    // the last request.
    uint32_t identity_requests(uint8_t kind) const {
        return kind < 2 ? identity_requests_[kind] : 0;
    }
    const std::map<std::string, std::string>& last_identity_fields() const {
        return last_identity_fields_;
    }
    const base::shared_buffer_t& last_identity_token() const { return last_identity_token_; }
    // The woa requests taken (acknowledged, nothing else is done with
    // them): wake requests (0x15) with the value of the last one, and
    // device requests (0x18).
    uint32_t woa_wake_requests() const { return woa_wakes_; }
    uint32_t woa_last_wake_value() const { return woa_last_wake_; }
    uint32_t woa_device_requests() const { return woa_devices_; }
    const std::string& last_identity_custom() const { return last_identity_custom_; }
    uint32_t last_identity_request_id() const { return last_identity_request_id_; }

    // The remote configuration handed to clients that do not hold an
    // entry's id and version yet; with a key (RSA or EC) each entry is
    // signed: SHA-256 over the SHA-256 of every item's key and value
    // bytes, items in key order. The key is copied (a new reference).
    void set_remote_config(const std::vector<vexnet::config_entry_t>& entries,
                           const vexnet::tls_private_key_t* signing_key);

    // Every remote configuration entry as the relay pushes it (0x3d with
    // request id 0).
    base::shared_buffer_t remote_config_push() const;

    // In-app messages (0x2f), each a table of "key=value" fields: the
    // files "<channel>.msg" of the messages folder, and those set here
    // (which win). Keys: id, language, kind, title, text, title_colour,
    // text_colour, extra_colour, link, validity, display_flags,
    // report_flags, delay_s, width, height, tracking_id, picture (a file
    // name the transfer serves), parameters. A request names the channel
    // and the id the client holds: no message answers vexnet_not_found,
    // the same id vexnet_not_modified, another the message.
    using message_fields_t = std::map<std::string, std::string>;
    // Largest message file read.
    static constexpr size_t max_message_file_bytes = 64u << 10;
    // "" serves no files and keeps no event log.
    void set_messages_dir(std::string dir) { messages_dir_ = std::move(dir); }
    // Telemetry requests (0x40) are answered only with a server.
    void set_telemetry(std::unique_ptr<telemetry_server_t> server) {
        telemetry_ = std::move(server);
    }
    const std::string& messages_dir() const { return messages_dir_; }
    void set_message(uint32_t channel, message_fields_t fields);
    void remove_message(uint32_t channel);
    // The fields of a channel's message; false when it has none.
    bool find_message(uint32_t channel, message_fields_t& out) const;
    // Each channel served, with a text that changes when its message does.
    std::map<uint32_t, std::string> message_versions() const;

    // Client events: a telemetry report (0x31) of class 2 is kept with its
    // sender's client ID and, with a messages folder, appended as the line
    // "<client ID> <text>" to its "client-events.log" (0600). Others are
    // dropped; nothing is answered.
    static constexpr uint32_t client_event_class = 2;
    static constexpr size_t max_kept_events = 1000;
    struct client_event_t {
        uint32_t client = 0;
        std::string text;
    };
    void take_telemetry(uint32_t client, base::prot::data_reader_t& reader);
    // Oldest first; at most max_kept_events, the oldest go first.
    const std::vector<client_event_t>& client_events() const { return events_; }

    // True when `type` is a service request; `answer` then holds the
    // answer frame, or stays empty with `reader` failed when the request
    // is malformed (the caller logs and drops it). `link` keys the link's
    // open transfers; `owner` (the client ID) the stored values, which
    // each client sees only of its own.
    [[nodiscard]] bool answer(uint32_t link, uint32_t owner, uint8_t type,
                              base::prot::data_reader_t& reader, base::shared_buffer_t& answer);
    // Bytes of stored values `owner` holds, and all owners together.
    size_t value_bytes(uint32_t owner) const;
    size_t total_value_bytes() const { return total_value_bytes_; }
    // `owner` came online from `address` (its values count against that
    // address from now on), or its last link closed. Owners never
    // reported are taken to be online at no address. An online owner
    // costs a small record whether it stores values or not.
    void owner_online(uint32_t owner, const std::string& address);
    void owner_offline(uint32_t owner);
    // A link ended: its open transfers close.
    void forget_link(uint32_t link);
    // Transfers open now (each holds a descriptor, not the file's bytes).
    size_t open_transfers() const { return transfers_.size(); }

private:
    // An open file of a transfer: its descriptor, read a chunk at a time.
    struct open_file_t {
        int fd = -1;
        uint64_t size = 0;
        open_file_t() = default;
        open_file_t(const open_file_t&) = delete;
        open_file_t& operator=(const open_file_t&) = delete;
        open_file_t(open_file_t&& other) noexcept : fd(other.fd), size(other.size) {
            other.fd = -1;
        }
        open_file_t& operator=(open_file_t&& other) noexcept;
        ~open_file_t();
    };
    struct transfer_t {
        uint32_t link = 0;
        open_file_t file;
    };
    // The digest of a file's version (device, inode, size, change time):
    // computed once, a chunk at a time, not per info request.
    struct digest_key_t {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t changed_ns = 0;
        bool operator<(const digest_key_t& o) const;
    };
    // The answers of answer() that read more than the request id: each
    // the answer frame, or empty with `reader` failed when the request is
    // malformed.
    base::shared_buffer_t transfer(uint32_t link, uint32_t request_id,
                                   base::prot::data_reader_t& reader);
    // 0x1d: the online state of each client listed.
    base::shared_buffer_t online_states(uint32_t request_id,
                                        base::prot::data_reader_t& reader) const;
    // 0x23: stored values, kind 1 get, kind 2 set.
    base::shared_buffer_t stored_value(uint32_t owner, uint32_t request_id,
                                       base::prot::data_reader_t& reader);
    // 0x2c: a named value, or value 1, the relay's clock in ms.
    base::shared_buffer_t named_value(uint32_t request_id, base::prot::data_reader_t& reader) const;
    // 0x32: Wake-on-LAN, done, with the fields its kind carries.
    base::shared_buffer_t wake(uint32_t owner, uint32_t request_id,
                               base::prot::data_reader_t& reader);
    // 0x21: the newest version of a channel and platform.
    base::shared_buffer_t update_check(uint32_t request_id, base::prot::data_reader_t& reader);
    // 0x4e: device identity, kind 0 a new one, kind 1 a validation.
    base::shared_buffer_t device_identity(uint32_t request_id, base::prot::data_reader_t& reader);
    // The file opened for reading, or false for a name that is no plain
    // file name in the folder, no regular file, or a file too large.
    bool open_file(const std::string& name, open_file_t& out) const;
    // SHA-256 of the open file's bytes (cached per version); empty when it
    // cannot be read.
    base::shared_buffer_t file_digest(const open_file_t& file);
    base::shared_buffer_t remote_config(uint32_t request_id,
                                        base::prot::data_reader_t& reader) const;
    // 0x3d with the entries whose id and version `known` lacks.
    base::shared_buffer_t write_remote_config(
        uint32_t request_id, const std::vector<std::pair<uint32_t, uint32_t>>& known) const;

    // 0x2f: the message of a channel, or why there is none.
    base::shared_buffer_t message(uint32_t request_id, base::prot::data_reader_t& reader) const;

    uint64_t now_ms() const;
    // Drops the values of owners offline for offline_value_keep_ms, and
    // with `needed` also the oldest offline ones until that many bytes
    // fit the total budget. False when they still do not fit.
    bool make_room(size_t needed, uint64_t now);
    void drop_values(uint32_t owner);

    std::function<bool(uint32_t)> is_online_;
    std::function<uint64_t()> clock_;
    wol_registry_t* wol_ = nullptr;
    window_limiter_t wakes_by_requester_{max_wakes_per_requester, wake_window_ms};
    window_limiter_t wakes_by_target_{max_wakes_per_target, wake_window_ms};
    window_limiter_t pushes_by_waker_target_{max_pushes_per_waker_target, wake_window_ms};
    std::function<void(uint32_t, const base::shared_buffer_t&)> push_;
    std::string messages_dir_;
    std::unique_ptr<telemetry_server_t> telemetry_;
    std::map<uint32_t, message_fields_t> messages_;
    std::vector<client_event_t> events_;
    std::string files_dir_;
    struct values_t {
        std::map<uint64_t, std::string> by_key;
        size_t bytes = 0;
        std::string address;  // "" when never reported
        bool online = true;
        uint64_t offline_since_ms = 0;
    };
    std::map<uint32_t, values_t> values_;  // by owner
    std::map<std::string, size_t> address_value_bytes_;
    std::set<std::pair<uint64_t, uint32_t>> offline_owners_;  // (since ms, owner), with values
    size_t total_value_bytes_ = 0;
    std::map<std::string, std::string> named_;
    std::map<uint32_t, transfer_t> transfers_;
    std::map<digest_key_t, base::shared_buffer_t> digests_;
    uint32_t next_handle_ = 1;
    std::vector<vexnet::config_entry_t> config_;  // signed when a key was given
    std::vector<update_line_t> updates_;
    uint32_t update_checks_ = 0;
    bool identity_valid_ = true;
    uint32_t identity_interval_ms_ = 0;
    uint32_t identity_requests_[2] = {};
    uint32_t woa_wakes_ = 0;
    uint32_t woa_last_wake_ = 0;
    uint32_t woa_devices_ = 0;
    base::shared_buffer_t last_identity_token_;
    std::map<std::string, std::string> last_identity_fields_;
    std::string last_identity_custom_;
    uint32_t last_identity_request_id_ = 0;
};

}  // namespace relay
