// quiver/rpc_core.h: the call engine every apartment kind embeds. It
// writes requests and replies into buffers the apartment then carries,
// keeps the synchronous calls that wait for their reply, reads what
// arrives (queuing requests, completing waiting calls) and invokes the
// queued requests. The local instance writes host order; the network
// instance big-endian, with a destination prefix on every message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "quiver/apartment.h"
#include "quiver/except.h"
#include "quiver/executor.h"
#include "quiver/message.h"
#include "quiver/registries.h"
#include "quiver/trace.h"

namespace quiver {

// One synchronous call waiting for its reply; lives on the caller's stack.
struct pending_call_t {
    enum state_t : int32_t { call_waiting = 0, call_completed = 1, call_failed = 2 };
    int32_t state = call_waiting;
    rpc_address_t target;
    iface_ptr_t<i_call_t> call;
    rpc_address_t reply_to;
    error_code_t error = 0;
    uint64_t call_id = 0;  // a counter value, never an address
};

// One request read from a message, invoked and answered by the apartment.
struct incoming_call_t {
    bool reply_expected = false;
    uint64_t call_id = 0;
    rpc_address_t reply_to;
    mid_t mid;
    iface_ptr_t<i_invoker_t> invoker;
    // The method table generation of a reusable invoker made for the
    // engine's own apartment (0: the invoker goes with the call).
    uint64_t reuse_generation = 0;
    // Set when the request could not be read or its method failed; a
    // waiting caller gets it back in a failure reply.
    error_code_t error = 0;
    // Only for a request that came with a trace block.
    std::unique_ptr<rpc_trace_state_t> trace;
    // The verified sender, for a request that came with one.
    bool from_peer = false;
    rpc_address_t sender;
};

// Reference actions that the writing of interface pointers defers until
// the whole message is written.
class deferred_action_t {
public:
    virtual ~deferred_action_t();
    virtual void run() = 0;
};

class post_acquire_action_t final : public deferred_action_t {
public:
    post_acquire_action_t(const rpc_ref_t& ref, const rpc_address_t& owner,
                          const iface_ptr_t<i_rpc_apartment_t>& apartment);
    void run() override;

private:
    rpc_ref_t ref_;
    rpc_address_t owner_;
    iface_ptr_t<i_rpc_apartment_t> apartment_;
};

class add_rpc_ref_action_t final : public deferred_action_t {
public:
    add_rpc_ref_action_t(const rpc_ref_t& ref, const iface_ptr_t<i_rpc_apartment_t>& apartment);
    void run() override;

private:
    rpc_ref_t ref_;
    iface_ptr_t<i_rpc_apartment_t> apartment_;
};

// The deferred actions of one message. Every action is deleted exactly
// once: by run (after running it) or by discard.
class call_ref_list_t {
public:
    // `runtime` must stay alive until the list is run or discarded (its
    // apartment or thread holds it); the list counts it once it has actions.
    explicit call_ref_list_t(const iface_ptr_t<i_rpc_apartment_provider_t>& runtime)
        : runtime_of_caller_(runtime.peek()) {}
    call_ref_list_t(const call_ref_list_t&) = delete;
    call_ref_list_t& operator=(const call_ref_list_t&) = delete;
    // Inline for the usual list without actions, which every message makes.
    ~call_ref_list_t() {
        if (!actions_.empty() || runtime_)
            discard();
    }

    void add_post_acquire(const rpc_ref_t& ref, const rpc_address_t& owner,
                          const iface_ptr_t<i_rpc_apartment_t>& apartment);
    void add_rpc_ref(const rpc_ref_t& ref, const iface_ptr_t<i_rpc_apartment_t>& apartment);
    // Runs the actions in order; a except_t of one is dropped and the next
    // runs; another exception passes on, the rest staying queued.
    void run() {
        if (!actions_.empty())
            run_actions();
    }
    // Deletes what was not run, and lets the runtime go.
    void discard();
    size_t size() const { return actions_.size(); }

private:
    void keep_runtime();
    void run_actions();

    // The runtime is counted from the first action on: most messages carry
    // none, and the caller holds it meanwhile.
    i_rpc_apartment_provider_t* runtime_of_caller_;
    iface_ptr_t<i_rpc_apartment_provider_t> runtime_;
    std::vector<std::unique_ptr<deferred_action_t>> actions_;
    size_t next_ = 0;
};

template <bool network>
class rpc_core_t {
public:
    rpc_core_t(const char* logger_name, uint32_t flags,
               const iface_ptr_t<i_rpc_apartment_t>& apartment,
               const iface_ptr_t<i_rpc_apartment_provider_t>& runtime,
               const iface_ptr_t<i_factory_registry_t>& factories,
               const base::ref_ptr_t<rpc_trace_recorder_t>& trace);
    rpc_core_t(const rpc_core_t&) = delete;
    rpc_core_t& operator=(const rpc_core_t&) = delete;
    ~rpc_core_t();

