// quiver/inproc.h: how in-process apartments reach each other: one mailbox
// per apartment that any thread posts message buffers into, and the
// process-wide directory from apartment address to mailbox, seen by each
// apartment through a private snapshot that a miss refreshes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/threads/lock.h"
#include "quiver/events.h"
#include "quiver/executor.h"
#include "quiver/records.h"
#include "quiver/registries.h"

namespace quiver {

// Posting wakes the owner: its reactor through a pipe event (made on a
// plain thread) or its fiber through a fiber event (made in a fiber); the
// executor then calls the owner's handler on the owner's thread, which
// takes. Only a post that finds the owner resting sets the event: the
// owner rests when a take or pop finds the mailbox empty, or when it calls
// rest; while it works through what it took it is busy, and a stream of
// posts then costs no wake-up at all. A busy owner that runs its executor
// again (a call it waits for) rests first, or its mail waits unseen. The
// mailbox holds the handler until stop (the owner holds the mailbox),
// which breaks that cycle.
//
// Messages go through a ring of slots that posters claim without a lock,
// in the order of their claims, so a message posted after another one
// (on any thread, once that post returned) is taken after it. A full ring
// sends posts to a locked overflow list until the owner has emptied both.
class inproc_mailbox_t : public base::ref_counted_t {
public:
    static constexpr uint32_t ring_slots = 256;

    // `factories` makes the pipe event; all three are kept as counted
    // copies until stop.
    inproc_mailbox_t(const iface_ptr_t<i_factory_registry_t>& factories,
                     const iface_ptr_t<i_executor_t>& executor,
                     const iface_ptr_t<i_event_handler_t>& handler);
    ~inproc_mailbox_t() override;

    // Any thread: appends, and sets the event when the owner rests. False
    // when the mailbox was stopped (the message is kept and freed with the
    // mailbox, unread).
    bool post(const base::shared_buffer_t& message);
    bool post(base::shared_buffer_t&& message);
    // The oldest message into `out` (its old block released); false, with
    // `out` unchanged and the owner resting, when there is none. Owner's
    // thread.
    bool pop(base::shared_buffer_t& out);
    // Every waiting message, appended to `out` (its storage reused from
    // batch to batch). When there was none the owner rests; otherwise it
    // is busy until a later take finds none, or until rest. Owner's thread.
    void take_all(std::vector<base::shared_buffer_t>& out);
    // The same for a transport that takes once per wake-up: the owner
    // rests after it.
    void take_all(std::deque<base::shared_buffer_t>& out);
    // Back to the front, for messages a reader leaves unhandled; the owner
    // stays as it was. Owner's thread.
    void put_back(std::deque<base::shared_buffer_t>& rest);
    void put_back(std::vector<base::shared_buffer_t>& rest, size_t from);
    // The owner stops taking for now: posts wake it from here on, and a
    // message already waiting sets the event at once. Owner's thread.
    void rest();
    // Sets the event without a message. Any thread.
    void signal();
    // Leaves the executor and drops executor and handler. Owner's thread.
    void stop();
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // Messages waiting, posts under way included. Any thread; a look from
    // another thread may be stale.
    uint32_t count() const;
    const iface_ptr_t<i_event_t>& event() const { return event_; }

private:
    // A message as its block (with the one reference the mailbox holds)
    // and its view; `seq` is the ring position that may claim the slot
    // next, and that position + 1 once the message is there.
    struct alignas(32) slot_t {
        std::atomic<uint64_t> seq{0};
        base::buffer_block_t* block = nullptr;
        uint32_t offset = 0;
        uint32_t length = 0;
    };

    // False when the ring is full or the overflow list is in use.
    bool post_to_ring(base::shared_buffer_t& message, bool own_thread);
    void post_to_overflow(base::shared_buffer_t&& message);
    // Takes into `out` (all, or one); false when there was nothing.
    bool take(std::vector<base::shared_buffer_t>& out, bool one);
    // Rests, then looks again: true (and busy again) when a message came
    // meanwhile, so the caller takes it instead of waiting for the event.
    bool rest_and_look();
    bool has_message() const;
    void wake_if_resting(bool own_thread);

