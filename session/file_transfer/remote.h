// session/file_transfer/remote.h: the peer's side of the file manager.
// remote_file_client_t is the file_system_t of the peer: each operation
// becomes a 0x28 request or a 0x29 list and each reply a callback.
// file_request_server_t answers the peer's requests from the local file
// system. file_channel_t is the viewer's per-session owner of both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/errors/io_code.h"
#include "base/log/log.h"
#include "prot/transfer_packets.h"
#include "session/file_transfer/file_system.h"

namespace prot {
class packet_sink_t;
class session_channel_t;
}  // namespace prot

namespace file_transfer {

class file_transfer_session_t;

// Priorities of file packets: listings and job records go below the
// requests and replies.
inline constexpr uint8_t request_priority = 6;
inline constexpr uint8_t list_priority = 3;

// Where file packets leave; any thread.
class file_packet_sender_t {
public:
    virtual ~file_packet_sender_t();
    // `value` is the session frame's value (2: to the session's own local
    // process as well).
    virtual void send(const prot::packet_t& packet, uint8_t priority, uint32_t value = 0) = 0;
};

// A sender over a session channel, serialising the callers.
class channel_sender_t final : public file_packet_sender_t {
public:
    // `channel` is borrowed and outlives the sender.
    explicit channel_sender_t(prot::session_channel_t& channel) : channel_(channel) {}
    void send(const prot::packet_t& packet, uint8_t priority, uint32_t value) override;

private:
    std::mutex mutex_;
    prot::session_channel_t& channel_;
};

// The wrapping sequence byte of a channel's packets.
class sequence_source_t {
public:
    virtual ~sequence_source_t();
    virtual uint8_t next_sequence() = 0;
};

class remote_file_client_t final : public file_system_t, public transfer_registry_t {
public:
    static constexpr uint32_t first_ticket = 1000;

    // Both borrowed; they outlive the client.
    remote_file_client_t(file_packet_sender_t& sender, sequence_source_t& sequence);
    ~remote_file_client_t() override;

    // Replies 3, 5, 7, 9, 11, 16 and 18 (true, even when no request
    // waits for them); false for other kinds.
    bool on_reply(const prot::file_request_pkt_t& packet);
    // Lists 0 (a job the peer runs) and 4 (changes of the watched folder).
    bool on_list(const prot::file_list_pkt_t& packet);
    // Called with the names of every kind-13 offer before it is sent, so
    // the owner can let the peer pull exactly those.
    void set_offer_hook(std::function<void(const name_list_t&)> hook);

    void add_listener(registry_listener_t* listener) override;
    void remove_listener(registry_listener_t* listener) override;
    std::vector<record_ref_t> lists() const override;
    bool conflict_decision(int32_t job_id, uint32_t handle, uint32_t decision,
                           bool apply_to_all) override;
    bool delete_decision(int32_t job_id, uint32_t decision, bool apply_to_all) override;
    bool cancel_job(int32_t job_id) override;
    void stop_all() override;
    void cancel_requests(file_browse_callback_t* callback) override;
    void forget_requests(file_transfer_callback_t* callback) override;
    void current_folder(file_browse_callback_t* callback) override;
    void change_folder(file_browse_callback_t* callback, const base::string_t& path) override;
    void special_folder(file_browse_callback_t* callback, int32_t location) override;
    void list_folder(file_browse_callback_t* callback, const base::string_t& pattern) override;
    void make_folder(file_browse_callback_t* callback, const base::string_t& name) override;
    void rename(file_browse_callback_t* callback, const base::string_t& name,
                const base::string_t& new_name) override;
    void expand(file_transfer_callback_t* callback, const name_list_t& names) override;
    void watch(folder_watch_listener_t* listener) override;
    void unwatch() override;
    void copy_from(file_system_t& source, const name_list_t& names) override;
    int32_t copy_from_into(file_system_t& source, const name_list_t& names,
                           const base::string_t& folder) override;
    void delete_names(const name_list_t& names) override;
    void read_chunk(uint32_t handle, uint32_t maximum, uint8_t mode,
                    file_transfer_callback_t* callback) override;
    void close_file(uint32_t handle) override;
    int32_t delete_entry(uint32_t, file_transfer_callback_t*) override { return 12; }
    void trace_event(uint8_t action, const status_items_t& items) override;
    int32_t location_kind() const override { return location_peer; }
    void remember_folder(const base::string_t&, const name_list_t&) override {}