    void set_flags(uint32_t flags);
    uint32_t flags() const { return flags_; }
    // The apartment whose messages this core writes (set once the
    // apartment is fully built).
    void set_apartment(const iface_ptr_t<i_rpc_apartment_t>& apartment);
    void mark_closed() { closed_ = true; }
    bool closed() const { return closed_; }
    // rpc_apartment_closed, with an error line naming `operation`, once
    // the apartment was pre-closed.
    void check_open(const char* operation) const;
    // Drops the apartment, runtime and registry (breaks the cycle with the
    // apartment).
    void release_links();

    // A request into `buffer` (the caller's own, from offset 0, truncated to
    // its length).
    // With `pending` the call gets the next call ID and waits in the table
    // once the whole message is written; a writing failure leaves nothing
    // there.
    void write_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t& target,
                    const mid_t& method, pending_call_t* pending, base::shared_buffer_t& buffer,
                    call_ref_list_t& refs);
    // The reply of a served call; when its results cannot be written the
    // call's code becomes the failure form.
    void write_reply(incoming_call_t& call, base::shared_buffer_t& buffer, call_ref_list_t& refs);
    // Reads one message: a request is queued in `calls` (an rpc_addr_logout
    // also puts its address in `logged_out`); a reply completes its waiting
    // call. A reply nobody waits for is dropped with an error line. A
    // request that cannot be read throws, unless its caller waits: then it
    // is queued with its error, so the caller gets a failure reply.
    // With `from` (the verified sender of a pair between processes) every
    // address the message names as its sender must be that apartment: a
    // request's reply address, the holder of an rpc_release, the asker of
    // an rpc_query_interface, the address of an rpc_addr_logout; and a
    // reply must answer a call sent to exactly that apartment. A `from`
    // that holds only a client ID (a network peer) admits any address of
    // that client. A mismatch throws rpc_address_error before anything
    // changes.
    void read_message(const base::shared_buffer_t& message,
                      const iface_ptr_t<i_rpc_apartment_t>& apartment, bool& was_reply,
                      std::vector<incoming_call_t>& calls, std::set<rpc_address_t>& logged_out,
                      const rpc_address_t* from = nullptr);
    // The caller that waits for the reply of a request left unread (an
    // apartment that closes tells it so); false for a reply, a one-way
    // request or bytes that cannot be read.
    bool waiting_caller(const base::shared_buffer_t& message, rpc_address_t& reply_to);
    // Runs the method under the call's trace. A failure is stored in the
    // call (e_fail for exceptions outside except_t) and, when nobody
    // waits, logged with the method's name and rethrown.
    void invoke(incoming_call_t& call);
    // Lets the invokers of served calls go; a reusable one is kept for the
    // next request of its method. Clears `calls`.
    void retire(std::vector<incoming_call_t>& calls);
    // Drops the kept invokers, and with them the targets they resolved
    // (an export went).
    void drop_kept_invokers();
    // Fails every call waiting on the address with the code.
    void fail_pending_calls(const rpc_address_logout_t& logout);
    // Takes a call out of the table (its send_call is leaving).
    void forget(const pending_call_t& call);
    size_t pending_count() const { return pending_.size(); }
    const base::logger_t& logger() const { return logger_; }

private:
    // The engine's one writer and one reader, lent for a message while no
    // other message uses them and nobody else holds them; a fresh one,
    // held by the lease, otherwise (a message written or read inside
    // another, or a writer that someone kept).
    class writer_lease_t {
    public:
        writer_lease_t(rpc_core_t& core, base::shared_buffer_t& buffer, const rpc_address_t& target,
                       call_ref_list_t& refs);
        writer_lease_t(const writer_lease_t&) = delete;
        writer_lease_t& operator=(const writer_lease_t&) = delete;
        ~writer_lease_t();
        message_writer_t<network>& operator*() const { return *writer_; }
        message_writer_t<network>* operator->() const { return writer_; }

    private:
        rpc_core_t& core_;
        message_writer_t<network>* writer_;
        iface_ptr_t<message_writer_t<network>> fresh_;
    };
    class reader_lease_t {
    public:
        // The reader borrows `message`'s bytes; whoever keeps the reader
        // beyond the lease gets them counted.
        reader_lease_t(rpc_core_t& core, const base::shared_buffer_t& message);
        reader_lease_t(const reader_lease_t&) = delete;
        reader_lease_t& operator=(const reader_lease_t&) = delete;
        ~reader_lease_t();
        message_reader_t<network>& operator*() const { return *reader_; }

