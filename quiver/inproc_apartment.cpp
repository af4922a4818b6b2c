#include "quiver/inproc_apartment.h"

#include "base/crypto/guid.h"
#include "base/log/log.h"

namespace quiver {

namespace {

// Call objects of the built-in methods.
class call_base_t : public object_t<i_call_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_call_t::iid || id == iid_base)
            return answer(static_cast<i_call_t*>(this));
        return nullptr;
    }
    void read_results(i_message_reader_t&) override {}
};

class ref_call_t final : public call_base_t {
public:
    ref_call_t(const rpc_ref_t& ref, uint32_t count, bool with_count)
        : ref_(ref), count_(count), with_count_(with_count) {}
    void write_arguments(i_message_writer_t& writer) override {
        write_record(writer, ref_);
        if (with_count_)
            writer.write_u32(count_);
    }

private:
    rpc_ref_t ref_;
    uint32_t count_;
    bool with_count_;
};

class address_call_t final : public call_base_t {
public:
    explicit address_call_t(const rpc_address_t& address) : address_(address) {}
    void write_arguments(i_message_writer_t& writer) override { write_record(writer, address_); }

private:
    rpc_address_t address_;
};

class query_interface_call_t final : public call_base_t {
public:
    query_interface_call_t(uint64_t object, const iid_t& id, const rpc_address_t& asker)
        : object_(object), iid_(id), asker_(asker) {}
    void write_arguments(i_message_writer_t& writer) override {
        writer.write_u64(object_);
        writer.write_id(iid_);
        write_record(writer, asker_);
    }
    void read_results(i_message_reader_t& reader) override { read_record(reader, answer_); }
    const rpc_stub_address_t& answer_address() const { return answer_; }

private:
    uint64_t object_;
    iid_t iid_;
    rpc_address_t asker_;
    rpc_stub_address_t answer_;
};

// The process-wide named-object storage.
struct storage_entry_t {
    rpc_stub_address_t stub;
    iface_ptr_t<i_base_t> object;
};

struct storage_t {
    base::recursive_mutex_t mutex;
    std::map<iid_t, storage_entry_t> map;
};

storage_t& storage() {
    static storage_t* s = new storage_t();
    return *s;
}

const base::logger_t& apartment_logger() {
    static const base::logger_t logger("inproc_apartment");
    return logger;
}

}  // namespace

// Construction and faces

inproc_apartment_t::inproc_apartment_t(const apartment_args_t& args)
    : inproc_apartment_t(args, current_rpc_address(), true) {}

inproc_apartment_t::inproc_apartment_t(const apartment_args_t& args, const rpc_address_t& address,
                                       bool in_process)
    : binding_("inproc_apartment"),
      provider_(args.provider),
      core_("inproc_apartment", *args.flags, {}, args.provider, args.factories, args.recorder),
      address_(address),
      executor_(args.executor),
      fiber_loop_(as_fiber_reactor(executor_.peek())) {
    if (in_process)
        entry_ = std::make_unique<inproc_directory_entry_t>(address_, args.factories, executor_,
                                                            iface_ptr_t<i_event_handler_t>(this));
    core_.set_apartment(self());
}

// The in-process transport: the mailbox directory.

rpc_address_t inproc_apartment_t::key_address(const rpc_address_t& address) const {
    rpc_address_t key = address;
    key.process_id = 0;
    key.client_id = 0;
    return key;
}

rpc_ref_t inproc_apartment_t::keyed(rpc_ref_t ref) const {
    ref.holder = key_address(ref.holder);
    return ref;
}

rpc_stub_address_t inproc_apartment_t::keyed(rpc_stub_address_t stub) const {
    stub.owner = key_address(stub.owner);
    return stub;
}

bool inproc_apartment_t::is_own(const rpc_address_t& address) const {
    return key_address(address) == key_address(address_);
}

bool inproc_apartment_t::transport_reaches(const rpc_address_t& target) {
    return entry_ && entry_->find_mailbox_peek(target);
}

inproc_apartment_t::route_t inproc_apartment_t::route(const rpc_address_t& target) {
    if (!entry_)
        return route_t{transport_reaches(target), nullptr, 0};
    inproc_mailbox_t* mailbox = entry_->find_mailbox_peek(target);
    return route_t{mailbox != nullptr, mailbox, entry_->snapshot_generation()};
}

bool inproc_apartment_t::deliver(const route_t& route, const rpc_address_t& target,
                                 base::shared_buffer_t& message) {
    if (!entry_)
        return transport_send(target, message);
    // The mailbox found before the message was written, unless the
    // snapshot that holds it changed meanwhile (writing may call out) or
    // it stopped (a lookup then finds its successor, if any).
    inproc_mailbox_t* mailbox = route.mailbox;
    if (!mailbox || route.generation != entry_->snapshot_generation() || mailbox->stopped())
        mailbox = entry_->find_mailbox_peek(target);
    // Handed over, not copied: the receiver holds the block alone and can
    // keep it for the next message.
    return mailbox && mailbox->post(std::move(message));
}

