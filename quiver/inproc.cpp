#include "quiver/inproc.h"

#include "fiber/fiber.h"

namespace quiver {

// Mailbox

inproc_mailbox_t::inproc_mailbox_t(const iface_ptr_t<i_factory_registry_t>& factories,
                                   const iface_ptr_t<i_executor_t>& executor,
                                   const iface_ptr_t<i_event_handler_t>& handler)
    : executor_(executor), handler_(handler) {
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

inproc_mailbox_t::~inproc_mailbox_t() = default;

bool inproc_mailbox_t::post(const base::shared_buffer_t& message) {
    return post(base::shared_buffer_t(message));
}

bool inproc_mailbox_t::post(base::shared_buffer_t&& message) {
    bool was_empty;
    {
        base::spinlock_guard_t guard(lock_);
        was_empty = messages_.empty();
        messages_.push_back(std::move(message));
        size_.store(uint32_t(messages_.size()), std::memory_order_relaxed);
    }
    // A mailbox that held messages has its wake-up pending already.
    if (was_empty)
        event_->set();
    return !stopped();
}

bool inproc_mailbox_t::pop(base::shared_buffer_t& out) {
    base::shared_buffer_t taken;
    {
        base::spinlock_guard_t guard(lock_);
        if (messages_.empty())
            return false;
        taken = std::move(messages_.front());
        messages_.erase(messages_.begin());
        size_.store(uint32_t(messages_.size()), std::memory_order_relaxed);
    }
    out = std::move(taken);
    return true;
}

void inproc_mailbox_t::take_all(std::deque<base::shared_buffer_t>& out) {
    std::vector<base::shared_buffer_t> taken;
    take_all(taken);
    for (base::shared_buffer_t& message : taken)
        out.push_back(std::move(message));
}

void inproc_mailbox_t::take_all(std::vector<base::shared_buffer_t>& out) {
    if (out.empty()) {
        base::spinlock_guard_t guard(lock_);
        out.swap(messages_);
        size_.store(0, std::memory_order_relaxed);
        return;
    }
    base::spinlock_guard_t guard(lock_);
    for (base::shared_buffer_t& message : messages_)
        out.push_back(std::move(message));
    messages_.clear();
    size_.store(0, std::memory_order_relaxed);
}

void inproc_mailbox_t::put_back(std::deque<base::shared_buffer_t>& rest) {
    if (rest.empty())
        return;
    {
        base::spinlock_guard_t guard(lock_);
        messages_.insert(messages_.begin(), std::make_move_iterator(rest.begin()),
                         std::make_move_iterator(rest.end()));
        size_.store(uint32_t(messages_.size()), std::memory_order_relaxed);
    }
    rest.clear();
}

void inproc_mailbox_t::put_back(std::vector<base::shared_buffer_t>& rest, size_t from) {
    if (from >= rest.size())
        return;
    base::spinlock_guard_t guard(lock_);
    messages_.insert(messages_.begin(), std::make_move_iterator(rest.begin() + from),
                     std::make_move_iterator(rest.end()));
    size_.store(uint32_t(messages_.size()), std::memory_order_relaxed);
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
    // Mirrored under the lock: a look from the owner's serving loop takes
    // none. Relaxed is enough: whatever it misses comes with its wake-up.
    return size_.load(std::memory_order_relaxed);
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
