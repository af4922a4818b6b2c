// base/threads/ordered_queue.h: processes reference-counted items on the pool's
// workers in parallel within a generation while keeping generations in
// order (received session packets are its items).
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"
#include "base/threads/startable.h"

namespace base {

class pipe_set_t;
class thread_pool_t;
class ordered_queue_t;

// An item of an ordered queue: it belongs to an 8-bit generation (wrapping
// 255 -> 0) made of generation_size() items, arriving in any order.
class ordered_item_t : public ref_counted_t {
public:
    ~ordered_item_t() override;
    virtual uint8_t generation() const = 0;
    virtual uint8_t generation_size() const = 0;
};

// The component's side. process and generation_done run without the
// queue's mutex, on a pool worker or on a thread that pushed inline;
// changed and reset_allowed run under it (they may read the queue, e.g.
// queued_count).
class ordered_queue_client_t {
public:
    ordered_queue_client_t() = default;
    ordered_queue_client_t(const ordered_queue_client_t&) = delete;
    ordered_queue_client_t& operator=(const ordered_queue_client_t&) = delete;
    virtual ~ordered_queue_client_t();

    // Items of one generation may run concurrently on several threads.
    virtual void process(ordered_queue_t& queue, const ref_ptr_t<ordered_item_t>& item) = 0;
    // Exactly once per generation, after its last item was processed and
    // before any item of the next generation is handed out. Default: nothing.
    virtual void generation_done(ordered_queue_t& queue, uint8_t generation);
    // Whether a requested reset may clear the queue. Default: false.
    virtual bool reset_allowed(ordered_queue_t& queue);
    // The queue's lists changed. Default: nothing.
    virtual void changed(ordered_queue_t& queue);
};

// A startable on the pool: items are ordered whenever they are pushed, but
// handed to workers only while it is started (stopping drops the items
// already handed out and not yet taken by a worker). A generation that
// never completes stalls every later one until a reset.
class ordered_queue_t : public startable_t {
public:
    // `wake` is the process's shared pipe set; each item handed to the
    // workers signals it once. `pool`, `wake` and `client` are borrowed.
    ordered_queue_t(thread_pool_t& pool, pipe_set_t& wake, ordered_queue_client_t& client);
    // Must be stopped (startable rule).
    ~ordered_queue_t() override;

    // Orders `item` (a reference is taken) and hands out what became
    // releasable. With `inline_processing`, the first releasable item and
    // every item that follows it are processed on the calling thread before
    // push returns. Any thread.
    void push(ordered_item_t* item, bool inline_processing = false);
    // Returns both generations to `initial_generation` and drops the waiting
    // items (early, ready and handed out), if the client allows it; while
    // items are being processed the reset waits for the last of them, and
    // items that arrive meanwhile are dropped by it.
    void reset(uint8_t initial_generation);

    // Items waiting for their generation or for their turn.
    uint32_t queued_count() const;
    uint8_t producer_generation() const;
    uint8_t consumer_generation() const;

protected:
    void on_start() override;
    void on_stop() override;

private:
    struct state_t;      // lists and counters, in the .cpp
    class dispatcher_t;  // work list and pooled handler
    struct work_t;
    void insert(const ref_ptr_t<ordered_item_t>& item);
    void take(const ref_ptr_t<ordered_item_t>& item);
    void promote();
    void release(work_t* inline_slot);
    void process_chain(work_t work);
    void perform_reset();
    void clear();

    ordered_queue_client_t* client_;
    std::unique_ptr<dispatcher_t> dispatcher_;
    mutable recursive_mutex_t mutex_;
    logger_t logger_;
    std::unique_ptr<state_t> state_;
};

}  // namespace base