bool inproc_apartment_t::transport_send(const rpc_address_t& target,
                                        const base::shared_buffer_t& message) {
    // The snapshot keeps the mailbox counted while this thread posts.
    inproc_mailbox_t* mailbox = entry_ ? entry_->find_mailbox_peek(target) : nullptr;
    return mailbox && mailbox->post(message);
}

void inproc_apartment_t::transport_take(std::deque<incoming_t>& batch) {
    inproc_mailbox_t* mailbox = entry_ ? entry_->own_mailbox_peek() : nullptr;
    if (!mailbox)
        return;
    mailbox->take_all(taken_);
    for (base::shared_buffer_t& message : taken_)
        batch.push_back(incoming_t{std::move(message), false, {}});
    taken_.clear();
}

void inproc_apartment_t::transport_put_back(std::deque<incoming_t>& rest) {
    inproc_mailbox_t* mailbox = entry_ ? entry_->own_mailbox_peek() : nullptr;
    if (!mailbox || rest.empty()) {
        rest.clear();
        return;
    }
    std::vector<base::shared_buffer_t> messages;
    messages.reserve(rest.size());
    for (incoming_t& in : rest)
        messages.push_back(std::move(in.message));
    rest.clear();
    mailbox->put_back(messages, 0);
    mailbox->signal();
}

void inproc_apartment_t::transport_signal() {
    // Any thread: the counted copy keeps the mailbox while it is signalled.
    if (entry_)
        if (mailbox_ref_t own = entry_->own_mailbox())
            own->signal();
}

void inproc_apartment_t::transport_forget(const rpc_address_t& address) {
    if (entry_)
        entry_->forget_address(address);
}

void inproc_apartment_t::transport_stop(std::deque<incoming_t>& unread) {
    mailbox_ref_t own = entry_ ? entry_->own_mailbox() : mailbox_ref_t();
    if (!own)
        return;
    own->stop();
    std::deque<base::shared_buffer_t> messages;
    own->take_all(messages);
    for (base::shared_buffer_t& message : messages)
        unread.push_back(incoming_t{std::move(message), false, {}});
}

void inproc_apartment_t::transport_end() {
    if (entry_)
        entry_->unregister();
}

bool inproc_apartment_t::storage_publish(const iid_t& id, const rpc_stub_address_t& stub,
                                         const iface_ptr_t<i_base_t>& object) {
    storage_t& s = storage();
    base::mutex_guard_t guard(s.mutex);
    return s.map.emplace(id, storage_entry_t{stub, object}).second;
}

bool inproc_apartment_t::storage_taken(const iid_t& id) {
    storage_t& s = storage();
    base::mutex_guard_t guard(s.mutex);
    return s.map.count(id) != 0;
}

bool inproc_apartment_t::storage_withdraw(const iid_t& id) {
    storage_entry_t taken;
    storage_t& s = storage();
    {
        base::mutex_guard_t guard(s.mutex);
        auto it = s.map.find(id);
        if (it == s.map.end())
            return false;
        taken = std::move(it->second);
        s.map.erase(it);
    }
    return true;  // `taken` lets the object go here, unlocked
}

bool inproc_apartment_t::storage_find(const iid_t& id, rpc_stub_address_t& stub,
                                      iface_ptr_t<i_base_t>& object) {
    storage_t& s = storage();
    base::mutex_guard_t guard(s.mutex);
    auto it = s.map.find(id);
    if (it == s.map.end())
        return false;
    stub = it->second.stub;
    object = it->second.object;
    return true;
}

void inproc_apartment_t::storage_withdraw_own() {
    std::vector<storage_entry_t> withdrawn;  // released after the lock
    storage_t& s = storage();
    base::mutex_guard_t guard(s.mutex);
    for (auto it = s.map.begin(); it != s.map.end();) {
        if (it->second.stub.owner == address_) {
            withdrawn.push_back(std::move(it->second));
            it = s.map.erase(it);
        } else {
            ++it;
        }
    }
}

inproc_apartment_t::~inproc_apartment_t() = default;

iface_ptr_t<i_rpc_apartment_t> inproc_apartment_t::self() {
    return iface_ptr_t<i_rpc_apartment_t>(static_cast<i_rpc_apartment_t*>(this));
}

i_base_t* inproc_apartment_t::query_interface(const iid_t& id) {
    if (id == i_export_table_t::iid)  // asked by every invoker: first
        return answer(static_cast<i_export_table_t*>(this));
    if (id == i_inproc_apartment_t::iid || id == iid_base)
        return answer(static_cast<i_inproc_apartment_t*>(this));
    if (id == i_rpc_apartment_t::iid)
        return answer(static_cast<i_rpc_apartment_t*>(this));
    if (id == i_event_handler_t::iid)
        return answer(static_cast<i_event_handler_t*>(this));
    if (id == i_rpc_address_logout_t::iid)
        return answer(static_cast<i_rpc_address_logout_t*>(this));
    if (id == i_rpc_address_observer_registry_t::iid)
        return answer(static_cast<i_rpc_address_observer_registry_t*>(this));
    if (id == i_apartment_flags_t::iid)
        return answer(static_cast<i_apartment_flags_t*>(this));
    return nullptr;
}