    // Requests sent that wait for their reply.
    size_t pending_count() const;

    // The jobs the peer announced that have not ended: how many, and
    // whether one of them waits for this side's user (state 3).
    struct live_jobs_t {
        size_t count = 0;
        bool asking = false;
    };
    live_jobs_t live_jobs() const;
    // Ends every job the peer announced and has not ended, failed with
    // `code`, published as if the peer had said so: the peer fell silent
    // or the channel ended. How many ended.
    size_t end_live_jobs(int32_t code);

    // The peer expands the names; every handle of its answer is closed
    // again before the sink hears it. stop_all answers one still waiting.
    void request_properties(const base::ref_ptr_t<properties_sink_t>& sink,
                            const name_list_t& names) override;

private:
    class properties_request_t;
    struct pending_t {
        file_browse_callback_t* browse = nullptr;
        file_transfer_callback_t* transfer = nullptr;
        uint32_t ticket = 0;
    };

    prot::file_request_pkt_t request(uint8_t kind, uint32_t ticket);
    uint32_t next_ticket();
    void send_request(prot::file_request_pkt_t& packet, file_browse_callback_t* browse,
                      file_transfer_callback_t* transfer);
    bool announced(int32_t id) const;

    base::logger_t logger_;
    file_packet_sender_t& sender_;
    sequence_source_t& sequence_;
    std::mutex ticket_mutex_;
    uint32_t ticket_ = first_ticket;
    // Replies are delivered under this lock, so that a callback forgotten
    // by forget_requests / cancel_requests is never called afterwards.
    std::recursive_mutex delivery_mutex_;
    mutable std::mutex pending_mutex_;
    std::vector<pending_t> pending_;
    mutable std::mutex announced_mutex_;
    std::map<int32_t, uint8_t> announced_;
    std::mutex watch_mutex_;
    folder_watch_listener_t* watch_listener_ = nullptr;
    std::function<void(const name_list_t&)> offer_hook_;
    std::mutex properties_mutex_;
    std::vector<std::unique_ptr<properties_request_t>> properties_;
};

class file_request_server_t;

// One request of the peer being answered: the callback the local file
// system answers to. It answers once and then leaves its server.
class file_request_context_t final : public file_browse_callback_t,
                                     public file_transfer_callback_t,
                                     public std::enable_shared_from_this<file_request_context_t> {
public:
    file_request_context_t(file_request_server_t& server, uint32_t ticket, uint8_t kind)
        : server_(server), ticket_(ticket), kind_(kind) {}

    uint32_t ticket() const { return ticket_; }

    void on_listing(int32_t code, const entry_list_t& entries) override;
    void on_folder(int32_t code, const base::string_t& path) override;
    void on_current_folder(const base::string_t& path) override;
    void on_folder_made(int32_t code) override;
    void on_rename_result(int32_t code) override;
    void on_entries(int32_t code, const entry_list_t& entries) override;
    void on_chunk(int32_t code, uint32_t handle, uint64_t end_offset, uint8_t mode,
                  const base::shared_buffer_t& data) override;
    void on_result(int32_t, uint32_t) override {}

    // The code of a reply whose body could not be sent: a listing too
    // large for one packet, or a send the stream refused.
    static constexpr int32_t reply_failed_code = base::io_internal_error;

private:
    // Sends once; a refused send is answered with reply_failed_code and
    // no body. Any thread, once per context.
    void reply(prot::file_request_pkt_t& packet);
    // The entries go into `packet` when they fit in one packet; returns
    // `code`, or reply_failed_code with no entries.
    int32_t set_bounded_entries(prot::file_request_pkt_t& packet, int32_t code,
                                const entry_list_t& entries);

    file_request_server_t& server_;
    uint32_t ticket_;
    [[maybe_unused]] uint8_t kind_;
};

class file_request_server_t {
public:
    // Open contexts and held reads beyond these are answered "busy" (7).
    static constexpr size_t max_contexts = 256;
    static constexpr size_t max_held_reads = 256;

