// quiver/interproc/qipc_gateway.h: an apartment's end of the queues
// between processes. A receiving apartment listens on a Unix-domain socket;
// each sender connects, proves who it is with the kernel's credentials and
// a hello, and gets a queue of its own whose socket stays open as the sign
// that the peer is still there. A sender of the receiver's own user rings
// the receiver's bell, an eventfd handed over with the answer (cheaper to
// ring and to wait for than a socket); a sender of another user (root's
// with a user's) rings its socket, so that no end writes to or reads from
// a descriptor that a process of another user may switch to blocking.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/ipc/local_socket.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "quiver/interproc/qipc_handshake.h"
#include "quiver/records.h"

namespace base {
class shared_buffer_t;
}

namespace quiver {

class qipc_channel_t;

// A peer as the kernel named it at the handshake.
struct qipc_peer_t {
    rpc_address_t address;
    pid_t pid = 0;
    uid_t uid = 0;
    uint64_t incarnation = 0;
};

class qipc_gateway_t {
public:
    // What one process may make a receiver hold.
    static constexpr size_t max_pending_per_user = 8;
    static constexpr size_t max_pending = 64;
    static constexpr size_t max_pairs_per_user = 256;

    // A pair that ended, with why.
    struct ended_t {
        qipc_peer_t peer;
        const char* reason = "";
    };

    // The gateway of the apartment at `address`: the own one to listen on,
    // or a peer's to connect to. Bit 7 of `flags` makes the log verbose.
    qipc_gateway_t(uint32_t flags, const rpc_address_t& address);
    qipc_gateway_t(const qipc_gateway_t&) = delete;
    qipc_gateway_t& operator=(const qipc_gateway_t&) = delete;
    ~qipc_gateway_t();  // close()

    // Sender: pairs the apartment `own` (of `incarnation`) with the
    // receiver, then opens the pair's queue. rpc_e_disconnected when the
    // receiver is not there, refuses, or does not answer in time. `serve`
    // runs now and then while the answer is awaited.
    void connect(const rpc_address_t& own, uint64_t incarnation,
                 const std::function<void()>& serve = {});
    // Receiver: listens in this user's folder (resource_error when the
    // folder or the socket cannot be had).
    void listen(uint64_t incarnation);
    // Ends every pair; a receiver removes its socket and the pairs' queues.
    void close(bool no_backup = false);
    // Receiver: makes the own wake-up descriptor readable.
    void notify();
    // Sender: rings the doorbell without pushing (tests of a receiver
    // that must check what it finds).
    void ring();
    // Sender: pushes one message; rings the doorbell when the receiver's
    // last receive found its queue empty. rpc_mailbox_error when the queue breaks (the gateway closes),
    // nothing when closed.
    void send(const base::shared_buffer_t& buffer);
    // Receiver: one message from the next pair in turn, so one busy sender
    // cannot starve the others; `from` gets that pair's peer. False when
    // no pair has anything. Call until false before waiting for the
    // descriptors: until then senders do not ring. A pair whose peer
    // closed ends here, once its queue is empty.
    [[nodiscard]] bool receive(base::shared_buffer_t& buffer, qipc_peer_t* from);
    // Receiver: whether a receive would find something, from a look at the
    // pairs' control blocks without their mutexes (a hint, never a promise).
    bool looks_pending() const;
    // Receiver: accepts, runs handshakes, reads doorbells and end-of-file.
    // Sender: notices the receiver's end-of-file. Call when a descriptor is
    // readable, and now and then for the handshakes' deadlines. `ready`:
    // the descriptors known readable now (null: polled here).
    void process_io(const std::set<int>* ready = nullptr);
    // The descriptors to watch for readability.
    std::vector<int> descriptors() const;
    // Waits until one of descriptors() is readable or `timeout_ms` passes.
    void wait(uint32_t timeout_ms) const;
    // Pairs that ended since the last call (broken, closed, refused late).
    std::vector<ended_t> take_ended();
    bool has_ended() const { return !ended_.empty(); }
    // Receiver: ends the pair of `peer` (one error line with `reason`);
    // false when there is none.
    bool break_pair(const rpc_address_t& peer, const char* reason);

