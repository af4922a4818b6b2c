#include "quiver/rpc_core.h"

#include <chrono>

#include "fiber/fiber.h"
#include "fiber/msg.h"

namespace quiver {

// Deferred actions

deferred_action_t::~deferred_action_t() = default;

post_acquire_action_t::post_acquire_action_t(const rpc_ref_t& ref, const rpc_address_t& owner,
                                             const iface_ptr_t<i_rpc_apartment_t>& apartment)
    : ref_(ref), owner_(owner), apartment_(apartment) {}

void post_acquire_action_t::run() { apartment_->post_acquire(ref_, owner_); }

add_rpc_ref_action_t::add_rpc_ref_action_t(const rpc_ref_t& ref,
                                           const iface_ptr_t<i_rpc_apartment_t>& apartment)
    : ref_(ref), apartment_(apartment) {}

void add_rpc_ref_action_t::run() { apartment_->add_rpc_ref(ref_); }

void call_ref_list_t::keep_runtime() {
    if (runtime_of_caller_ && !runtime_)
        runtime_.reset(runtime_of_caller_);
}

void call_ref_list_t::add_post_acquire(const rpc_ref_t& ref, const rpc_address_t& owner,
                                       const iface_ptr_t<i_rpc_apartment_t>& apartment) {
    keep_runtime();
    actions_.push_back(std::make_unique<post_acquire_action_t>(ref, owner, apartment));
}

void call_ref_list_t::add_rpc_ref(const rpc_ref_t& ref,
                                  const iface_ptr_t<i_rpc_apartment_t>& apartment) {
    keep_runtime();
    actions_.push_back(std::make_unique<add_rpc_ref_action_t>(ref, apartment));
}

void call_ref_list_t::run_actions() {
    while (next_ < actions_.size()) {
        std::unique_ptr<deferred_action_t> action = std::move(actions_[next_++]);
        try {
            action->run();
        } catch (const except_t&) {
            // The message goes out all the same; its peer copes with a
            // missing count.
        }
    }
    actions_.clear();
    next_ = 0;
}

void call_ref_list_t::discard() {
    actions_.clear();
    next_ = 0;
    runtime_of_caller_ = nullptr;
    if (runtime_)
        runtime_.clear();
}

// Engine

template <bool network>
rpc_core_t<network>::rpc_core_t(const char* logger_name, uint32_t flags,
                                const iface_ptr_t<i_rpc_apartment_t>& apartment,
                                const iface_ptr_t<i_rpc_apartment_provider_t>& runtime,
                                const iface_ptr_t<i_factory_registry_t>& factories,
                                const base::ref_ptr_t<rpc_trace_recorder_t>& trace)
    : logger_(logger_name),
      flags_(flags),
      apartment_(apartment),
      runtime_(runtime),
      factories_(factories),
      trace_(trace ? trace : base::ref_ptr_t<rpc_trace_recorder_t>(new rpc_trace_recorder_t())) {
    logger_.set_verbose((flags_ & flag_verbose) != 0);
}

template <bool network>
rpc_core_t<network>::~rpc_core_t() = default;

template <bool network>
void rpc_core_t<network>::set_flags(uint32_t flags) {
    flags_ = flags;
    logger_.set_verbose((flags_ & flag_verbose) != 0);
}

template <bool network>
void rpc_core_t<network>::check_open(const char* operation) const {
    if (!closed_)
        return;
    logger_.error("%s on a closed apartment: %s", operation, error_name(rpc_apartment_closed));
    throw except_t(rpc_apartment_closed);
}

template <bool network>
void rpc_core_t<network>::set_apartment(const iface_ptr_t<i_rpc_apartment_t>& apartment) {
    drop_cached();
    apartment_ = apartment;
}

template <bool network>
void rpc_core_t<network>::release_links() {
    drop_cached();
    apartment_.clear();
    runtime_.clear();
    factories_.clear();
}

template <bool network>
void rpc_core_t<network>::drop_cached() {
    if (writer_lent_ || reader_lent_) {
        drop_when_returned_ = true;
    } else {
        writer_.clear();
        out_.clear();
        reader_.clear();
    }
    for (method_slot_t& slot : methods_) {
        slot.generation = 0;
        slot.factory.clear();
        slot.kept.clear();
    }
}

template <bool network>
void rpc_core_t<network>::drop_kept_invokers() {
    for (method_slot_t& slot : methods_) {
        // Released outside the table: a target's destructor may call in.
        std::vector<iface_ptr_t<i_invoker_t>> gone;
        gone.swap(slot.kept);
    }
}

template <bool network>
void rpc_core_t<network>::retire(std::vector<incoming_call_t>& calls) {
    for (incoming_call_t& call : calls) {
        // A failed call may have left its invoker half-way.
        if (!call.reuse_generation || call.error != 0 || !call.invoker)
            continue;
        method_slot_t& slot = methods_[(call.mid.first ^ call.mid.second) & 7];
        if (slot.kept.size() < max_kept_invokers && slot.generation == call.reuse_generation &&
            slot.mid.first == call.mid.first && slot.mid.second == call.mid.second)
            slot.kept.push_back(std::move(call.invoker));
    }
    calls.clear();
}

template <bool network>
auto rpc_core_t<network>::find_method(const mid_t& mid) -> method_slot_t& {
    interface_registry_t& registry = get_interface_registry();
    const uint64_t generation = registry.method_generation();
    method_slot_t& slot = methods_[(mid.first ^ mid.second) & 7];
    if (slot.generation == generation && slot.mid.first == mid.first &&
        slot.mid.second == mid.second)
        return slot;
    if (!slot.kept.empty())
        drop_kept_invokers();
    // Read after the generation: a registration in between only makes the
    // next lookup ask again.
    slot.factory = registry.find_method(mid);
    slot.reusable = slot.factory && interface_cast(slot.factory.peek(), iid_reusable_invokers);
    slot.mid = mid;
    slot.generation = generation;
    return slot;
}

template <bool network>
rpc_core_t<network>::writer_lease_t::writer_lease_t(rpc_core_t& core, base::shared_buffer_t& buffer,
                                                    const rpc_address_t& target,
                                                    call_ref_list_t& refs)
    : core_(core), writer_(nullptr) {
    // Only the cache holds the writer, and only the cache and the writer
    // the buffer object: nothing from an earlier message is still using them.
    if (core.writer_ && !core.writer_lent_ && core.writer_->ref_count() == 1 &&
        core.out_->ref_count() == 2) {
        core.out_->retarget(&buffer, 0);
        core.writer_->set_target(target, &refs);
        core.writer_lent_ = true;
        writer_ = core.writer_.peek();
        return;
    }
    iface_ptr_t<write_buffer_t> out(new write_buffer_t(&buffer, 0));
    fresh_ = iface_ptr_t<message_writer_t<network>>(
        new message_writer_t<network>(iface_ptr_t<i_write_buffer_t>(out.peek()),
                                      marshal_context_t{core.apartment_, target, &refs}));
    writer_ = fresh_.peek();
    if (!core.writer_ && !core.drop_when_returned_) {
        core.out_ = out;
        core.writer_ = fresh_;
    }
}

template <bool network>
rpc_core_t<network>::writer_lease_t::~writer_lease_t() {
    if (!fresh_)
        core_.end_lease(core_.writer_lent_);
}

template <bool network>
rpc_core_t<network>::reader_lease_t::reader_lease_t(rpc_core_t& core,
                                                    const base::shared_buffer_t& message)
    : core_(core), message_(message), reader_(nullptr) {
    if (core.reader_ && !core.reader_lent_ && core.reader_->ref_count() == 1) {
        core.reader_lent_ = true;
        reader_ = core.reader_.peek();
    } else {
        fresh_ = iface_ptr_t<message_reader_t<network>>(new message_reader_t<network>(
            base::shared_buffer_t(), core.factories_, core.apartment_));
        reader_ = fresh_.peek();
        if (!core.reader_ && !core.drop_when_returned_)
            core.reader_ = fresh_;
    }
    reader_->borrow(message);
}

template <bool network>
rpc_core_t<network>::reader_lease_t::~reader_lease_t() {
    // Nobody but the engine (and the lease) holds the reader: it forgets
    // the borrowed bytes; otherwise its keeper gets them counted.
    const uint32_t own = (fresh_ ? 1 : 0) + (reader_ == core_.reader_.peek() ? 1 : 0);
    if (reader_->ref_count() > own)
        reader_->reset(message_);
    else
        reader_->forget();
    if (!fresh_)
        core_.end_lease(core_.reader_lent_);
}

template <bool network>
void rpc_core_t<network>::end_lease(bool& lent) {
    lent = false;
    if (drop_when_returned_ && !writer_lent_ && !reader_lent_) {
        drop_when_returned_ = false;
        drop_cached();
    }
}

namespace {

template <bool network>
using writer_for_t = message_writer_t<network>;
template <bool network>
using reader_for_t = message_reader_t<network>;

}  // namespace

template <bool network>
void rpc_core_t<network>::write_call(const iface_ptr_t<i_call_t>& call,
                                     const rpc_stub_address_t& target, const mid_t& method,
                                     pending_call_t* pending, base::shared_buffer_t& buffer,
                                     call_ref_list_t& refs) {
    take_message_block(buffer);
    writer_lease_t writer(*this, buffer, target.owner, refs);
    if constexpr (network) {
        writer->write_u8(5);
        writer->write_address(target.owner);
    }
    writer->write_bool(true);
    writer->write_id(method);
    writer->write_bool(pending != nullptr);
    uint64_t call_id = 0;
    if (pending) {
        call_id = next_call_id_;
        writer->write_u64(call_id);
        writer->write_address(pending->reply_to);
    }
    call->write_arguments(*writer);
    // Most requests are untraced: their trace block is one false byte.
    const bool traced = trace_->state().traced;
    if (traced)
        trace_->write_block(*writer, method);
    else
        writer->write_bool(false);
    buffer.truncate(writer->position());
    if (pending) {
        ++next_call_id_;
        pending->call_id = call_id;
        pending->target = target.owner;
        pending->call.reset_unshared(call.peek());  // the caller's own record
        pending->state = pending_call_t::call_waiting;
        pending_.emplace_back(call_id, pending);
    }
    if (traced)
        trace_->log_step(logger_);
}

template <bool network>
void rpc_core_t<network>::write_reply(incoming_call_t& call, base::shared_buffer_t& buffer,
                                      call_ref_list_t& refs) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        take_message_block(buffer);
        writer_lease_t writer(*this, buffer, call.reply_to, refs);
        if constexpr (network) {
            writer->write_u8(5);
            writer->write_address(call.reply_to);
        }
        writer->write_bool(false);
        writer->write_u64(call.call_id);
        writer->write_bool(call.error != 0);
        if (call.error != 0) {
            writer->write_u32(uint32_t(call.error));
        } else {
            try {
                if (call.invoker)
                    call.invoker->write_results(*writer);
            } catch (const except_t& e) {
                // Written again in the failure form, from the start.
                call.error = e.code();
                refs.discard();
                continue;
            }
        }
        buffer.truncate(writer->position());
        return;
    }
}

