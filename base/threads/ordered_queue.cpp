#include "base/threads/ordered_queue.h"

#include <deque>
#include <mutex>
#include <utility>

#include "base/threads/pipe.h"
#include "base/threads/thread_pool.h"

namespace base {

ordered_item_t::~ordered_item_t() = default;

ordered_queue_client_t::~ordered_queue_client_t() = default;

void ordered_queue_client_t::generation_done(ordered_queue_t&, uint8_t) {}

bool ordered_queue_client_t::reset_allowed(ordered_queue_t&) { return false; }

void ordered_queue_client_t::changed(ordered_queue_t&) {}

// An item handed out, with the clear count at that moment: an item handed
// out before a clear is dropped instead of processed, since the counters it
// would update belong to the generations the clear discarded.
struct ordered_queue_t::work_t {
    ref_ptr_t<ordered_item_t> item;
    uint64_t epoch = 0;
};

struct ordered_queue_t::state_t {
    uint8_t producer_generation = 0;
    uint8_t consumer_generation = 0;
    uint8_t initial_generation = 0;
    int32_t producer_remaining = -1;  // -1: not known yet
    int32_t consumer_remaining = -1;
    std::deque<ref_ptr_t<ordered_item_t>> early;  // generations not reached
    std::deque<ref_ptr_t<ordered_item_t>> ready;  // reached, not handed out
    int32_t in_flight = 0;
    bool reset_pending = false;
    uint64_t epoch = 0;  // clears so far
};

// The work list and the pooled handler that drains it on the workers woken
// by the shared pipe set.
class ordered_queue_t::dispatcher_t : public startable_t {
public:
    dispatcher_t(thread_pool_t& pool, pipe_set_t& wake, ordered_queue_t& queue)
        : startable_t(pool),
          wake_(&wake),
          queue_(&queue),
          handler_(pool, wake, handler_callback_t(this, &dispatcher_t::drain)) {}
    ~dispatcher_t() override = default;

    // Under the queue's mutex (lock order: queue, then work list).
    void hand_out(work_t&& work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_.push_back(std::move(work));
        }
        wake_->signal();
    }

    void drop_all() {
        std::deque<work_t> dropped;  // released after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(work_);
    }

protected:
    void on_start() override { handler_.start(); }
    void on_stop() override {
        handler_.stop();
        drop_all();
    }

private:
    void drain(uint32_t*) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!work_.empty()) {
            work_t w = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            queue_->process_chain(std::move(w));
            lock.lock();
        }
    }

    pipe_set_t* wake_;
    ordered_queue_t* queue_;
    std::mutex mutex_;
    std::deque<work_t> work_;
    pooled_handler_t handler_;
};

ordered_queue_t::ordered_queue_t(thread_pool_t& pool, pipe_set_t& wake,
                                 ordered_queue_client_t& client)
    : startable_t(pool),
      client_(&client),
      dispatcher_(std::make_unique<dispatcher_t>(pool, wake, *this)),
      logger_("ordered_queue"),
      state_(std::make_unique<state_t>()) {}

ordered_queue_t::~ordered_queue_t() = default;

void ordered_queue_t::on_start() { dispatcher_->start(); }

void ordered_queue_t::on_stop() { dispatcher_->stop(); }

void ordered_queue_t::push(ordered_item_t* raw, bool inline_processing) {
    ref_ptr_t<ordered_item_t> item(raw);
    work_t mine;
    {
        mutex_guard_t guard(mutex_);
        insert(item);
        release(inline_processing ? &mine : nullptr);
    }
    if (mine.item)
        process_chain(std::move(mine));
}

void ordered_queue_t::insert(const ref_ptr_t<ordered_item_t>& item) {
    state_t& s = *state_;
    if (item->generation() != s.producer_generation) {
        s.early.push_back(item);
        client_->changed(*this);
        return;
    }
    take(item);
    // Completing one generation may complete the following ones from the
    // early list as well.
    while (s.producer_remaining == 0) {
        ++s.producer_generation;
        s.producer_remaining = -1;
        promote();
    }
}