    uint32_t version_word() const;
    bool is_open() const { return open_; }
    void set_verbose(uint32_t flags);
    const rpc_address_t& address() const { return address_; }
    // Sender: the receiver as the kernel named it.
    const qipc_peer_t& peer() const { return peer_; }
    // Sender: the pair's queue (null when closed).
    const qipc_channel_t* channel() const { return channel_.get(); }
    size_t pair_count() const { return pairs_.size(); }
    size_t pending_count() const { return pending_.size(); }
    // Doorbell bytes read so far (diagnostics).
    uint64_t doorbells() const { return doorbells_; }
    // Receiver: told the socket of each incoming pair that rings it once
    // the pair starts (true) and just before it is closed (false), so that
    // a watcher stops watching while the number is still the pair's.
    void set_pair_watch(std::function<void(int fd, bool open)> watch);
    // Receiver: the bell that the senders of this user ring (an eventfd).
    int bell() const { return bell_; }
    // Receiver: someone else watches the bell and takes its signals (reads
    // it, or watches it edge-triggered and reads nothing): descriptors()
    // leaves it out and process_io no longer reads it.
    void set_bell_watched(bool watched) { bell_watched_ = watched; }
    // Sender: whether it rings the receiver's bell (else its socket).
    bool rings_bell() const { return doorbell_ >= 0; }
    // Counts each change of the descriptors() set: a handshake accepted
    // or done, a pair ended, the gateway closed.
    uint64_t descriptor_changes() const { return descriptor_changes_; }

    // The longest a handshake may take, either end (default 2000 ms).
    static uint32_t handshake_timeout_ms();
    static void set_handshake_timeout_ms(uint32_t timeout_ms);

private:
    struct pair_t;
    struct pending_t;
    void accept_all();
    bool await_answer(int fd, qipc_answer_t& answer, std::vector<int>& passed,
                      const std::function<void()>& serve);
    void read_hello(pending_t& pending, int64_t now_ms);
    void refuse(pending_t& pending, qipc_status_t status, const qipc_hello_t* hello,
                const char* reason);
    void end_pair(size_t index, const char* reason);

    base::logger_t logger_;
    uint32_t flags_;
    rpc_address_t address_;
    uint64_t incarnation_ = 0;
    bool open_ = false;
    bool listening_ = false;
    int socket_ = -1;         // the sender's end of the pair
    int doorbell_ = -1;       // the sender's: the receiver's bell (-1: ring socket_)
    int wake_[2] = {-1, -1};  // notify on a receiver
    int bell_ = -1;           // the receiver's eventfd
    bool bell_watched_ = false;
    base::local_listener_t listener_;
    std::unique_ptr<qipc_channel_t> channel_;  // sender's
    qipc_peer_t peer_;
    std::vector<std::unique_ptr<pair_t>> pairs_;
    std::vector<std::unique_ptr<pending_t>> pending_;
    std::vector<ended_t> ended_;
    size_t next_pair_ = 0;
    uint64_t doorbells_ = 0;
    uint64_t descriptor_changes_ = 0;
    std::function<void(int, bool)> pair_watch_;
};

}  // namespace quiver

namespace quiver {

// An apartment's own gateway and the gateways of the peers it sends to.
// Used from the apartment's thread.
class qipc_gateway_table_t {
public:
    // Listens at `own` at once (exceptions of listen propagate).
    qipc_gateway_table_t(uint32_t flags, const rpc_address_t& own, uint64_t incarnation);
    qipc_gateway_table_t(const qipc_gateway_table_t&) = delete;
    qipc_gateway_table_t& operator=(const qipc_gateway_table_t&) = delete;
    ~qipc_gateway_table_t();

    // The peer's gateway, paired on first use. Empty for the own address
    // and for an apartment removed earlier (the same incarnation: a later
    // apartment at that address is reached). Connection failures
    // propagate and leave no entry, so a later call tries again.
    std::shared_ptr<qipc_gateway_t> find_or_connect(const rpc_address_t& address);
    // The peer's gateway when it is paired already; never connects.
    std::shared_ptr<qipc_gateway_t> find(const rpc_address_t& address) const;
    std::shared_ptr<qipc_gateway_t> own_gateway() const { return own_; }
    // Closes and forgets the peer's gateway; that incarnation is never
    // reached again.
    void remove(const rpc_address_t& address);
    // Closes every peer gateway; the own gateway keeps listening.
    void close_all();
    void set_flags(uint32_t flags);
    size_t peer_count() const { return peers_.size(); }
    // Grows with every change of any gateway's descriptors, own and
    // peers', a peer gateway added or forgotten included.
    uint64_t descriptor_changes() const;
    // The peer gateways paired so far.
    std::vector<std::shared_ptr<qipc_gateway_t>> peers() const;

private:
    struct removed_t {
        rpc_address_t address;
        uint64_t incarnation;
        auto operator<=>(const removed_t&) const = default;
    };

    base::logger_t logger_;
    uint32_t flags_;
    rpc_address_t own_address_;
    uint64_t incarnation_;
    std::shared_ptr<qipc_gateway_t> own_;
    std::map<rpc_address_t, std::shared_ptr<qipc_gateway_t>> peers_;
    std::set<removed_t> removed_;
    uint64_t changes_ = 0;
};

}  // namespace quiver