    private:
        rpc_core_t& core_;
        const base::shared_buffer_t& message_;
        message_reader_t<network>* reader_;
        iface_ptr_t<message_reader_t<network>> fresh_;
    };
    // Drops the cached writer and reader (once their leases end, when lent).
    void drop_cached();
    // A lease of the cached writer or reader ends (`lent` is its flag).
    void end_lease(bool& lent);
    struct method_slot_t;
    // The slot of `mid` (its factory null: none) in a small cache that the
    // registry's generation keeps current; valid until the next call.
    method_slot_t& find_method(const mid_t& mid);
    // rpc_address_error, with a line, when `named` is not `from`.
    void check_sender(const rpc_address_t& named, const rpc_address_t& from,
                      const char* what) const;

    base::logger_t logger_;
    uint32_t flags_;
    bool closed_ = false;
    iface_ptr_t<i_rpc_apartment_t> apartment_;
    iface_ptr_t<i_rpc_apartment_provider_t> runtime_;
    iface_ptr_t<i_factory_registry_t> factories_;
    // Waiting calls by call ID. Each waits on its caller's stack, nested in
    // the calls below it, so there are few: a short list searched from
    // the newest, without a node to allocate per call.
    std::vector<std::pair<uint64_t, pending_call_t*>> pending_;
    std::vector<std::pair<uint64_t, pending_call_t*>>::iterator find_pending(uint64_t call_id);
    uint64_t next_call_id_ = 1;
    base::ref_ptr_t<rpc_trace_recorder_t> trace_;
    iface_ptr_t<write_buffer_t> out_;
    iface_ptr_t<message_writer_t<network>> writer_;
    iface_ptr_t<message_reader_t<network>> reader_;
    bool writer_lent_ = false;
    bool reader_lent_ = false;
    bool drop_when_returned_ = false;
    struct method_slot_t {
        mid_t mid;
        uint64_t generation = 0;  // 0: empty
        iface_ptr_t<i_invoker_factory_t> factory;
        bool reusable = false;
        // Invokers of served calls for the next ones (reusable only): a
        // batch reads all its requests before it serves them.
        std::vector<iface_ptr_t<i_invoker_t>> kept;
    };
    static constexpr size_t max_kept_invokers = 256;
    method_slot_t methods_[8];
};
using local_rpc_core_t = rpc_core_t<false>;
using network_rpc_core_t = rpc_core_t<true>;
extern template class rpc_core_t<false>;
extern template class rpc_core_t<true>;

// Serves `executor` until the call is answered: replies and calls that
// arrive meanwhile (call-backs among them) run nested here. Inside a fiber
// the foreign messages that arrive are posted back afterwards, in order.
// The call fails with fiber_quit when the fiber is asked to quit (the
// request stays for the fiber's owner), with rpc_e_timeout after
// `timeout_ms` (0: no limit). A wake-up meant for the runtime's run is
// passed on after the wait.
void wait_for_reply(const iface_ptr_t<i_executor_t>& executor, pending_call_t& call,
                    uint32_t timeout_ms = 0);
// The same for a caller that knows its executor (its own thread's; counted
// for the wait) and whether that is a fiber reactor (as_fiber_reactor).
void wait_for_reply(i_executor_t* executor, fiber_reactor_t* fiber_loop, pending_call_t& call,
                    uint32_t timeout_ms);
// The executor as the fiber reactor it is, or null.
fiber_reactor_t* as_fiber_reactor(i_executor_t* executor);

// The built-in method that tells an apartment an address has gone.
class rpc_addr_logout_invoker_t final : public object_t<i_invoker_t> {
public:
    explicit rpc_addr_logout_invoker_t(const iface_ptr_t<i_rpc_apartment_t>& apartment);
    i_base_t* query_interface(const iid_t& id) override;
    void read_arguments(i_message_reader_t& reader) override;
    // The apartment's logout face with notify; one line when it has none.
    void invoke() override;
    void write_results(i_message_writer_t&) override {}
    const rpc_address_t& address() const { return address_; }
    // Observers hear of the logout only when the apartment had proxies of
    // the address.
    void set_had_proxies(bool had) { had_proxies_ = had; }

private:
    iface_ptr_t<i_rpc_apartment_t> apartment_;
    rpc_address_t address_;
    bool had_proxies_ = false;
};

}  // namespace quiver