iface_ptr_t<i_rpc_apartment_t> make_inproc_apartment(const apartment_args_t& args) {
    return iface_ptr_t<i_rpc_apartment_t>(
        static_cast<i_rpc_apartment_t*>(new inproc_apartment_t(args)));
}

// Exports

rpc_stub_address_t inproc_apartment_t::export_interface(i_base_t* object, const iid_t& id) {
    rpc_stub_address_t stub;
    stub.owner = address_;
    stub.iid = id;
    auto key = std::make_pair(object, id);
    auto known = export_keys_.find(key);
    if (known != export_keys_.end()) {
        stub.object = known->second;
        stub.offset = exports_[known->second].offset;
        return stub;
    }
    export_entry_t entry;
    entry.object = iface_ptr_t<i_base_t>(object);
    entry.iid = id;
    if (iface_ptr_t<i_base_t> identity = interface_cast(object, iid_base))
        entry.offset = int32_t(reinterpret_cast<const char*>(object) -
                               reinterpret_cast<const char*>(identity.peek()));
    stub.object = next_export_handle();
    stub.offset = entry.offset;
    exports_.emplace(stub.object, std::move(entry));
    export_keys_.emplace(key, stub.object);
    return stub;
}

iface_ptr_t<i_base_t> inproc_apartment_t::resolve(uint64_t handle) {
    auto it = exports_.find(handle);
    // The table is this thread's: counted plainly, not through a locked copy.
    return it == exports_.end() ? iface_ptr_t<i_base_t>()
                                : iface_ptr_t<i_base_t>(it->second.object.peek());
}

void inproc_apartment_t::drop_export_if_unused(uint64_t handle) {
    auto it = exports_.find(handle);
    if (it == exports_.end() || it->second.counts || it->second.published)
        return;
    export_entry_t gone = std::move(it->second);
    export_keys_.erase(std::make_pair(gone.object.peek(), gone.iid));
    exports_.erase(it);
    // A kept invoker may hold the object and answer its handle.
    core_.drop_kept_invokers();
}

// References

void inproc_apartment_t::add_rpc_ref(const rpc_ref_t& ref) {
    binding_.check("add_rpc_ref");
    auto it = exports_.find(ref.object);
    if (it == exports_.end()) {
        apartment_logger().error("add_rpc_ref for handle %llu, which this apartment never exported",
                                 (unsigned long long)ref.object);
        return;
    }
    const uint32_t count = ++references_[keyed(ref)];
    ++it->second.counts;
    it->second.object->add_ref();
    apartment_logger().verbose("%s holds %s #%llu %u times", rpc_address_text(ref.holder).c_str(),
                               iid_text(ref.iid).c_str(), (unsigned long long)ref.object, count);
}

void inproc_apartment_t::release_counts(const rpc_ref_t& key, uint32_t count) {
    auto it = exports_.find(key.object);
    if (it == exports_.end())
        return;
    iface_ptr_t<i_base_t> object = it->second.object;
    it->second.counts -= std::min(count, it->second.counts);
    drop_export_if_unused(key.object);
    for (uint32_t i = 0; i < count; ++i)
        object->release();
}

void inproc_apartment_t::rem_rpc_ref(const rpc_ref_t& ref, uint32_t count) {
    binding_.check("rem_rpc_ref");
    const rpc_ref_t key = keyed(ref);
    auto it = references_.find(key);
    if (it == references_.end())
        return;
    uint32_t n = count;
    if (n > it->second) {
        // Never more than is held: the rest would be other holders' counts.
        apartment_logger().error("%s returns %u counts of #%llu but holds %u",
                                 rpc_address_text(ref.holder).c_str(), count,
                                 (unsigned long long)ref.object, it->second);
        n = it->second;
    }
    it->second -= n;
    if (it->second == 0)
        references_.erase(it);
    release_counts(key, n);
}

uint32_t inproc_apartment_t::reference_count(const rpc_ref_t& ref) const {
    auto it = references_.find(keyed(ref));
    return it == references_.end() ? 0 : it->second;
}

// Proxies

iface_ptr_t<i_base_t> inproc_apartment_t::acquire(const rpc_stub_address_t& address, bool borrowed,
                                                  bool shortcut) {
    if (address.object == 0)
        return {};
    const rpc_stub_address_t key = keyed(address);
    if (shortcut && is_own(key.owner))
        return resolve(key.object);
    run_queued_releases();
    auto it = proxies_.find(key);
    if (it != proxies_.end()) {
        if (!borrowed)
            ++it->second.count;
        return iface_ptr_t<i_base_t>(it->second.proxy);
    }
    const rpc_ref_t ref{key.iid, key.object, address_};
    iface_ptr_t<i_proxy_factory_t> factory = get_interface_registry().find_interface(key.iid);
    if (!factory) {
        apartment_logger().error("no proxy for interface %s", iid_text(key.iid).c_str());
        if (!borrowed) {
            try {
                post_release(ref, key.owner, 1);
            } catch (const except_t& e) {
                apartment_logger().verbose("count of %s not returned: %s",
                                           iid_text(key.iid).c_str(), e.name());
            }
        }
        return {};
    }
    try {
        if (borrowed)
            post_acquire(ref, key.owner);
        iface_ptr_t<i_base_t> proxy = factory->create_proxy(self(), key);
        if (!proxy)
            return {};
        proxies_[key] = proxy_entry_t{1, proxy.peek()};
        return proxy;
    } catch (const except_t& e) {
        apartment_logger().error("proxy of %s cannot be made: %s",
                                 rpc_address_text(key.owner).c_str(), e.name());
        return {};
    }
}