void ordered_queue_t::take(const ref_ptr_t<ordered_item_t>& item) {
    state_t& s = *state_;
    if (s.producer_remaining == -1)
        s.producer_remaining = item->generation_size();
    --s.producer_remaining;
    s.ready.push_back(item);
    client_->changed(*this);
}

void ordered_queue_t::promote() {
    state_t& s = *state_;
    for (auto it = s.early.begin(); it != s.early.end();) {
        if ((*it)->generation() != s.producer_generation) {
            ++it;
            continue;
        }
        take(*it);
        it = s.early.erase(it);
        if (s.producer_remaining == 0)
            break;
    }
}

void ordered_queue_t::release(work_t* inline_slot) {
    state_t& s = *state_;
    while (!s.ready.empty() && s.ready.front()->generation() == s.consumer_generation) {
        work_t w{std::move(s.ready.front()), s.epoch};
        s.ready.pop_front();
        client_->changed(*this);
        if (inline_slot != nullptr && !inline_slot->item)
            *inline_slot = std::move(w);
        else
            dispatcher_->hand_out(std::move(w));
    }
}

void ordered_queue_t::process_chain(work_t work) {
    state_t& s = *state_;
    while (work.item) {
        const uint8_t g = work.item->generation();
        const uint8_t n = work.item->generation_size();
        {
            mutex_guard_t guard(mutex_);
            if (s.reset_pending || work.epoch != s.epoch)
                return;
            ++s.in_flight;
        }
        client_->process(*this, work.item);
        work.item.reset();

        mutex_guard_t guard(mutex_);
        --s.in_flight;
        if (s.reset_pending) {
            if (s.in_flight == 0)
                perform_reset();
            return;
        }
        if (s.consumer_remaining == -1)
            s.consumer_remaining = n;
        --s.consumer_remaining;
        work_t next;
        if (s.consumer_remaining != 0) {
            release(&next);
        } else {
            ++s.in_flight;
            mutex_.unlock();
            client_->generation_done(*this, g);
            mutex_.lock();
            --s.in_flight;
            if (s.reset_pending) {
                if (s.in_flight == 0)
                    perform_reset();
                return;
            }
            ++s.consumer_generation;
            s.consumer_remaining = -1;
            release(&next);
        }
        work = std::move(next);
    }
}

void ordered_queue_t::reset(uint8_t initial_generation) {
    mutex_guard_t guard(mutex_);
    state_t& s = *state_;
    s.initial_generation = initial_generation;
    if (s.reset_pending)
        return;
    s.reset_pending = true;
    if (s.in_flight > 0) {
        logger_.debug("reset to generation %u waits for %d items in flight", initial_generation,
                      s.in_flight);
        return;
    }
    logger_.debug("reset to generation %u", initial_generation);
    perform_reset();
}

void ordered_queue_t::perform_reset() {
    if (client_->reset_allowed(*this))
        clear();
    state_->reset_pending = false;
}

void ordered_queue_t::clear() {
    state_t& s = *state_;
    s.producer_generation = s.initial_generation;
    s.consumer_generation = s.initial_generation;
    s.producer_remaining = -1;
    s.consumer_remaining = -1;
    ++s.epoch;
    // The items' destructors run here, under the queue's (recursive) mutex.
    s.early.clear();
    s.ready.clear();
    dispatcher_->drop_all();
    client_->changed(*this);
}

uint32_t ordered_queue_t::queued_count() const {
    mutex_guard_t guard(mutex_);
    return static_cast<uint32_t>(state_->early.size() + state_->ready.size());
}

uint8_t ordered_queue_t::producer_generation() const {
    mutex_guard_t guard(mutex_);
    return state_->producer_generation;
}

uint8_t ordered_queue_t::consumer_generation() const {
    mutex_guard_t guard(mutex_);
    return state_->consumer_generation;
}

}  // namespace base
