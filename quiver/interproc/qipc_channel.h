// quiver/interproc/qipc_channel.h: the shared-memory queue that carries
// one sending apartment's messages to one receiving apartment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/object_name.h"
#include "base/ipc/shared_memory.h"
#include "base/log/log.h"
#include "base/text/string.h"

namespace base {
class private_folder_t;
class shared_buffer_t;
class stopwatch_t;
}  // namespace base

namespace quiver {

struct rpc_address_t;

// The 24 bytes every party of a channel shares. Host byte order; written
// and read only as a whole copy under the channel's mutex.
#pragma pack(push, 1)
struct qipc_control_block_t {
    uint32_t generation = 0;    // current queue segment; only ever grows
    uint32_t capacity = 0;      // bytes of that segment; 0: no owner yet
    uint32_t read_pos = 0;      // oldest pending record
    uint32_t write_pos = 0;     // where the next record goes
    uint8_t moved_pending = 0;  // a sender moved pending records on growth
    uint8_t backup_saved = 0;   // always 0 here: records never leave shared memory
    uint16_t version = 0;
    uint16_t min_version = 0;
    uint8_t writing = 0;  // a sender copies a record outside the mutex
    uint8_t wake = 0;     // owner_awake | sender_waits

    // The owner pops again before it waits for its doorbell: set by a
    // successful pop and by the sender that rings, cleared by a pop that
    // finds the queue empty. A sender rings only while it is clear.
    static constexpr uint8_t owner_awake = 1;
    // A sender sleeps until read_pos moves: the owner's next pop wakes it.
    static constexpr uint8_t sender_waits = 2;
};
#pragma pack(pop)
static_assert(sizeof(qipc_control_block_t) == 24);

// One process's handle on a queue. The receiving apartment creates it and
// pops; senders open it and push. The segment is a ring of length-prefixed
// records ([read_pos, write_pos) pending, wrapping at `capacity`; a record
// may wrap too, and the ring is never filled to the last byte, so equal
// positions mean empty). When a record does not fit, the sender moves what
// is pending into a new, larger segment (a new generation: at least twice
// the size), except that a ring of run_ahead_bytes or more waits for a
// reader that keeps reading; the owner moves it back into a smaller one
// once a burst has been read (under heavy traffic, no smaller than
// run_ahead_bytes).
//
// Large records are copied outside the mutex, so the sender's copy in and
// the owner's copy out overlap: the sender marks the block `writing`,
// copies into the free part of the ring and then publishes write_pos,
// unless the owner moved the queue meanwhile (it copies again); the owner
// copies a pending record out, then advances read_pos (a sender that grew
// the queue meanwhile moved that record to the new read_pos). Only the
// owner pops.
//
// The owner pops until it finds the queue empty before it waits for a
// wake-up, and takes the small records behind a small one in the same
// hold of the mutex: a stream of small records meets the owner at the
// mutex once per batch, and only a push after an empty pop asks for a
// wake-up (`owner_awake`). A sender that waits for room sleeps on read_pos
// (a futex in the control block) until the owner's pop moves it.
//
// Every byte of the queue is writable by the peer, so each push and pop
// copies the control block once under the mutex, checks the copy and
// works on it: a block, record or segment that fails the checks breaks the
// channel (broken() true, rpc_mailbox_error thrown) and it is never
// touched again. Used from one thread.
class qipc_channel_t {
public:
    static constexpr uint16_t version = 1;
    static constexpr uint16_t min_version = 1;
    static constexpr uint32_t initial_capacity = 16000;
    // Largest record body a push accepts, and the largest segment a peer
    // may make this process map.
    static constexpr uint32_t max_record = 64u << 20;
    static constexpr uint32_t max_capacity = max_record + 4096;
    // The owner's shrink window.
    static constexpr int64_t shrink_interval_us = 2000;
    // Records at least this long are copied outside the mutex.
    static constexpr uint32_t unlocked_copy_bytes = 8192;
    // A ring at least this large grows only when its reader stops reading
    // for reader_stall_us(); until then a sender without room waits.
    static constexpr uint32_t run_ahead_bytes = 1u << 20;
    // A pop of a small record takes the small records behind it too, up
    // to this many bytes, and hands them out from this process.
    static constexpr uint32_t stage_bytes = 16384;
    // Default 4000 µs; tests change it. Any thread.
    static int64_t reader_stall_us();
    static void set_reader_stall_us(int64_t us);

    // A queue named "qipc_<name>_mtx", "_ctrl" and "_queue_<generation>"
    // under the product prefix (tests and benchmarks). Bit 7 of `flags`
    // makes the log verbose.
    qipc_channel_t(uint32_t flags, const base::string_t& name);
    // The queue of the pair {receiver, sender}: "qipcmtx_<R>_<S>",
    // "qipcctrl_<R>_<S>" and "qipcq_<R>_<S>_<generation>", each address as
    // "<pid>_<tid>_<fiber>".
    qipc_channel_t(uint32_t flags, const rpc_address_t& receiver, const rpc_address_t& sender);
    qipc_channel_t(const qipc_channel_t&) = delete;
    qipc_channel_t& operator=(const qipc_channel_t&) = delete;
    // Closes; an owner removes the queue's objects.
    ~qipc_channel_t();

