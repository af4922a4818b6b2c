// quiver/inproc.h: how in-process apartments reach each other: one mailbox
// per apartment that any thread posts message buffers into, and the
// process-wide directory from apartment address to mailbox, seen by each
// apartment through a private snapshot that a miss refreshes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "base/lock.h"
#include "base/ref_counted.h"
#include "base/shared_buffer.h"
#include "quiver/events.h"
#include "quiver/executor.h"
#include "quiver/records.h"
#include "quiver/registries.h"

namespace quiver {

// Posting wakes the owner: its reactor through a pipe event (made on a
// plain thread) or its fiber through a fiber event (made in a fiber); the
// executor then calls the owner's handler on the owner's thread, which
// pops. Only a post into an empty mailbox sets the event: a non-empty one
// has a wake-up pending, and its owner takes everything there at once, so
// a burst of posts costs one wake-up. The mailbox holds the handler until
// stop (the owner holds the mailbox), which breaks that cycle.
class inproc_mailbox_t : public base::ref_counted_t {
public:
    // `factories` makes the pipe event; all three are kept as counted
    // copies until stop.
    inproc_mailbox_t(const iface_ptr_t<i_factory_registry_t>& factories,
                     const iface_ptr_t<i_executor_t>& executor,
                     const iface_ptr_t<i_event_handler_t>& handler);
    ~inproc_mailbox_t() override;

    // Any thread: appends and sets the event. False when the mailbox was
    // stopped (the message is kept and freed with the mailbox, unread).
    bool post(const base::shared_buffer_t& message);
    bool post(base::shared_buffer_t&& message);
    // The oldest message into `out` (its old block released); false, with
    // `out` unchanged, when there is none. Owner's thread.
    bool pop(base::shared_buffer_t& out);
    // Every waiting message at once (one short lock for a whole batch);
    // and the way back to the front for those a reader leaves unhandled.
    // Owner's thread.
    void take_all(std::deque<base::shared_buffer_t>& out);
    void put_back(std::deque<base::shared_buffer_t>& rest);
    // The same appending to `out` (its storage reused from batch to batch),
    // and putting back `rest` from index `from` on.
    void take_all(std::vector<base::shared_buffer_t>& out);
    void put_back(std::vector<base::shared_buffer_t>& rest, size_t from);
    // Sets the event without a message. Owner's thread.
    void signal();
    // Leaves the executor and drops executor and handler. Owner's thread.
    void stop();
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    uint32_t count() const;
    const iface_ptr_t<i_event_t>& event() const { return event_; }

private:
    // Every post from another thread writes the lock and the list: they
    // have a cache line of their own, apart from what the posters only
    // read and from whatever the owner's thread allocated next to them.
    // Held for a push or a swap only.
    alignas(64) mutable base::spinlock_t lock_;
    // A vector: a batch is taken by swapping storage with the taker's
    // (empty) vector, so the storage goes back and forth between them.
    std::vector<base::shared_buffer_t> messages_;
    std::atomic<uint32_t> size_{0};  // messages_.size(), stored under the lock
    alignas(64) iface_ptr_t<i_event_t> event_;
    iface_ptr_t<i_executor_t> executor_;
    iface_ptr_t<i_event_handler_t> handler_;
    std::atomic<bool> stopped_{false};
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