iface_ptr_t<i_base_t> inproc_apartment_t::acquire_rpc_stub(const rpc_stub_address_t& address,
                                                           bool borrowed) {
    binding_.check("acquire_rpc_stub");
    return acquire(address, borrowed, true);
}

void inproc_apartment_t::release_rpc_stub(const rpc_stub_address_t& address) {
    if (!binding_.is_owner()) {
        // A proxy dropped on a foreign thread: its counts go back from the
        // apartment's own thread.
        {
            base::spinlock_guard_t guard(released_lock_);
            released_elsewhere_.push_back(address);
            has_released_elsewhere_.store(true, std::memory_order_release);
        }
        transport_signal();
        return;
    }
    auto it = proxies_.find(address);
    if (it == proxies_.end())
        return;
    const uint32_t count = it->second.count;
    proxies_.erase(it);
    try {
        post_release(rpc_ref_t{address.iid, address.object, address_}, address.owner, count);
    } catch (const except_t& e) {
        apartment_logger().error("release of %s failed: %s",
                                 rpc_address_text(address.owner).c_str(), e.name());
    }
}

void inproc_apartment_t::run_queued_releases() {
    // Checked without the lock first: this runs for every batch of messages.
    if (!has_released_elsewhere_.load(std::memory_order_acquire))
        return;
    std::vector<rpc_stub_address_t> queued;
    {
        base::spinlock_guard_t guard(released_lock_);
        queued.swap(released_elsewhere_);
        has_released_elsewhere_.store(false, std::memory_order_relaxed);
    }
    for (const rpc_stub_address_t& address : queued)
        release_rpc_stub(address);
}

iface_ptr_t<i_base_t> inproc_apartment_t::create_rpc_stub(const iface_ptr_t<i_base_t>& object,
                                                          const iid_t& iid) {
    binding_.check("create_rpc_stub");
    core_.check_open("create_rpc_stub");
    if (!object || query<i_proxy_control_t>(object))
        return {};
    const rpc_stub_address_t stub = export_interface(object.peek(), iid);
    iface_ptr_t<i_base_t> proxy = acquire(stub, false, false);
    if (proxy)
        add_rpc_ref(rpc_ref_t{iid, stub.object, address_});
    return proxy;
}

iface_ptr_t<i_base_t> inproc_apartment_t::copy_rpc_stub(const iface_ptr_t<i_base_t>& proxy) {
    binding_.check("copy_rpc_stub");
    core_.check_open("copy_rpc_stub");
    if (!proxy)
        return {};
    iface_ptr_t<i_proxy_control_t> control = query<i_proxy_control_t>(proxy);
    if (!control) {
        apartment_logger().error("copy_rpc_stub of an object that is no proxy");
        return {};
    }
    iface_ptr_t<i_rpc_apartment_t> owner = control->get_apartment();
    if (owner.peek() == static_cast<i_rpc_apartment_t*>(this))
        return proxy;
    if (!owner)
        return {};
    if (owner->get_kind() != get_kind())
        throw except_t(rpc_apartment_not_supported);
    return acquire(control->get_stub_address(), true, false);
}

// Calls

void inproc_apartment_t::upapartment_rpc_address(rpc_address_t&) {
    binding_.check("upapartment_rpc_address");
}

void inproc_apartment_t::post_to(const rpc_address_t& target, const iface_ptr_t<i_call_t>& call,
                                 const rpc_stub_address_t& stub, const mid_t& method) {
    const route_t to = route(target);
    if (!to.reaches)
        return;  // nobody there: a posted call is dropped
    base::shared_buffer_t buffer;
    const message_wipe_guard_t wipe(buffer);  // unless handed over whole
    call_ref_list_t refs(provider_);
    core_.write_call(call, stub, method, nullptr, buffer, refs);
    refs.run();
    (void)deliver(to, target, buffer);
}

void inproc_apartment_t::post_call(const iface_ptr_t<i_call_t>& call,
                                   const rpc_stub_address_t& target, const mid_t& method) {
    binding_.check("post_call");
    post_to(key_address(target.owner), call, target, method);
}

void inproc_apartment_t::post_acquire(const rpc_ref_t& ref, const rpc_address_t& owner) {
    binding_.check("post_acquire");
    rpc_stub_address_t stub;
    stub.owner = owner;
    post_to(stub.owner, iface_ptr_t<i_call_t>(new ref_call_t(ref, 0, false)), stub,
            mid_rpc_acquire);
}