    // Owner: makes the mutex, a fresh control block and generation 0
    // (rpc_mailbox_error when an object cannot be made). Nothing when open.
    void create();
    // Sender: maps what the owner made; rpc_e_disconnected when there is no
    // owner (nothing is created then), rpc_mailbox_error when an object
    // fails its checks. Nothing when open.
    void open();
    // Appends one record. rpc_mailbox_error for a record above max_record
    // or a segment that cannot be made (the queue is left as it was), and
    // when the channel breaks. True when the owner needs a wake-up: its
    // last pop found the queue empty and nobody rang since (the caller
    // rings once; later pushes ride on that wake-up).
    bool push(const base::shared_buffer_t& buffer);
    // Moves the oldest record into `buffer` (new storage when it is too
    // short). False, `buffer` untouched, when nothing is pending. The owner
    // pops until a pop returns false before it waits for a wake-up: pushes
    // meanwhile do not ring.
    [[nodiscard]] bool pop(base::shared_buffer_t& buffer);
    // Owner: whether a pop would find something, from one look at the
    // control block without the mutex; a hint for a short wait before
    // sleeping, never a promise (the pop checks everything again).
    bool looks_pending() const;
    // Unmaps. The owner also removes the queue's objects; a sender leaves
    // what it pushed for the owner. `no_backup` changes nothing: records
    // never leave shared memory.
    void close(bool no_backup = false);

    // Low half version, high half min_version of the control block;
    // rpc_e_disconnected when closed.
    uint32_t version_word() const;
    bool is_open() const { return open_; }
    bool is_owner() const { return owner_; }
    // A peer spoiled the queue: the channel is closed and stays unused.
    bool broken() const { return broken_; }
    void set_verbose(uint32_t flags);
    // The user at the other end, as the kernel named it (before create or
    // open): its objects are accepted, and a root process makes the
    // objects of a user's pair owned by that user.
    void set_peer_uid(uint32_t uid);

    // Tests: runs in a sender's push while it copies outside the mutex.
    static std::function<void()>& copy_hook();

    // The control block as last seen under the mutex (tests, diagnostics).
    qipc_control_block_t snapshot();
    // The segment name of `generation`, as the system names it.
    base::string_t queue_system_name(uint32_t generation) const;
    base::string_t control_system_name() const { return control_name_.system_name(); }
    base::string_t mutex_system_name() const { return mutex_name_.system_name(); }
    const base::object_name_t& mutex_name() const { return mutex_name_; }
    // The folder the queue's objects lie in ("" before create or open).
    base::string_t folder_path() const;
    // Removes every object of the pair {receiver, sender} (any generation)
    // from the pair's folder (`peer_uid` the other end's user): for the
    // receiver of a spoiled pair, and for the survivor when the receiving
    // process has ended.
    static void remove_pair_objects(const rpc_address_t& receiver, const rpc_address_t& sender,
                                    uint32_t peer_uid);
    // Removes what the ended process `pid` left in the pair folder of a
    // peer of `peer_uid`: the queues it received through, whoever sent,
    // and its gateway sockets.
    static void remove_process_objects(uint32_t pid, uint32_t peer_uid);

private:
    struct held_t;
    void init_names(uint32_t flags);
    void lock(held_t& held);
    void release_lock();
    // Copies and checks the control block; maps its generation when this
    // side's is older. Returns whether it remapped.
    bool resync(qipc_control_block_t& block);
    [[noreturn]] void break_channel(const char* reason);
    void write_block(const qipc_control_block_t& block);
    // The owner's shrink bookkeeping at a pop; may move the queue.
    void track_shrink(qipc_control_block_t& block, bool remapped);
    // A sender's sleep until read_pos is no longer `seen` (at most a
    // millisecond), and the owner's wake-up of such sleepers.
    void sleep_while_read_at(uint32_t seen);
    void wake_sleeping_senders();
    // The owner's records taken from the ring ahead of their pops.
    bool take_staged(base::shared_buffer_t& buffer);
    void stage_following(qipc_control_block_t& block);
    // The sender's wait for another sender's unlocked copy to end.
    void wait_for_writer(held_t& held, qipc_control_block_t& block);
    // The sender's waits for another sender's copy, then room for `record`
    // bytes: the reader's progress, or a new generation when they do not
    // fit or the reader stalls.
    void make_room(held_t& held, qipc_control_block_t& block, uint64_t record);
    // Makes generation block.generation + 1 of `capacity` bytes, moves the
    // pending bytes there and removes the old one.
    void move_to(qipc_control_block_t& block, uint32_t capacity, bool by_sender);
    bool map_generation(uint32_t generation, uint32_t capacity);
    base::object_name_t queue_name(uint32_t generation) const;
    // Opens the pair's folder and points the mutex and control block at it
    // (`failure` thrown when it cannot be had).
    void open_folder(int32_t failure);
    int folder_fd() const;
    void unmap();
    // Unmaps; an owner removes the queue's objects.
    void end();

    base::logger_t logger_;
    base::object_name_t mutex_name_;
    base::object_name_t control_name_;
    base::object_name_t queue_base_;
    base::interprocess_mutex_t mutex_;
    base::shared_memory_t control_;
    uint32_t generation_ = 0;
    uint32_t mapped_generation_ = 0;
    uint32_t last_capacity_ = 0;
    uint32_t high_water_ = initial_capacity;
    uint64_t window_bytes_ = 0;    // popped in the current shrink window
    std::vector<uint8_t> staged_;  // length-prefixed records, checked, not yet popped
    size_t staged_at_ = 0;
    std::unique_ptr<base::shared_memory_t> queue_;
    std::unique_ptr<base::stopwatch_t> shrink_watch_;
    std::shared_ptr<base::private_folder_t> folder_;
    uint32_t peer_uid_;           // the other end's user (this process's own until told)
    int32_t allowed_owner_ = -1;  // the peer's uid when it is another user
    int32_t created_owner_ = -1;  // the owner given to what this side creates
    bool locked_ = false;         // this side holds the mutex now
    bool open_ = false;
    bool owner_ = false;
    bool broken_ = false;
};

}  // namespace quiver
