// ipc/mailbox.h: the shared-memory mailboxes (one per direction of a
// channel) and the connect queues through which processes of the system
// open channels to each other. Both sides of every channel (pool channels
// and the service's fiber streams) use these types, so the byte layouts
// below are the contract between processes.
#pragma once

#include <cstdint>

#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/named_event.h"
#include "base/ipc/object_name.h"
#include "base/ipc/shared_memory.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string.h"

namespace ipc {

// Mailbox segment, little-endian: closed flag (1 byte), taken flag (1 byte:
// the accepting end opened the mailbox), 2 zero bytes, capacity (u32 at
// 4), used (u32 at 8), data (capacity bytes at 12). The
// data area is linear: the writer appends at 12 + used, the reader takes
// from the start and moves the rest down.
//
// The header is written by another process: every access validates it
// (capacity <= mapped size - 12, used <= capacity) and treats a violation
// as a broken channel. One owner thread at a time opens and closes a
// mailbox; lock/unlock and the accessors may be used from any thread of
// the owner.
class ipc_mailbox_t {
public:
    static constexpr uint32_t header_bytes = 12;
    static constexpr uint32_t default_capacity = 0x100000;
    // Larger capacities are refused by create and by open.
    static constexpr uint32_t max_capacity = 64u << 20;

    ipc_mailbox_t();
    ipc_mailbox_t(const ipc_mailbox_t&) = delete;
    ipc_mailbox_t& operator=(const ipc_mailbox_t&) = delete;
    ~ipc_mailbox_t();  // close()

    // Creates "mailbox_<pid>_<tag low 32>_<id>" in scope `prefix` with a new
    // id from the process-wide counter: segment (capacity + 12 bytes; a
    // leftover of the same name makes this fail and is removed), mutex and
    // event. Failures are logged at level error; false leaves it closed.
    // Only the two ends of a channel may touch a mailbox: its objects get
    // mode 0600, and with `owner_uid` >= 0 (a root process making a channel
    // to one user's process) that owner.
    bool create(const base::string_t& prefix, const base::process_handle_t& own, uint32_t capacity,
                int32_t owner_uid = -1);
    // Opens the mailbox `id` that `peer` created; objects owned by
    // `peer_uid` (>= 0) are trusted besides root's and this user's.
    bool open(const base::string_t& prefix, const base::process_handle_t& peer, uint32_t id,
              int32_t peer_uid = -1);
    void close();
    // Segment and mutex valid, event open.
    bool is_valid() const;
    // The peer shrank the segment or the mutex segment under the mapping:
    // what was read since reads zeros, and the channel is over.
    bool broken() const;

    uint32_t id() const { return id_; }
    // The mapped size in bytes (0 when closed).
    uint32_t mapped_size() const { return segment_.size(); }
    base::named_event_t& event() { return event_; }
    base::interprocess_mutex_t& mutex() { return mutex_; }
    // Rings the reader's doorbell (after the mutex is released).
    void signal();

    // "mailbox_%u_%u_%u" of the creator's pid, the low 32 bits of its tag and
    // the id (kind and session as given).
    static base::object_name_t make_name(const base::string_t& prefix,
                                         const base::process_handle_t& creator, uint32_t id,
                                         base::object_kind_t kind, uint32_t session);
    // Removes the segment, mutex and event objects of a mailbox name.
    static void remove_objects(const base::object_name_t& name);
    // Removes the names of this mailbox's objects (as last opened); the
    // mapping and descriptors stay usable until close. Nothing when it was
    // never opened.
    void remove_own_objects();

private:
    friend class mailbox_access_t;
    bool open_objects(const base::object_name_t& name, bool create, uint32_t capacity, int32_t uid);

    base::logger_t logger_;
    uint32_t id_ = 0;
    // Of the last successful create or open.
    base::object_name_t name_;
    bool named_ = false;
    base::interprocess_mutex_t mutex_;
    base::named_event_t event_;
    base::shared_memory_t segment_;
};

// Holds a mailbox's mutex for a scope and gives validated access to its
// header and data. ok() is false when the lock failed, when the previous
// holder died with the mutex held (the data is suspect: recovered(); the
// closed flag is then set so that the other side gives up the channel too), or
// when the header is out of bounds (corrupt()); then nothing may be
// touched and the caller treats the channel as broken. The values are read
// once when the scope starts, so a peer that changes them meanwhile cannot
// move an access outside the mapping.
class mailbox_access_t {
public:
    // Waits for the mutex up to `timeout_ms` (0: the mutex's default).
    explicit mailbox_access_t(ipc_mailbox_t& mailbox, uint32_t timeout_ms = 0);
    mailbox_access_t(const mailbox_access_t&) = delete;
    mailbox_access_t& operator=(const mailbox_access_t&) = delete;
    ~mailbox_access_t();  // unlocks when locked

    bool ok() const { return ok_; }
    bool recovered() const { return recovered_; }
    // Also when the peer shrank the mapping (the access read zeros).
    bool corrupt() const { return corrupt_; }
    // A short reason for a log line when !ok().
    const char* failure() const;