void inproc_apartment_t::post_release(const rpc_ref_t& ref, const rpc_address_t& owner,
                                      uint32_t count) {
    binding_.check("post_release");
    rpc_stub_address_t stub;
    stub.owner = owner;
    post_to(key_address(stub.owner), iface_ptr_t<i_call_t>(new ref_call_t(ref, count, true)), stub,
            mid_rpc_release);
}

void inproc_apartment_t::send_call(const iface_ptr_t<i_call_t>& call,
                                   const rpc_stub_address_t& target, const mid_t& method) {
    binding_.check("send_call");
    if (core_.flags() & flag_sync_disabled)
        throw except_t(sync_disabled);
    const rpc_address_t owner = key_address(target.owner);
    const route_t to = route(owner);
    if (!to.reaches)
        throw except_t(rpc_e_disconnected);
    pending_call_t pending;
    pending.reply_to = address_;
    base::shared_buffer_t buffer;
    const message_wipe_guard_t wipe(buffer);  // unless handed over whole
    call_ref_list_t refs(provider_);
    rpc_stub_address_t routed = target;
    routed.owner = owner;
    core_.write_call(call, routed, method, &pending, buffer, refs);
    // The record leaves the table on every way out of this call.
    struct forget_t {
        local_rpc_core_t& core;
        pending_call_t& pending;
        ~forget_t() { core.forget(pending); }
    } forget{core_, pending};
    refs.run();
    if (!deliver(to, owner, buffer))
        throw except_t(rpc_e_disconnected);  // gone meanwhile: nobody will answer
    // The wait serves this apartment's mail: a mailbox that counts its
    // owner busy (a call made while serving a batch) must wake it again.
    if (inproc_mailbox_t* own = entry_ ? entry_->own_mailbox_peek() : nullptr)
        own->rest();
    transport_before_wait();
    wait_for_reply(executor_.peek(), fiber_loop_, pending, call_timeout_for(owner));
    if (pending.state == pending_call_t::call_failed)
        throw except_t(pending.error);
}

iface_ptr_t<i_base_t> inproc_apartment_t::send_query_interface(const rpc_stub_address_t& object,
                                                               const iid_t& id) {
    binding_.check("send_query_interface");
    return remote_query_interface(address_, object, id, self());
}

iface_ptr_t<i_base_t> remote_query_interface(const rpc_address_t& own,
                                             const rpc_stub_address_t& target, const iid_t& id,
                                             const iface_ptr_t<i_rpc_apartment_t>& apartment) {
    rpc_address_t asker = own;
    apartment->upapartment_rpc_address(asker);
    iface_ptr_t<query_interface_call_t> call(new query_interface_call_t(target.object, id, asker));
    apartment->send_call(iface_ptr_t<i_call_t>(call.peek()), target, mid_rpc_query_interface);
    rpc_stub_address_t answer = call->answer_address();
    answer.owner.client_id = target.owner.client_id;
    if (answer.object == 0)
        return {};
    return apartment->acquire_rpc_stub(answer, false);
}

// Incoming messages

void inproc_apartment_t::handle_event(const iface_ptr_t<i_reactor_source_t>&) {
    receive_and_invoke();
}

bool inproc_apartment_t::drop_peer(const rpc_address_t& gone, error_code_t code) {
    transport_forget(gone);
    bool had_proxies = false;
    for (auto it = proxies_.begin(); it != proxies_.end();) {
        if (it->first.owner == gone) {
            i_base_t* proxy = it->second.proxy;
            it = proxies_.erase(it);
            if (iface_ptr_t<i_proxy_control_t> control = query<i_proxy_control_t>(proxy))
                control->disconnect();
            had_proxies = true;
        } else {
            ++it;
        }
    }
    core_.fail_pending_calls(rpc_address_logout_t{gone, code});
    return had_proxies;
}

bool inproc_apartment_t::read_incoming(const base::shared_buffer_t& message,
                                       const rpc_address_t* sender,
                                       const iface_ptr_t<i_rpc_apartment_t>& face,
                                       std::vector<incoming_call_t>& calls,
                                       std::set<rpc_address_t>& logged_out) {
    bool was_reply = false;
    try {
        core_.read_message(message, face, was_reply, calls, logged_out, sender);
    } catch (const except_t& e) {
        // One bad message costs only itself (and, between processes, the
        // pair of a peer that spoke for another).
        apartment_logger().error("message dropped: %s", e.name());
        if (sender && e.code() == rpc_address_error)
            transport_refuse(*sender);
        return false;
    }
    return was_reply;
}

