// quiver/inproc_apartment.h: the apartment of kind 2, which carries calls
// between the threads and fibers of one process through their mailboxes,
// counts the references other apartments hold on its objects, keeps one
// proxy per remote interface, publishes named objects, and issues the
// export handles that stand for its objects on the wire. Also the built-in
// methods and the proxy of the base interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "base/threads/lock.h"
#include "quiver/apartment.h"
#include "quiver/inproc.h"
#include "quiver/rpc_core.h"
#include "quiver/runtime.h"

namespace quiver {

class inproc_apartment_t
    : public object_t<i_inproc_apartment_t, i_rpc_apartment_t, i_event_handler_t,
                      i_rpc_address_logout_t, i_rpc_address_observer_registry_t,
                      i_apartment_flags_t, i_export_table_t> {
public:
    explicit inproc_apartment_t(const apartment_args_t& args);
    ~inproc_apartment_t() override;

    i_base_t* query_interface(const iid_t& id) override;

    // i_inproc_apartment_t
    bool set_object(const iid_t& id, const iid_t& iid,
                    const iface_ptr_t<i_base_t>& object) override;
    bool set_new_object(iid_t& id, const iid_t& iid, const iface_ptr_t<i_base_t>& object) override;
    bool unset_object(const iid_t& id) override;
    iface_ptr_t<i_base_t> get_object(const iid_t& id) override;
    iface_ptr_t<i_base_t> create_rpc_stub(const iface_ptr_t<i_base_t>& object,
                                          const iid_t& iid) override;
    iface_ptr_t<i_base_t> copy_rpc_stub(const iface_ptr_t<i_base_t>& proxy) override;

    // i_rpc_apartment_t
    int32_t get_kind() override { return apartment_inproc; }
    rpc_address_t get_rpc_address() override { return address_; }
    iface_ptr_t<i_rpc_apartment_provider_t> get_runtime() override { return provider_.load(); }
    void upapartment_rpc_address(rpc_address_t& address) override;
    void post_acquire(const rpc_ref_t& ref, const rpc_address_t& owner) override;
    void post_release(const rpc_ref_t& ref, const rpc_address_t& owner, uint32_t count) override;
    iface_ptr_t<i_base_t> send_query_interface(const rpc_stub_address_t& object,
                                               const iid_t& id) override;
    void post_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t& target,
                   const mid_t& method) override;
    void send_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t& target,
                   const mid_t& method) override;
    void receive_and_invoke() override;
    void add_rpc_ref(const rpc_ref_t& ref) override;
    void rem_rpc_ref(const rpc_ref_t& ref, uint32_t count) override;
    iface_ptr_t<i_base_t> acquire_rpc_stub(const rpc_stub_address_t& address,
                                           bool borrowed) override;
    // From a foreign thread (a proxy dropped there) the release is queued
    // and done on the apartment's thread.
    void release_rpc_stub(const rpc_stub_address_t& address) override;
    void pre_close() override;
    void close() override;

    void handle_event(const iface_ptr_t<i_reactor_source_t>& source) override;
    void rpc_address_logout(const rpc_address_t& address, bool notify) override;
    void register_rpc_address_observer(
        const iface_ptr_t<i_rpc_address_observer_t>& observer) override;
    void unregister_rpc_address_observer(
        const iface_ptr_t<i_rpc_address_observer_t>& observer) override;
    void set_flags(uint32_t flags) override { core_.set_flags(flags); }

    // i_export_table_t
    rpc_stub_address_t export_interface(i_base_t* object, const iid_t& id) override;
    iface_ptr_t<i_base_t> resolve(uint64_t handle) override;

    // A time-out for this apartment's synchronous calls (0: none).
    void set_call_timeout(uint32_t milliseconds) { call_timeout_ms_ = milliseconds; }
    uint32_t reference_count(const rpc_ref_t& ref) const;
    size_t proxy_count() const { return proxies_.size(); }
    size_t export_count() const { return exports_.size(); }