    // `local`, `sender`, `sequence` borrowed. `guarded`: the viewer's side,
    // which serves only what it offered (below).
    file_request_server_t(file_system_t& local, file_packet_sender_t& sender,
                          sequence_source_t& sequence, bool guarded);
    // Cancels every open context at the local file system.
    ~file_request_server_t();

    // True when the kind was served (or refused with a reply).
    bool handle(const prot::file_request_pkt_t& packet);
    // While held, piece requests wait; releasing serves them in order.
    void set_hold_reads(bool hold);
    // Guarded: the peer may expand exactly these names (once offered) and
    // read the handles those expansions gave.
    void allow_names(const name_list_t& names);

    size_t open_contexts() const;

private:
    friend class file_request_context_t;

    std::shared_ptr<file_request_context_t> open_context(const prot::file_request_pkt_t& packet);
    void serve_read(const prot::file_request_pkt_t& packet);
    void send_busy(const prot::file_request_pkt_t& packet);
    void finished(file_request_context_t* context);
    void allow_handles(const entry_list_t& entries);
    bool guard_allows(const prot::file_request_pkt_t& packet);

    base::logger_t logger_;
    file_system_t& local_;
    file_packet_sender_t& sender_;
    sequence_source_t& sequence_;
    bool guarded_;
    mutable std::mutex context_mutex_;
    std::map<file_request_context_t*, std::shared_ptr<file_request_context_t>> contexts_;
    std::mutex hold_mutex_;
    bool hold_ = false;
    std::vector<prot::file_request_pkt_t> held_;
    std::mutex guard_mutex_;
    std::set<std::string> allowed_names_;
    std::set<uint32_t> allowed_handles_;
};

// The viewer's file channel of one session: the peer's file system (the
// client), this machine's (a file-transfer session, made on first use)
// and the server answering the peer's pulls of what this side offered.
class file_channel_t final : public registry_listener_t, public sequence_source_t {
public:
    // `sender` borrowed. `file_manager_enabled`: the viewer's own switch;
    // off, the peer's requests are refused.
    file_channel_t(file_packet_sender_t& sender, bool file_manager_enabled,
                   const base::string_t& home = base::string_t());
    ~file_channel_t() override;

    // A received 0x28 or 0x29, on the session's worker.
    void on_packet(const prot::packet_t& packet);
    // Stops jobs, the server and every pending request; the jobs the
    // peer ran for this side end failed (io_timed_out).
    void stop();
    // The peer's jobs fail with io_timed_out once the peer has been
    // silent `timeout_ms` while one of them runs, unless this side owes
    // the peer an answer or one waits for this side's user. The transfer
    // session's stall checks call it; false when no job is left.
    bool check_peer_jobs(uint64_t now_ms, uint64_t timeout_ms);

    remote_file_client_t& client() { return *client_; }
    file_transfer_session_t& transfer_session();

    uint8_t next_sequence() override;
    void on_event(uint8_t event, file_transfer_t& record) override;

private:
    void on_request(const prot::file_request_pkt_t& packet);
    void heard(uint64_t now_ms);

    base::logger_t logger_;
    file_packet_sender_t& sender_;
    base::string_t home_;
    bool enabled_;
    std::recursive_mutex mutex_;
    std::unique_ptr<file_transfer_session_t> session_;
    std::unique_ptr<remote_file_client_t> client_;
    std::unique_ptr<file_request_server_t> server_;
    std::atomic<uint8_t> sequence_{0};
    // When the peer last sent a file packet (or was last owed or asked
    // something), monotonic ms.
    std::atomic<uint64_t> last_heard_ms_{0};
    bool stopped_ = false;
};

}  // namespace file_transfer