void inproc_apartment_t::receive_and_invoke() {
    binding_.check("receive_and_invoke");
    run_queued_releases();
    // Calls invoked here may wait for replies and so receive nested: each
    // depth has its own lists, kept with their storage for the next batch.
    if (depth_ == scratch_.size())
        scratch_.push_back(std::make_unique<receive_scratch_t>());
    receive_scratch_t& scratch = *scratch_[depth_];
    struct leave_t {
        size_t& depth;
        receive_scratch_t& scratch;
        ~leave_t() {
            scratch.calls.clear();
            if (!scratch.batch.empty())
                scratch.batch.clear();
            scratch.messages.clear();
            --depth;
        }
    } leave{++depth_, scratch};
    std::vector<incoming_call_t>& calls = scratch.calls;
    // Whoever keeps the face (an invoker) counts it; the executor that
    // called in holds this apartment meanwhile.
    const lent_ptr_t<i_rpc_apartment_t> lent(static_cast<i_rpc_apartment_t*>(this));
    const iface_ptr_t<i_rpc_apartment_t>& face = lent.get();
    inproc_mailbox_t* mailbox = entry_ ? entry_->own_mailbox_peek() : nullptr;
    // A mailbox that handed out messages counts its owner busy and lets
    // posts go without a wake-up: however this ends (a reply for a waiting
    // call, the last round, an exception), the owner rests again, unless
    // the mailbox went with the apartment's close.
    struct rest_t {
        inproc_apartment_t& self;
        inproc_mailbox_t* mailbox;
        bool busy = false;
        ~rest_t() {
            if (busy && self.entry_ && self.entry_->own_mailbox_peek() == mailbox)
                mailbox->rest();
        }
    } rest{*this, mailbox};
    // What arrives while a batch is served is served in the same wake-up,
    // for a few rounds: a stream of posted calls costs few wake-ups.
    std::set<rpc_address_t> logged_out;
    for (int round = 0;; ++round) {
        if (!logged_out.empty())
            logged_out.clear();
        size_t read = 0;
        bool reply = false;
        if (mailbox) {
            // The in-process transport: messages are read where the mailbox
            // handed them over. A take that finds none leaves it resting.
            std::vector<base::shared_buffer_t>& messages = scratch.messages;
            mailbox->take_all(messages);
            rest.busy = !messages.empty();
            for (; read < messages.size() && !reply;)
                reply = read_incoming(messages[read++], nullptr, face, calls, logged_out);
            // The waiting caller continues first; what is left comes with
            // a later wake-up (the rest at the end sets it).
            if (reply && read < messages.size())
                mailbox->put_back(messages, read);
            recycle_message_blocks(messages);
            messages.clear();
        } else {
            std::deque<incoming_t>& batch = scratch.batch;
            transport_take(batch);
            while (!batch.empty() && !reply) {
                incoming_t in = std::move(batch.front());
                batch.pop_front();
                ++read;
                reply = read_incoming(in.message, in.verified ? &in.sender : nullptr, face, calls,
                                      logged_out);
                // Read whole: the call has its own copies of the arguments.
                wipe_message(in.message);
            }
            if (reply && !batch.empty())
                transport_put_back(batch);
        }
        serve(calls, logged_out);
        core_.retire(calls);
        if (reply || read == 0 || !mailbox || round + 1 >= max_drain_rounds ||
            entry_->own_mailbox_peek() != mailbox)
            break;
    }
}

void inproc_apartment_t::serve(std::vector<incoming_call_t>& calls,
                               const std::set<rpc_address_t>& logged_out) {
    for (const rpc_address_t& gone : logged_out) {
        const bool had_proxies = drop_peer(gone, rpc_e_disconnected);
        for (incoming_call_t& call : calls)
            if (call.mid == mid_rpc_addr_logout)
                if (auto* logout = dynamic_cast<rpc_addr_logout_invoker_t*>(call.invoker.peek()))
                    if (logout->address() == gone)
                        logout->set_had_proxies(had_proxies);
    }
    for (incoming_call_t& call : calls) {
        try {
            invoke_call(call);
        } catch (...) {
            // Logged by invoke; the next call runs.
        }
        if (!call.reply_expected)
            continue;
        const route_t to = route(call.reply_to);
        if (!to.reaches)
            continue;
        base::shared_buffer_t reply;
        const message_wipe_guard_t wipe(reply);  // unless handed over whole
        call_ref_list_t refs(provider_);
        try {
            core_.write_reply(call, reply, refs);
            refs.run();
        } catch (const except_t& e) {
            apartment_logger().error("reply to %s cannot be written: %s",
                                     rpc_address_text(call.reply_to).c_str(), e.name());
            continue;
        }
        (void)deliver(to, call.reply_to, reply);
    }
}

void inproc_apartment_t::rpc_address_logout(const rpc_address_t& address, bool notify) {
    binding_.check("rpc_address_logout");
    apartment_logger().verbose("%s logged out", rpc_address_text(address).c_str());
    const rpc_address_t holder = key_address(address);
    for (auto it = references_.begin(); it != references_.end();) {
        if (it->first.holder == holder) {
            const rpc_ref_t key = it->first;
            const uint32_t count = it->second;
            it = references_.erase(it);
            release_counts(key, count);
        } else {
            ++it;
        }
    }
    if (!notify)
        return;
    notify_observers(rpc_address_logout_t{address, rpc_e_disconnected});
}

void inproc_apartment_t::notify_observers(const rpc_address_logout_t& record) {
    auto copy = observers_;
    for (auto& [key, observer] : copy)
        observer->on_rpc_address_logout(record);
}