namespace {

// One apartment, whatever client the addresses were seen through.
bool same_apartment(const rpc_address_t& a, const rpc_address_t& b) {
    return a.process_id == b.process_id && a.thread_id == b.thread_id && a.fiber == b.fiber;
}

// Whether `named` may speak for `from`: the same apartment, or, for a
// sender known only as another client (client ID alone: the peer of a
// network connection), any address of that client.
bool speaks_for(const rpc_address_t& named, const rpc_address_t& from) {
    if (from.client_id != 0 && from.process_id == 0 && from.thread_id == 0 && from.fiber == 0)
        return named.client_id == from.client_id;
    return same_apartment(named, from);
}

// The sender address that the arguments of a built-in method name (the
// reader stands at the arguments); false for other methods.
bool named_sender(const mid_t& mid, i_message_reader_t& r, rpc_address_t& named) {
    if (mid == mid_rpc_release) {
        rpc_ref_t ref;
        read_record(r, ref);
        named = ref.holder;
        return true;
    }
    if (mid == mid_rpc_query_interface) {
        r.read_u64();
        r.read_id();
        read_record(r, named);
        return true;
    }
    if (mid == mid_rpc_addr_logout) {
        read_record(r, named);
        return true;
    }
    return false;
}

}  // namespace

template <bool network>
void rpc_core_t<network>::check_sender(const rpc_address_t& named, const rpc_address_t& from,
                                       const char* what) const {
    if (speaks_for(named, from))
        return;
    logger_.error("%s names %s, but the message came from %s", what,
                  rpc_address_text(named).c_str(), rpc_address_text(from).c_str());
    throw except_t(rpc_address_error);
}

