#include "quiver/inproc.h"

#include "fiber/fiber.h"

namespace quiver {

// Mailbox

namespace {

// Its address tells threads apart without a system call.
thread_local char thread_mark;

// The buffer gives its block's reference to the slot.
void detach_into(base::shared_buffer_t& message, base::buffer_block_t*& block, uint32_t& offset,
                 uint32_t& length) {
    block = message.block();
    offset = message.offset();
    length = message.size();
    // Made anew without storage over the old one, whose destructor would
    // only have let the reference go.
    new (&message) base::shared_buffer_t();
}

// A buffer over the slot's block that takes over the slot's reference.
void adopt_into(std::vector<base::shared_buffer_t>& out, base::buffer_block_t* block,
                uint32_t offset, uint32_t length) {
    // A block that the slot alone holds is nobody else's to count: its
    // count is set plainly (the usual case, a message handed over).
    const bool alone = block && block->count.load(std::memory_order_relaxed) == 1;
    out.emplace_back(block, offset, length);
    if (alone)
        block->count.store(1, std::memory_order_relaxed);
    else if (block)
        block->count.fetch_sub(1, std::memory_order_relaxed);
}

// The first message of `from` (or all) to the end of `out`.
void move_front(std::deque<base::shared_buffer_t>& from, std::vector<base::shared_buffer_t>& out,
                bool one) {
    while (!from.empty()) {
        out.push_back(std::move(from.front()));
        from.pop_front();
        if (one)
            break;
    }
}

}  // namespace

inproc_mailbox_t::inproc_mailbox_t(const iface_ptr_t<i_factory_registry_t>& factories,
                                   const iface_ptr_t<i_executor_t>& executor,
                                   const iface_ptr_t<i_event_handler_t>& handler)
    : owner_thread_(&thread_mark),
      ring_(new slot_t[ring_slots]),
      executor_(executor),
      handler_(handler) {
    for (uint32_t i = 0; i < ring_slots; ++i)
        ring_[i].seq.store(i, std::memory_order_relaxed);
    if (fiber::current())
        event_ = iface_ptr_t<i_event_t>(new fiber_event_t());
    else if (factories)
        event_ = query<i_event_t>(factories->create_class(iid_event).peek());
    if (!event_)
        event_ = iface_ptr_t<i_event_t>(new pipe_event_t());
    // Only the owner's executor watches the mailbox's event.
    if (auto* pipe = dynamic_cast<pipe_event_t*>(event_.peek()))
        pipe->allow_edge();
    if (executor_) {
        iface_ptr_t<i_reactor_source_t> source(event_.peek());
        executor_->add_source(source);
        executor_->subscribe(source, handler_);
    }
}

inproc_mailbox_t::~inproc_mailbox_t() {
    // Nobody posts any more (posters hold the mailbox): every claimed slot
    // holds its message.
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    for (uint64_t head = head_.load(std::memory_order_relaxed); head != tail; ++head)
        base::buffer_block_t::release_storage(ring_[head % ring_slots].block);
}

bool inproc_mailbox_t::post(const base::shared_buffer_t& message) {
    return post(base::shared_buffer_t(message));
}

bool inproc_mailbox_t::post(base::shared_buffer_t&& message) {
    // A post on the owner's thread (a fiber of its scheduler, or the owner
    // itself) never meets the owner's rest halfway: program order alone
    // shows the one to the other.
    const bool own_thread = owner_thread_ == &thread_mark;
    if (!post_to_ring(message, own_thread))
        post_to_overflow(std::move(message));
    wake_if_resting(own_thread);
    return !stopped();
}

bool inproc_mailbox_t::post_to_ring(base::shared_buffer_t& message, bool own_thread) {
    // Once one post went to the overflow list, later ones follow it there
    // until the owner has taken them all.
    if (overflowing_.load(std::memory_order_acquire))
        return false;
    uint64_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
        slot_t& slot = ring_[pos % ring_slots];
        const int64_t lag = int64_t(slot.seq.load(std::memory_order_acquire) - pos);
        if (lag < 0)
            return false;  // a lap behind: the owner has not taken that message yet
        if (lag > 0) {
            pos = tail_.load(std::memory_order_relaxed);  // claimed by another poster
            continue;
        }
        if (!tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
            continue;
        detach_into(message, slot.block, slot.offset, slot.length);
        // From another thread, sequentially consistent with the look at
        // `resting_` that follows and with the owner's rest: either the
        // owner sees the message or this post sees the owner resting.
        slot.seq.store(pos + 1, own_thread ? std::memory_order_release : std::memory_order_seq_cst);
        return true;
    }
}

void inproc_mailbox_t::post_to_overflow(base::shared_buffer_t&& message) {
    base::spinlock_guard_t guard(overflow_lock_);
    overflow_.push_back(std::move(message));
    overflow_size_.store(uint32_t(overflow_.size()), std::memory_order_relaxed);
    overflowing_.store(true, std::memory_order_seq_cst);
}

void inproc_mailbox_t::wake_if_resting(bool own_thread) {
    // Posts that meet here together may each set the event: one wake-up
    // more, that finds nothing. The owner may rest again in between; the
    // event set after the flag brings it back to take and rest anew.
    if (resting_.load(own_thread ? std::memory_order_relaxed : std::memory_order_seq_cst)) {
        resting_.store(false, std::memory_order_relaxed);
        event_->set();
    }
}

bool inproc_mailbox_t::has_message() const {
    if (!front_.empty())
        return true;
    const uint64_t head = head_.load(std::memory_order_relaxed);
    if (ring_[head % ring_slots].seq.load(std::memory_order_seq_cst) == head + 1)
        return true;
    // A slot claimed and not yet filled comes first; its poster wakes the
    // owner once it is filled.
    return overflowing_.load(std::memory_order_seq_cst) &&
           tail_.load(std::memory_order_seq_cst) == head;
}

bool inproc_mailbox_t::rest_and_look() {
    resting_.store(true, std::memory_order_seq_cst);
    if (!has_message())
        return false;
    // Busy again. When a poster saw the flag its event comes too: one
    // wake-up that finds nothing.
    resting_.store(false, std::memory_order_relaxed);
    return true;
}

void inproc_mailbox_t::rest() {
    // Only the owner sets the flag: when it reads set, a post either sees
    // it so or has seen it and sets the event.
    if (resting_.load(std::memory_order_relaxed))
        return;
    resting_.store(true, std::memory_order_seq_cst);
    if (has_message()) {
        resting_.store(false, std::memory_order_relaxed);
        event_->set();
    }
}

bool inproc_mailbox_t::take(std::vector<base::shared_buffer_t>& out, bool one) {
    const size_t before = out.size();
    // Shared counters are written only when they change: an empty take
    // leaves their cache lines clean for the posters.
    if (!front_.empty()) {
        move_front(front_, out, one);
        front_size_.store(uint32_t(front_.size()), std::memory_order_relaxed);
        if (one && out.size() > before)
            return true;
    }
    const uint64_t first = head_.load(std::memory_order_relaxed);
    uint64_t head = first;
    for (;;) {
        slot_t& slot = ring_[head % ring_slots];
        if (slot.seq.load(std::memory_order_acquire) != head + 1)
            break;
        adopt_into(out, slot.block, slot.offset, slot.length);
        // Free for the claim one lap later.
        slot.seq.store(head + ring_slots, std::memory_order_release);
        ++head;
        if (one)
            break;
    }
    if (head != first)
        head_.store(head, std::memory_order_release);
    if (one && out.size() > before)
        return true;
    // The overflow list holds what was posted after the ring's messages:
    // only once the ring is empty.
    if (overflowing_.load(std::memory_order_acquire) &&
        tail_.load(std::memory_order_acquire) == head) {
        base::spinlock_guard_t guard(overflow_lock_);
        move_front(overflow_, out, one);
        overflow_size_.store(uint32_t(overflow_.size()), std::memory_order_relaxed);
        if (overflow_.empty())
            overflowing_.store(false, std::memory_order_release);
    }
    return out.size() > before;
}

bool inproc_mailbox_t::pop(base::shared_buffer_t& out) {
    for (;;) {
        if (take(popped_, true)) {
            out = std::move(popped_.front());
            popped_.clear();
            return true;
        }
        if (!rest_and_look())
            return false;
    }
}

void inproc_mailbox_t::take_all(std::vector<base::shared_buffer_t>& out) {
    for (;;) {
        if (take(out, false) || !rest_and_look())
            return;
    }
}

void inproc_mailbox_t::take_all(std::deque<base::shared_buffer_t>& out) {
    std::vector<base::shared_buffer_t> taken;
    take_all(taken);
    for (base::shared_buffer_t& message : taken)
        out.push_back(std::move(message));
    if (!taken.empty())
        rest();
}

void inproc_mailbox_t::put_back(std::deque<base::shared_buffer_t>& rest) {
    front_.insert(front_.begin(), std::make_move_iterator(rest.begin()),
                  std::make_move_iterator(rest.end()));
    front_size_.store(uint32_t(front_.size()), std::memory_order_relaxed);
    rest.clear();
}

void inproc_mailbox_t::put_back(std::vector<base::shared_buffer_t>& rest, size_t from) {
    if (from >= rest.size())
        return;
    front_.insert(front_.begin(), std::make_move_iterator(rest.begin() + from),
                  std::make_move_iterator(rest.end()));
    front_size_.store(uint32_t(front_.size()), std::memory_order_relaxed);
}

void inproc_mailbox_t::signal() { event_->set(); }

void inproc_mailbox_t::stop() {
    stopped_.store(true, std::memory_order_release);
    if (iface_ptr_t<i_executor_t> executor = executor_.load()) {
        iface_ptr_t<i_reactor_source_t> source(event_.peek());
        executor->unsubscribe(source, handler_.load());
        executor->remove_source(source);
        executor_.clear();
    }
    handler_.clear();
}

uint32_t inproc_mailbox_t::count() const {
    // The head first: every position below it was claimed before, so the
    // tail read after it is no smaller.
    const uint64_t head = head_.load(std::memory_order_acquire);
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    return uint32_t(tail - head) + overflow_size_.load(std::memory_order_relaxed) +
           front_size_.load(std::memory_order_relaxed);
}

// Directory

namespace {

struct directory_t {
    base::recursive_mutex_t mutex;
    std::map<rpc_address_t, mailbox_ref_t> map;
};

directory_t& directory() {
    // Never destroyed: apartments of late threads may still unregister.
    static directory_t* d = new directory_t();
    return *d;
}

}  // namespace

size_t inproc_directory_size() {
    directory_t& d = directory();
    base::mutex_guard_t guard(d.mutex);
    return d.map.size();
}

inproc_directory_entry_t::inproc_directory_entry_t(
    const rpc_address_t& address, const iface_ptr_t<i_factory_registry_t>& factories,
    const iface_ptr_t<i_executor_t>& executor, const iface_ptr_t<i_event_handler_t>& handler)
    : address_(address), own_(new inproc_mailbox_t(factories, executor, handler)) {
    mailbox_ref_t replaced;  // released after the lock
    directory_t& d = directory();
    {
        base::mutex_guard_t guard(d.mutex);
        mailbox_ref_t& slot = d.map[address_];
        replaced = std::move(slot);
        slot = own_.load();
    }
    own_raw_ = own_.load().get();
    registered_ = true;
}

inproc_directory_entry_t::~inproc_directory_entry_t() {
    if (registered_)
        unregister();
}

mailbox_ref_t inproc_directory_entry_t::own_mailbox() const { return own_.load(); }

void inproc_directory_entry_t::refresh() {
    std::map<rpc_address_t, mailbox_ref_t> fresh;
    directory_t& d = directory();
    {
        base::mutex_guard_t guard(d.mutex);
        fresh = d.map;
    }
    last_mailbox_ = nullptr;
    ++generation_;
    snapshot_.swap(fresh);  // the old snapshot is released here, unlocked
}

inproc_mailbox_t* inproc_directory_entry_t::find_mailbox_peek(const rpc_address_t& address) {
    if (last_mailbox_ && last_address_ == address && !last_mailbox_->stopped())
        return last_mailbox_;
    auto it = snapshot_.find(address);
    if (it == snapshot_.end() || it->second->stopped()) {
        refresh();
        it = snapshot_.find(address);
        if (it == snapshot_.end() || it->second->stopped())
            return nullptr;
    }
    last_address_ = address;
    last_mailbox_ = it->second.get();
    return last_mailbox_;
}

mailbox_ref_t inproc_directory_entry_t::find_mailbox(const rpc_address_t& address) {
    return mailbox_ref_t(find_mailbox_peek(address));
}

void inproc_directory_entry_t::forget_address(const rpc_address_t& address) {
    if (last_mailbox_ && last_address_ == address)
        last_mailbox_ = nullptr;
    ++generation_;
    snapshot_.erase(address);
}

void inproc_directory_entry_t::unregister() {
    registered_ = false;
    own_raw_ = nullptr;
    mailbox_ref_t own = own_.load();
    if (own) {
        own->stop();
        own_.reset();
    }
    last_mailbox_ = nullptr;
    ++generation_;
    std::map<rpc_address_t, mailbox_ref_t> gone;
    gone.swap(snapshot_);
    mailbox_ref_t erased;
    directory_t& d = directory();
    base::mutex_guard_t guard(d.mutex);
    auto it = d.map.find(address_);
    // A later registration under the same address keeps its entry.
    if (it != d.map.end() && it->second == own) {
        erased = std::move(it->second);
        d.map.erase(it);
    }
}

}  // namespace quiver