    // Written by every post: apart from everything the owner writes.
    alignas(64) std::atomic<uint64_t> tail_{0};  // next position to claim
    // Written by the owner as it takes; read by count().
    alignas(64) std::atomic<uint64_t> head_{0};
    // Put back by the owner: taken before the ring.
    std::deque<base::shared_buffer_t> front_;
    std::atomic<uint32_t> front_size_{0};
    std::vector<base::shared_buffer_t> popped_;  // pop's, kept for its storage
    // True while the owner rests; a post that reads true sets it false and
    // sets the event. The owner writes it once per rest.
    alignas(64) std::atomic<bool> resting_{true};
    // Read by every post, seldom written.
    alignas(64) std::atomic<bool> overflowing_{false};
    std::atomic<bool> stopped_{false};
    const void* owner_thread_;  // a mark of the owner's thread
    std::unique_ptr<slot_t[]> ring_;
    iface_ptr_t<i_event_t> event_;
    iface_ptr_t<i_executor_t> executor_;
    iface_ptr_t<i_event_handler_t> handler_;
    // Posts while the ring is full, and until the owner has taken them.
    alignas(64) mutable base::spinlock_t overflow_lock_;
    std::deque<base::shared_buffer_t> overflow_;
    std::atomic<uint32_t> overflow_size_{0};
};
using mailbox_ref_t = base::ref_ptr_t<inproc_mailbox_t>;

// One apartment's registration in the process-wide directory, with its
// mailbox and its snapshot of the directory. Owned and used by the
// apartment's thread only; the directory itself is locked.
class inproc_directory_entry_t {
public:
    // Makes the mailbox and registers it under `address`, replacing a
    // mailbox registered there before.
    inproc_directory_entry_t(const rpc_address_t& address,
                             const iface_ptr_t<i_factory_registry_t>& factories,
                             const iface_ptr_t<i_executor_t>& executor,
                             const iface_ptr_t<i_event_handler_t>& handler);
    inproc_directory_entry_t(const inproc_directory_entry_t&) = delete;
    inproc_directory_entry_t& operator=(const inproc_directory_entry_t&) = delete;
    // Unregisters when that was not done yet.
    ~inproc_directory_entry_t();

    mailbox_ref_t own_mailbox() const;
    // The same uncounted, for the owner's thread (only it unregisters).
    inproc_mailbox_t* own_mailbox_peek() const { return own_raw_; }
    // The snapshot first; a miss, or a stopped mailbox there, refreshes it
    // once from the directory. A stopped mailbox is never returned: its
    // owner is gone and nobody would answer.
    mailbox_ref_t find_mailbox(const rpc_address_t& address);
    // The same uncounted: valid until this entry's next call.
    inproc_mailbox_t* find_mailbox_peek(const rpc_address_t& address);
    // Drops `address` from the snapshot only.
    void forget_address(const rpc_address_t& address);
    // Stops the mailbox, drops the snapshot, and removes the address from
    // the directory while it still names this entry's mailbox.
    void unregister();

    const rpc_address_t& address() const { return address_; }
    size_t snapshot_size() const { return snapshot_.size(); }
    // Changes whenever the snapshot may have let a mailbox go: a pointer
    // from find_mailbox_peek stays valid while it is the same.
    uint64_t snapshot_generation() const { return generation_; }

private:
    void refresh();

    rpc_address_t address_;
    // The last address found, so a run of messages to one peer skips the
    // map; checked for a stop like any snapshot entry.
    rpc_address_t last_address_;
    inproc_mailbox_t* last_mailbox_ = nullptr;  // owned by snapshot_
    base::locked_ref_ptr_t<inproc_mailbox_t> own_;
    inproc_mailbox_t* own_raw_ = nullptr;  // own_ until unregister, owner's thread
    std::map<rpc_address_t, mailbox_ref_t> snapshot_;
    uint64_t generation_ = 0;
    bool registered_ = false;
};

// Addresses registered in the process-wide directory (tests, traces).
size_t inproc_directory_size();

}  // namespace quiver