template <bool network>
void rpc_core_t<network>::read_message(const base::shared_buffer_t& message,
                                       const iface_ptr_t<i_rpc_apartment_t>& apartment,
                                       bool& was_reply, std::vector<incoming_call_t>& calls,
                                       std::set<rpc_address_t>& logged_out,
                                       const rpc_address_t* from) {
    reader_lease_t reader(*this, message);
    // The engine's own reader type: its reads are called directly.
    reader_for_t<network>& r = *reader;
    auto skip_prefix = [](i_message_reader_t& in) {
        if constexpr (network) {
            in.read_u8();
            rpc_address_t destination;
            read_record(in, destination);
        }
    };
    skip_prefix(r);
    was_reply = !r.read_bool();
    if (was_reply) {
        const uint64_t call_id = r.read_u64();
        auto it = find_pending(call_id);
        if (it == pending_.end()) {
            // Late (the caller gave up) or repeated: nobody to tell.
            logger_.error("reply for call %llu, which nobody waits for: dropped",
                          (unsigned long long)call_id);
            return;
        }
        if (from)
            check_sender(it->second->target, *from, "a reply's call");
        pending_call_t* waiting = it->second;
        pending_.erase(it);
        if (r.read_bool()) {
            waiting->state = pending_call_t::call_failed;
            waiting->error = error_code_t(r.read_u32());
            return;
        }
        waiting->state = pending_call_t::call_completed;
        try {
            waiting->call->read_results(r);
        } catch (const except_t& e) {
            waiting->state = pending_call_t::call_failed;
            waiting->error = e.code();
        }
        return;
    }

    // Read in place: the request joins the batch unless reading throws.
    struct undo_t {
        std::vector<incoming_call_t>& calls;
        bool keep = false;
        ~undo_t() {
            if (!keep)
                calls.pop_back();
        }
    } undo{calls};
    incoming_call_t& call = calls.emplace_back();
    call.mid = r.read_id();
    call.reply_expected = r.read_bool();
    if (call.reply_expected) {
        call.call_id = r.read_u64();
        r.read_address(call.reply_to);
    }
    if (from) {
        if (call.reply_expected)
            check_sender(call.reply_to, *from, "a request's reply address");
        // The built-in methods name their sender in their arguments: read
        // them once on their own, before any invoker acts on them, and
        // start the invoker where they begin. Other methods name nobody.
        const uint32_t arguments = r.position();
        rpc_address_t named;
        if (named_sender(call.mid, r, named)) {
            check_sender(named, *from, get_id_name_registry().mid_name(call.mid).c_str());
            r.seek(arguments);
        }
    }
    try {
        method_slot_t& slot = find_method(call.mid);
        // Only invokers made for the engine's own apartment are kept: the
        // apartment drops them when an export goes.
        const bool own = slot.reusable && apartment.peek() == apartment_.peek();
        if (own && !slot.kept.empty()) {
            call.invoker.reset_unshared(std::move(slot.kept.back()));
            slot.kept.pop_back();
        } else if (slot.factory) {
            call.invoker.reset_unshared(slot.factory->create_invoker(apartment));
        }
        if (own)
            call.reuse_generation = slot.generation;
        if (!call.invoker) {
            logger_.verbose("no invoker for %s", get_id_name_registry().mid_name(call.mid).c_str());
            throw except_t(deserialize_error);
        }
        call.invoker->read_arguments(r);
        // An untraced block is its one false byte, taken here; a traced
        // one is read whole by the recorder.
        const uint32_t block_at = r.position();
        if (r.read_bool()) {
            r.seek(block_at);
            rpc_trace_recorder_t::read_block(r, call.mid, call.trace);
        }
    } catch (const except_t& e) {
        if (!call.reply_expected)
            throw;
        // The caller waits: it gets the code back instead of silence.
        logger_.error("request for %s cannot be read: %s",
                      get_id_name_registry().mid_name(call.mid).c_str(), e.name());
        call.error = e.code();
        call.invoker.clear();
    }
    if (from) {
        call.from_peer = true;
        call.sender = *from;
    }
    if (call.mid == mid_rpc_addr_logout && call.invoker)
        if (auto* logout = dynamic_cast<rpc_addr_logout_invoker_t*>(call.invoker.peek()))
            logged_out.insert(logout->address());
    undo.keep = true;
}