    uint8_t* data() const { return data_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t used() const { return used_; }
    uint32_t room() const { return capacity_ - used_; }
    bool closed() const { return closed_; }
    bool taken() const { return taken_; }

    // Stores used (<= capacity; a larger value is a fault of the caller and
    // is logged at level explode).
    void set_used(uint32_t used);
    void set_closed();
    void set_taken();

    // Appends min(length, room) bytes; the count.
    uint32_t append(const void* bytes, uint32_t length);
    // Takes min(length, used) bytes from the start and moves the rest down;
    // the count.
    uint32_t take(void* buffer, uint32_t length);

private:
    ipc_mailbox_t& mailbox_;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    bool locked_ = false;
    bool ok_ = false;
    bool recovered_ = false;
    bool corrupt_ = false;
    bool closed_ = false;
    bool taken_ = false;
};

// Whether the other end of a channel has ended its side: its closed flag
// in `incoming` (its outgoing mailbox) is set, that mailbox can no longer
// be read (its mutex's holder died, its header is out of bounds), or
// `peer` no longer runs. A mutex still held after `lock_ms` says nothing.
bool peer_side_ended(ipc_mailbox_t& incoming, const base::process_handle_t& peer, uint32_t lock_ms);

// How long a closing side waits for the peer's mailbox to learn whether
// the peer has closed too: a peer that keeps its mutex does not hold up
// the stop.
constexpr uint32_t channel_close_lock_ms = 200;

// The accepting end marks both mailboxes of a channel taken once it opened
// them.
void mark_mailboxes_taken(ipc_mailbox_t& incoming, ipc_mailbox_t& outgoing);

// Closes this side's two mailboxes of a channel, after its own closed flag
// was set (or could not be). Mailbox objects are named only for the peer's
// first open; when the other end has ended too (`peer_ended`, or
// peer_side_ended), this is the channel's last end and removes the
// objects of both, so that a long-running process does not pile up the
// objects of channels that are over. Of two ends closing at once at least
// one sees the other's flag: each sets its own before it looks. A
// `connector` whose peer never took the mailboxes removes them too: the
// request may never be accepted (a refusing or stopped listener), and an
// accept that comes later finds no mailbox and fails.
void close_channel_mailboxes(ipc_mailbox_t& incoming, ipc_mailbox_t& outgoing,
                             const base::process_handle_t& peer, bool peer_ended, uint32_t lock_ms,
                             bool connector = false);

// One connection request, 24 bytes in the queue: pid (i32), 4 bytes of
// padding, tag (u64), the connector's incoming and outgoing mailbox ids.
struct connect_request_t {
    base::process_handle_t handle;
    uint32_t incoming_id = 0;
    uint32_t outgoing_id = 0;
};

// Connect queue segment (776 bytes), little-endian: count of pending
// requests (u32, 0 to 32), 4 zero bytes, 32 requests oldest first. A count
// above 32 (a crash or a hostile writer) is logged and the queue emptied.
class ipc_connect_queue_t {
public:
    static constexpr uint32_t max_requests = 32;
    static constexpr uint32_t request_bytes = 24;
    static constexpr uint32_t segment_bytes = 8 + max_requests * request_bytes;

    ipc_connect_queue_t();
    ipc_connect_queue_t(const ipc_connect_queue_t&) = delete;
    ipc_connect_queue_t& operator=(const ipc_connect_queue_t&) = delete;
    ~ipc_connect_queue_t();

    // Opens or creates "connect_queue_<pid>_<tag low 32>" of `handle` in
    // scope `prefix` (the creator zeroes it), its mutex and its event. The
    // `listening` side removes and remakes objects another user planted;
    // a connector trusts `listener_uid`'s objects (>= 0) besides root's and
    // its own user's.
    bool open(const base::string_t& prefix, const base::process_handle_t& handle,
              bool listening = false, int32_t listener_uid = -1);
    // False when 32 requests are pending or the lock failed; else appends
    // and rings the listener's doorbell.
    bool post(const connect_request_t& request);
    // The oldest request, removed; false when none is pending.
    bool take(connect_request_t& out);
    // A peer shrank the segment or the mutex segment: the queue reads zeros.
    bool broken() const;
    // The listening side: a broken queue is removed and made anew (logged),
    // so that connectors can reach the listener again. False when it stays
    // broken or closed.
    bool renew_if_broken();
    bool has_requests();
    void close();
    bool is_valid() const;

    base::named_event_t& event() { return event_; }

    static base::object_name_t make_name(const base::string_t& prefix,
                                         const base::process_handle_t& owner, uint32_t session);
    static void remove_objects(const base::object_name_t& name);
    // The name of the open queue (for its credential socket).
    const base::object_name_t& name() const { return name_; }

private:
    // The pending count under the lock, repaired to 0 when out of range.
    uint32_t checked_count(uint8_t* base);

    base::logger_t logger_;
    base::interprocess_mutex_t mutex_;
    base::named_event_t event_;
    base::shared_memory_t segment_;
    base::object_name_t name_;
    bool listening_ = false;
};

}  // namespace ipc