void inproc_apartment_t::register_rpc_address_observer(
    const iface_ptr_t<i_rpc_address_observer_t>& observer) {
    binding_.check("register_rpc_address_observer");
    core_.check_open("register_rpc_address_observer");
    if (observer)
        observers_.try_emplace(observer.peek(), observer);
}

void inproc_apartment_t::unregister_rpc_address_observer(
    const iface_ptr_t<i_rpc_address_observer_t>& observer) {
    binding_.check("unregister_rpc_address_observer");
    core_.check_open("unregister_rpc_address_observer");
    observers_.erase(observer.peek());
}

// Named objects

bool inproc_apartment_t::set_object(const iid_t& id, const iid_t& iid,
                                    const iface_ptr_t<i_base_t>& object) {
    binding_.check("set_object");
    core_.check_open("set_object");
    if (!object)
        return false;
    if (query<i_proxy_control_t>(object)) {
        apartment_logger().verbose("set_object of a proxy refused");
        throw except_t(e_invalidarg);
    }
    if (storage_taken(id))
        return false;
    const rpc_stub_address_t stub = export_interface(object.peek(), iid);
    exports_[stub.object].published = true;
    return storage_publish(id, stub, object);
}

bool inproc_apartment_t::set_new_object(iid_t& id, const iid_t& iid,
                                        const iface_ptr_t<i_base_t>& object) {
    id = base::guid_t::random();
    return set_object(id, iid, object);
}

bool inproc_apartment_t::unset_object(const iid_t& id) {
    binding_.check("unset_object");
    core_.check_open("unset_object");
    return storage_withdraw(id);
}

iface_ptr_t<i_base_t> inproc_apartment_t::get_object(const iid_t& id) {
    binding_.check("get_object");
    core_.check_open("get_object");
    rpc_stub_address_t stub;
    iface_ptr_t<i_base_t> object;
    if (!storage_find(id, stub, object))
        return {};
    if (is_own(stub.owner))
        return object ? object : resolve(stub.object);
    return acquire(stub, true, true);
}

// Closing

void inproc_apartment_t::pre_close() {
    binding_.check("pre_close");
    core_.mark_closed();
    storage_withdraw_own();
    run_queued_releases();
    std::map<rpc_stub_address_t, proxy_entry_t> proxies;
    proxies.swap(proxies_);
    for (auto& [stub, entry] : proxies) {
        iface_ptr_t<i_proxy_control_t> control = query<i_proxy_control_t>(entry.proxy);
        if (control && control->is_connected()) {
            control->disconnect();
            if (!is_own(stub.owner))
                logout_peers_.insert(stub.owner);
        }
    }
    observers_.clear();
}

void inproc_apartment_t::close() {
    binding_.check("close");
    if (closed_)
        return;
    closed_ = true;
    core_.mark_closed();
    std::map<rpc_ref_t, uint32_t> references;
    references.swap(references_);
    for (auto& [ref, count] : references) {
        logout_peers_.insert(ref.holder);
        release_counts(ref, count);
    }
    std::map<uint64_t, export_entry_t> exports;
    exports.swap(exports_);
    export_keys_.clear();
    core_.drop_kept_invokers();
    // Requests that arrived but will never be served: their callers hear
    // of the close instead of waiting for ever. The mailbox stops first,
    // so a later post fails at its sender.
    std::deque<incoming_t> unread;
    transport_stop(unread);
    rpc_address_t caller;
    for (incoming_t& in : unread) {
        if (core_.waiting_caller(in.message, caller))
            logout_peers_.insert(key_address(caller));
        wipe_message(in.message);  // arguments nobody will read
    }
    for (const rpc_address_t& peer : logout_peers_) {
        if (is_own(peer))
            continue;
        try {
            rpc_stub_address_t stub;
            stub.owner = peer;
            post_to(peer, iface_ptr_t<i_call_t>(new address_call_t(address_)), stub,
                    mid_rpc_addr_logout);
        } catch (const except_t& e) {
            apartment_logger().error("logout to %s not sent: %s", rpc_address_text(peer).c_str(),
                                     e.name());
        }
    }
    logout_peers_.clear();
    transport_end();
    fiber_loop_ = nullptr;
    executor_.clear();
    core_.release_links();
    provider_.clear();
    exports.clear();
}

// Built-in methods

namespace {

template <typename Invoker>
class builtin_factory_t final : public object_t<i_invoker_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_invoker_factory_t::iid || id == iid_base)
            return answer(static_cast<i_invoker_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_invoker_t> create_invoker(
        const iface_ptr_t<i_rpc_apartment_t>& apartment) override {
        return iface_ptr_t<i_invoker_t>(new Invoker(apartment));
    }
};

class invoker_base_t : public object_t<i_invoker_t> {
public:
    explicit invoker_base_t(const iface_ptr_t<i_rpc_apartment_t>& apartment) : target_(apartment) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_invoker_t::iid || id == iid_base)
            return answer(static_cast<i_invoker_t*>(this));
        return nullptr;
    }
    void write_results(i_message_writer_t&) override {}

protected:
    iface_ptr_t<i_rpc_apartment_t> target_;
};