template <bool network>
bool rpc_core_t<network>::waiting_caller(const base::shared_buffer_t& message,
                                         rpc_address_t& reply_to) {
    try {
        iface_ptr_t<reader_for_t<network>> reader(
            new reader_for_t<network>(message, factories_, apartment_));
        i_message_reader_t& r = *reader.peek();
        if constexpr (network) {
            r.read_u8();
            rpc_address_t destination;
            read_record(r, destination);
        }
        if (!r.read_bool())
            return false;  // a reply
        r.read_id();
        if (!r.read_bool())
            return false;  // nobody waits
        r.read_u64();
        read_record(r, reply_to);
        return true;
    } catch (const except_t&) {
        return false;
    }
}

template <bool network>
void rpc_core_t<network>::invoke(incoming_call_t& call) {
    if (call.error != 0 || !call.invoker)
        return;
    try {
        static const rpc_trace_state_t* untraced = new rpc_trace_state_t();  // kept to the end
        rpc_trace_recorder_t::invoke_scope_t scope(*trace_, call.trace ? *call.trace : *untraced,
                                                   logger_);
        call.invoker->invoke();
    } catch (const except_t& e) {
        call.error = e.code();
        if (call.reply_expected)
            return;
        logger_.error("posted call %s failed: %s",
                      get_id_name_registry().mid_name(call.mid).c_str(), e.name());
        throw;
    } catch (...) {
        call.error = e_fail;
        logger_.error("call %s failed outside the framework's errors",
                      get_id_name_registry().mid_name(call.mid).c_str());
        if (!call.reply_expected)
            throw;
    }
}

