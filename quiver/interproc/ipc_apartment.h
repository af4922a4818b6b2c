// quiver/interproc/ipc_apartment.h: the apartment of kind 3, which carries
// framework calls between the processes of one installation. It keeps the
// in-process apartment's tables, engine and closing rules; its messages
// travel through the gateways (one queue per pair of apartments, each
// with the sender the kernel vouched for), its named objects are
// published in the object storage of its user, and a peer whose pair ends
// is logged out, or counted dead when its process has ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "quiver/inproc_apartment.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/interproc/qipc_gateway.h"

namespace quiver {

class qipc_object_storage_t;
class process_watch_t;

class ipc_apartment_t final : public inproc_apartment_t, public i_interproc_apartment_t {
public:
    // Made by the maker, which then starts it: a failed start (no folder,
    // no socket) is an exception, and the apartment is closed.
    explicit ipc_apartment_t(const apartment_args_t& args);
    ~ipc_apartment_t() override;
    // Listens in this user's folder and joins the executor.
    void start(uint32_t flags);

    // One object with one count, whichever face is asked.
    i_base_t* query_interface(const iid_t& id) override;
    uint32_t add_ref() override { return inproc_apartment_t::add_ref(); }
    uint32_t release() override { return inproc_apartment_t::release(); }

    // i_interproc_apartment_t
    bool set_object(const iid_t& id, const iid_t& iid,
                    const iface_ptr_t<i_base_t>& object) override;
    bool unset_object(const iid_t& id) override;
    iface_ptr_t<i_base_t> get_object(const iid_t& id) override;

    // Peers of another version: acquiring a stub of such a peer throws
    // interproc_remote_version_too_new / _too_old, and its references are
    // not counted.
    iface_ptr_t<i_base_t> acquire_rpc_stub(const rpc_stub_address_t& address,
                                           bool borrowed) override;
    void add_rpc_ref(const rpc_ref_t& ref) override;
    void rem_rpc_ref(const rpc_ref_t& ref, uint32_t count) override;
    void release_rpc_stub(const rpc_stub_address_t& address) override;
    // Throws when a peer whose control block gives `version_word` (low
    // half version, high half min_version) cannot be spoken with.
    static void check_peer_version(uint32_t version_word);
    int32_t get_kind() override { return apartment_interproc; }
    void handle_event(const iface_ptr_t<i_reactor_source_t>& source) override;
    void receive_and_invoke() override;
    void close() override;

    uint64_t incarnation() const { return incarnation_; }

    // The processes of the peers the reference and proxy tables name,
    // with how many entries name each; one process watch per process, so
    // that a peer without a pair (a proxy received through a third
    // process) is noticed when it ends.
    const std::map<pid_t, uint32_t>& watched_processes() const { return watched_processes_; }
    size_t process_watcher_count() const { return process_watchers_.size(); }
    void watch(pid_t pid);
    void unwatch(pid_t pid);
    // Every apartment of `pid` is dead: its proxies disconnected, its
    // waiting calls failed with process_crashed, its references released,
    // observers told, its leftovers removed.
    void peer_process_died(pid_t pid);

    // The deadline of a synchronous call from a root process into a
    // process of another user when the apartment sets none (default
    // 30 s): such a peer may never answer. Process-wide; tests shorten it.
    // The most counts one holder may have on one export (default 2^20;
    // more are refused). Process-wide; tests lower it.
    static uint32_t max_reference_count();
    static void set_max_reference_count(uint32_t count);
    static uint32_t cross_user_timeout_ms();
    static void set_cross_user_timeout_ms(uint32_t milliseconds);

protected:
    bool transport_reaches(const rpc_address_t& target) override;
    bool transport_send(const rpc_address_t& target, const base::shared_buffer_t& message) override;
    void transport_before_wait() override;
    void transport_take(std::deque<incoming_t>& batch) override;
    void transport_put_back(std::deque<incoming_t>& rest) override;
    void transport_signal() override;
    void transport_forget(const rpc_address_t& address) override;
    void transport_refuse(const rpc_address_t& address) override;
    void invoke_call(incoming_call_t& call) override;
    uint32_t call_timeout_for(const rpc_address_t& target) override;
    void transport_stop(std::deque<incoming_t>& unread) override;
    void transport_end() override;
    rpc_address_t key_address(const rpc_address_t& address) const override;
    bool storage_taken(const iid_t& id) override;
    bool storage_publish(const iid_t& id, const rpc_stub_address_t& stub,
                         const iface_ptr_t<i_base_t>& object) override;
    bool storage_withdraw(const iid_t& id) override;
    bool storage_find(const iid_t& id, rpc_stub_address_t& stub,
                      iface_ptr_t<i_base_t>& object) override;
    void storage_withdraw_own() override;

private:
    class source_t;
    class fd_source_t;
    std::shared_ptr<qipc_gateway_t> gateway_of(const rpc_address_t& target);
    // Pairs that ended: their peers logged out, or dead.
    void handle_ended(const std::vector<qipc_gateway_t::ended_t>& ended);
    // `peer` has gone: logged out, or dead when its process has ended.
    void peer_gone(const qipc_peer_t& peer, bool dead);
    // Brings the process watches in line with the tables.
    void update_watches();
    void check_watches();
    // The version of the peer at `address` when a pair with it is open.
    void check_pair_version(const rpc_address_t& address);
    void remove_leftovers(const qipc_peer_t& peer);
    void watch_descriptors();
    // A look at the incoming queues, a short while, before the executor
    // sleeps; chances after a look in vain are skipped.
    struct look_t {
        uint32_t misses = 0;  // looks in vain, in a row
        uint32_t skip = 0;    // chances left to skip
    };
    void look_for_message(look_t& look);
    // An incoming pair's descriptor started (watched by the executor
    // itself) or is about to close (no longer watched).
    void watch_pair(int fd, bool open);

    uint64_t incarnation_;
    std::unique_ptr<qipc_gateway_table_t> gateways_;
    std::shared_ptr<qipc_object_storage_t> storage_;
    std::map<iid_t, iface_ptr_t<i_base_t>> published_;
    std::deque<incoming_t> held_;                 // taken, put back for a later wake-up
    std::optional<std::set<int>> ready_;          // readable at the last take (unset: unknown)
    std::map<rpc_address_t, qipc_peer_t> peers_;  // verified senders seen
    std::map<pid_t, uint32_t> watched_processes_;
    std::map<pid_t, iface_ptr_t<process_watch_t>> process_watchers_;
    iface_ptr_t<source_t> source_;
    iface_ptr_t<fd_source_t> bell_;  // the own gateway's bell
    // The sockets of the incoming pairs of other users, which ring them,
    // watched by the executor one by one: a doorbell wakes the apartment
    // straight away, and the wake-up says which pair rang without a look
    // through the epoll set.
    std::map<int, iface_ptr_t<fd_source_t>> pair_sources_;
    int dispatched_fd_ = -1;  // the doorbell the executor saw (a socket or the bell)
    bool root_;               // this process runs as root
    bool ended_ = false;
    look_t reply_look_;             // for the reply of a synchronous call
    look_t next_look_;              // for the next call of a caller just answered
    bool answered_ = false;         // a peer's synchronous call was served
    bool churn_ = true;             // process watches changed since the last watch
    uint64_t watched_changes_ = 0;  // the gateways' descriptor changes then
};

}  // namespace quiver