protected:
    // A message taken from the transport; `sender` is the peer the kernel
    // vouched for when `verified` (between processes).
    struct incoming_t {
        base::shared_buffer_t message;
        bool verified = false;
        rpc_address_t sender;
    };

    // For apartments of other transports: `in_process` false registers no
    // mailbox; the hooks below then carry the messages.
    inproc_apartment_t(const apartment_args_t& args, const rpc_address_t& address, bool in_process);

    // The transport. The in-process forms use the mailbox directory.
    virtual bool transport_reaches(const rpc_address_t& target);
    // False when the message could not be handed on.
    virtual bool transport_send(const rpc_address_t& target, const base::shared_buffer_t& message);
    // A synchronous call of this apartment was sent and its wait for the
    // reply begins (the executor may sleep next).
    virtual void transport_before_wait() {}
    virtual void transport_take(std::deque<incoming_t>& batch);
    // Back to the front, for a later wake-up (which this arranges).
    virtual void transport_put_back(std::deque<incoming_t>& rest);
    // A wake-up of the own executor from any thread.
    virtual void transport_signal();
    virtual void transport_forget(const rpc_address_t& address);
    // The time-out of a synchronous call to `target` (0: none).
    virtual uint32_t call_timeout_for(const rpc_address_t&) { return call_timeout_ms_; }
    uint32_t call_timeout() const { return call_timeout_ms_; }
    // Runs one request (the inter-process apartment names its caller).
    virtual void invoke_call(incoming_call_t& call) { core_.invoke(call); }
    // A verified peer named another apartment as its sender.
    virtual void transport_refuse(const rpc_address_t&) {}
    // Receives no more; what arrived and was not read goes into `unread`.
    virtual void transport_stop(std::deque<incoming_t>& unread);
    // After the logouts went out.
    virtual void transport_end();
    // An address as this apartment's tables key it (the in-process one
    // drops the process and client ids).
    virtual rpc_address_t key_address(const rpc_address_t& address) const;
    // Named objects.
    virtual bool storage_taken(const iid_t& id);
    virtual bool storage_publish(const iid_t& id, const rpc_stub_address_t& stub,
                                 const iface_ptr_t<i_base_t>& object);
    virtual bool storage_withdraw(const iid_t& id);
    // `object` set only for this apartment's own publications.
    virtual bool storage_find(const iid_t& id, rpc_stub_address_t& stub,
                              iface_ptr_t<i_base_t>& object);
    virtual void storage_withdraw_own();

    // Disconnects the proxies of a peer that has gone and fails the calls
    // waiting on it with `code`; whether there were proxies.
    bool drop_peer(const rpc_address_t& gone, error_code_t code);
    void notify_observers(const rpc_address_logout_t& record);
    bool is_own(const rpc_address_t& address) const;
    rpc_ref_t keyed(rpc_ref_t ref) const;
    rpc_stub_address_t keyed(rpc_stub_address_t stub) const;
    const rpc_address_t& own_address() const { return address_; }
    // The network apartment learns its client's ID once that is online.
    void set_own_client_id(uint64_t client_id) { address_.client_id = client_id; }
    const iface_ptr_t<i_executor_t>& executor() const { return executor_; }
    // The other apartments this one's reference and proxy tables name,
    // with how many entries name each (the inter-process apartment watches
    // their processes).
    std::map<rpc_address_t, uint32_t> table_peers() const;
    // A publication of the export `handle` was withdrawn: the export is
    // kept only while references are counted on it.
    void unpin_export(uint64_t handle);
    local_rpc_core_t& core() { return core_; }
    // Returns on the apartment's own thread and fiber; elsewhere an error
    // line and except_t thread_assertion_failure.
    void check_thread(const char* operation) const { binding_.check(operation); }
    bool on_own_thread() const { return binding_.is_owner(); }