template <bool network>
void rpc_core_t<network>::fail_pending_calls(const rpc_address_logout_t& logout) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second->target == logout.address) {
            it->second->state = pending_call_t::call_failed;
            it->second->error = logout.code;
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

template <bool network>
void rpc_core_t<network>::forget(const pending_call_t& call) {
    auto it = find_pending(call.call_id);
    if (it != pending_.end() && it->second == &call)
        pending_.erase(it);
}

template <bool network>
auto rpc_core_t<network>::find_pending(uint64_t call_id)
    -> std::vector<std::pair<uint64_t, pending_call_t*>>::iterator {
    for (auto it = pending_.end(); it != pending_.begin();) {
        --it;
        if (it->first == call_id)
            return it;
    }
    return pending_.end();
}

template class rpc_core_t<false>;
template class rpc_core_t<true>;

// Waiting

fiber_reactor_t* as_fiber_reactor(i_executor_t* executor) {
    if (!executor)
        return nullptr;
    // Only the fiber reactor answers its ID (cheaper than a dynamic cast);
    // its face for that ID is its executor face.
    iface_ptr_t<i_base_t> face = interface_cast(executor, iid_fiber_reactor);
    return face ? static_cast<fiber_reactor_t*>(static_cast<i_executor_t*>(face.peek())) : nullptr;
}

void wait_for_reply(const iface_ptr_t<i_executor_t>& executor, pending_call_t& call,
                    uint32_t timeout_ms) {
    iface_ptr_t<i_executor_t> loop = executor.load();
    wait_for_reply(loop.peek(), as_fiber_reactor(loop.peek()), call, timeout_ms);
}

void wait_for_reply(i_executor_t* executor, fiber_reactor_t* fiber_loop, pending_call_t& call,
                    uint32_t timeout_ms) {
    // Kept for the wait: a nested call may close the apartment that lent it.
    iface_ptr_t<i_executor_t> loop(executor);
    // The clock is read only for calls with a time-out.
    const auto start =
        timeout_ms ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    fiber::msg_queue_t kept;
    bool woken = false;
    bool quit = false;
    while (call.state == pending_call_t::call_waiting) {
        uint32_t wait = 0;
        if (timeout_ms) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            if (spent >= timeout_ms) {
                call.state = pending_call_t::call_failed;
                call.error = rpc_e_timeout;
                break;
            }
            wait = uint32_t(timeout_ms - spent);
        }
        const uint32_t result = loop->run_once(wait);
        if (fiber_loop && (result == run_message || result == run_woken)) {
            fiber::msg_ref_t message = fiber_loop->take_message();
            if (message && message->is<fiber::quit_msg_t>())
                quit = true;
            if (message)
                kept.push(message);
            else if (result == run_woken)
                woken = true;
        } else if (result == run_woken) {
            woken = true;
        }
        if (quit && call.state == pending_call_t::call_waiting) {
            call.state = pending_call_t::call_failed;
            call.error = fiber_quit;
        }
    }
    if (fiber_loop && !kept.empty())
        kept.drain_to(fiber_loop->owner());
    if (woken)
        loop->wakeup();  // the runtime's run still has to see it
}

// rpc_addr_logout

rpc_addr_logout_invoker_t::rpc_addr_logout_invoker_t(
    const iface_ptr_t<i_rpc_apartment_t>& apartment)
    : apartment_(apartment) {}

i_base_t* rpc_addr_logout_invoker_t::query_interface(const iid_t& id) {
    if (id == i_invoker_t::iid || id == iid_base)
        return answer(static_cast<i_invoker_t*>(this));
    return nullptr;
}

void rpc_addr_logout_invoker_t::read_arguments(i_message_reader_t& reader) {
    read_record(reader, address_);
}

void rpc_addr_logout_invoker_t::invoke() {
    iface_ptr_t<i_rpc_address_logout_t> logout = query<i_rpc_address_logout_t>(apartment_);
    if (!logout) {
        base::logger_t("invoker").verbose("rpc_addr_logout for %s: the apartment takes no logouts",
                                          rpc_address_text(address_).c_str());
        return;
    }
    logout->rpc_address_logout(address_, had_proxies_);
}

}  // namespace quiver