class rpc_acquire_invoker_t final : public invoker_base_t {
public:
    using invoker_base_t::invoker_base_t;
    void read_arguments(i_message_reader_t& reader) override { read_record(reader, ref_); }
    // The count goes to the apartment the request reached: the one whose
    // export table issued the handle (a holder's address may route to
    // another kind of apartment, which never exported it).
    void invoke() override { target_->add_rpc_ref(ref_); }

private:
    rpc_ref_t ref_;
};

class rpc_release_invoker_t final : public invoker_base_t {
public:
    using invoker_base_t::invoker_base_t;
    void read_arguments(i_message_reader_t& reader) override {
        read_record(reader, ref_);
        count_ = reader.read_u32();
    }
    void invoke() override { target_->rem_rpc_ref(ref_, count_); }

private:
    rpc_ref_t ref_;
    uint32_t count_ = 0;
};

class rpc_query_interface_invoker_t final : public invoker_base_t {
public:
    using invoker_base_t::invoker_base_t;
    void read_arguments(i_message_reader_t& reader) override {
        object_ = reader.read_u64();
        iid_ = reader.read_id();
        read_record(reader, asker_);
    }
    void invoke() override {
        iface_ptr_t<i_export_table_t> exports = query<i_export_table_t>(target_);
        iface_ptr_t<i_base_t> object =
            exports ? exports->resolve(object_) : iface_ptr_t<i_base_t>();
        if (!object)
            return;  // an unknown handle names nothing
        iface_ptr_t<i_base_t> face = interface_cast(object.peek(), iid_);
        if (!face)
            return;
        answer_ = exports->export_interface(face.peek(), iid_);
        target_->add_rpc_ref(rpc_ref_t{iid_, answer_.object, asker_});
    }
    void write_results(i_message_writer_t& writer) override { write_record(writer, answer_); }

private:
    uint64_t object_ = 0;
    iid_t iid_;
    rpc_address_t asker_;
    rpc_stub_address_t answer_;
};

class base_proxy_factory_t final : public object_t<i_proxy_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_proxy_factory_t::iid || id == iid_base)
            return answer(static_cast<i_proxy_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_base_t> create_proxy(const iface_ptr_t<i_rpc_apartment_t>& apartment,
                                       const rpc_stub_address_t& address) override {
        return iface_ptr_t<i_base_t>(new base_proxy_t(apartment, address));
    }
};

}  // namespace

void register_builtin_methods(interface_registry_t& registry) {
    registry.register_method(mid_rpc_release, iface_ptr_t<i_invoker_factory_t>(
                                                  new builtin_factory_t<rpc_release_invoker_t>()));
    registry.register_method(mid_rpc_acquire, iface_ptr_t<i_invoker_factory_t>(
                                                  new builtin_factory_t<rpc_acquire_invoker_t>()));
    registry.register_method(
        mid_rpc_query_interface,
        iface_ptr_t<i_invoker_factory_t>(new builtin_factory_t<rpc_query_interface_invoker_t>()));
    registry.register_method(
        mid_rpc_addr_logout,
        iface_ptr_t<i_invoker_factory_t>(new builtin_factory_t<rpc_addr_logout_invoker_t>()));
    registry.register_interface(iid_base,
                                iface_ptr_t<i_proxy_factory_t>(new base_proxy_factory_t()));
}

// Base proxy

base_proxy_t::base_proxy_t(const iface_ptr_t<i_rpc_apartment_t>& apartment,
                           const rpc_stub_address_t& address)
    : apartment_(apartment), address_(address) {
    if (apartment)
        local_ = apartment->get_rpc_address();
}

base_proxy_t::~base_proxy_t() {
    iface_ptr_t<i_rpc_apartment_t> apartment = apartment_.load();
    if (!apartment)
        return;
    try {
        apartment->release_rpc_stub(address_);
    } catch (const except_t& e) {
        apartment_logger().error("release_rpc_stub of %s failed: %s",
                                 rpc_address_text(address_.owner).c_str(), e.name());
    }
}

i_base_t* base_proxy_t::query_interface(const iid_t& id) {
    if (id == iid_proxy_control || id == iid_base)
        return answer(static_cast<i_proxy_control_t*>(this));
    if (id == iid_custom_marshal)
        return nullptr;
    iface_ptr_t<i_rpc_apartment_t> apartment = apartment_.load();
    if (!apartment)
        return nullptr;
    return apartment->send_query_interface(address_, id).detach();
}

std::map<rpc_address_t, uint32_t> inproc_apartment_t::table_peers() const {
    std::map<rpc_address_t, uint32_t> peers;
    for (const auto& [ref, count] : references_)
        if (!is_own(ref.holder))
            ++peers[ref.holder];
    for (const auto& [stub, entry] : proxies_)
        if (!is_own(stub.owner))
            ++peers[stub.owner];
    return peers;
}

void inproc_apartment_t::unpin_export(uint64_t handle) {
    auto it = exports_.find(handle);
    if (it == exports_.end())
        return;
    it->second.published = false;
    drop_export_if_unused(handle);
}

}  // namespace quiver