private:
    struct export_entry_t {
        iface_ptr_t<i_base_t> object;
        iid_t iid;
        int32_t offset = 0;
        uint32_t counts = 0;  // units of the reference table
        // Kept while this apartment is open, withdrawn or not: a reader on
        // another thread that took the storage entry just before the
        // withdrawal may still have its count on the way here.
        bool published = false;
    };
    struct proxy_entry_t {
        uint32_t count = 0;
        i_base_t* proxy = nullptr;  // not counted: the proxy's users keep it
    };

    iface_ptr_t<i_base_t> acquire(const rpc_stub_address_t& address, bool borrowed, bool shortcut);
    void post_to(const rpc_address_t& target, const iface_ptr_t<i_call_t>& call,
                 const rpc_stub_address_t& stub, const mid_t& method);
    void drop_export_if_unused(uint64_t handle);
    void release_counts(const rpc_ref_t& key, uint32_t count);
    void run_queued_releases();
    iface_ptr_t<i_rpc_apartment_t> self();

    thread_binding_t binding_;
    iface_ptr_t<i_rpc_apartment_provider_t> provider_;
    local_rpc_core_t core_;
    rpc_address_t address_;
    iface_ptr_t<i_executor_t> executor_;
    fiber_reactor_t* fiber_loop_;  // executor_ when it is a fiber reactor
    std::map<rpc_ref_t, uint32_t> references_;
    std::map<rpc_stub_address_t, proxy_entry_t> proxies_;
    std::map<uint64_t, export_entry_t> exports_;
    std::map<std::pair<i_base_t*, iid_t>, uint64_t> export_keys_;
    std::map<i_rpc_address_observer_t*, iface_ptr_t<i_rpc_address_observer_t>> observers_;
    std::set<rpc_address_t> logout_peers_;
    std::unique_ptr<inproc_directory_entry_t> entry_;
    // What receive_and_invoke reads and invokes, per nesting depth.
    struct receive_scratch_t {
        std::deque<incoming_t> batch;                 // another transport's
        std::vector<base::shared_buffer_t> messages;  // the mailbox's
        std::vector<incoming_call_t> calls;
    };
    // Where a message to `target` goes: whether the transport reaches it
    // and, in process, its mailbox as the directory snapshot had it.
    struct route_t {
        bool reaches = false;
        inproc_mailbox_t* mailbox = nullptr;
        uint64_t generation = 0;  // of the snapshot that holds `mailbox`
    };
    route_t route(const rpc_address_t& target);
    // transport_send, moving the message into the mailbox in process (the
    // one `route` found while the snapshot is unchanged).
    bool deliver(const route_t& route, const rpc_address_t& target, base::shared_buffer_t& message);
    // Invokes and answers what one round of receive_and_invoke read.
    void serve(std::vector<incoming_call_t>& calls, const std::set<rpc_address_t>& logged_out);
    static constexpr int max_drain_rounds = 8;
    // Reads one message into `calls`; whether it was a reply. A message
    // that cannot be read is dropped with an error line.
    bool read_incoming(const base::shared_buffer_t& message, const rpc_address_t* sender,
                       const iface_ptr_t<i_rpc_apartment_t>& face,
                       std::vector<incoming_call_t>& calls, std::set<rpc_address_t>& logged_out);
    std::vector<std::unique_ptr<receive_scratch_t>> scratch_;
    size_t depth_ = 0;
    std::vector<base::shared_buffer_t> taken_;  // transport_take's, between batches empty
    base::spinlock_t released_lock_;
    std::vector<rpc_stub_address_t> released_elsewhere_;
    std::atomic<bool> has_released_elsewhere_{false};
    uint32_t call_timeout_ms_ = 0;
    bool closed_ = false;
};

iface_ptr_t<i_rpc_apartment_t> make_inproc_apartment(const apartment_args_t& args);

// The proxy made for a reference to the base interface.
class base_proxy_t final : public object_t<i_proxy_control_t> {
public:
    base_proxy_t(const iface_ptr_t<i_rpc_apartment_t>& apartment,
                 const rpc_stub_address_t& address);
    ~base_proxy_t() override;
    i_base_t* query_interface(const iid_t& id) override;
    bool is_connected() override { return bool(apartment_.load()); }
    void disconnect() override { apartment_.clear(); }
    rpc_stub_address_t get_stub_address() override { return address_; }
    rpc_address_t get_local_address() override { return local_; }
    iface_ptr_t<i_rpc_apartment_t> get_apartment() override { return apartment_.load(); }

private:
    iface_ptr_t<i_rpc_apartment_t> apartment_;
    rpc_stub_address_t address_;
    rpc_address_t local_;
};

// The caller's half of a query for another interface of a remote object.
iface_ptr_t<i_base_t> remote_query_interface(const rpc_address_t& own,
                                             const rpc_stub_address_t& target, const iid_t& id,
                                             const iface_ptr_t<i_rpc_apartment_t>& apartment);

// Registers the built-in invokers and the base proxy in the process-wide
// interface registry (its construction does it; this repeats it).
void register_builtin_methods(interface_registry_t& registry);

}  // namespace quiver
