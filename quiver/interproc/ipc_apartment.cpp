#include "quiver/interproc/ipc_apartment.h"

#include <errno.h>
#include <sched.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/system/process.h"
#include "base/text/encoding.h"
#include "base/threads/lock.h"
#include "base/threads/thread.h"
#include "fiber/fiber.h"
#include "quiver/cmdline.h"
#include "quiver/except.h"
#include "quiver/interproc/process_watch.h"
#include "quiver/interproc/qipc_channel.h"
#include "quiver/interproc/qipc_handshake.h"
#include "quiver/interproc/qipc_object_storage.h"

namespace quiver {

namespace {

thread_local const caller_t* invoking_caller = nullptr;
std::atomic<uint32_t> cross_user_timeout{30000};
std::atomic<uint32_t> reference_cap{1u << 20};
// Messages taken per wake-up: the executor comes back for the rest, and
// other sources are served meanwhile.
constexpr size_t max_batch = 256;
// How long a thread's apartment looks at its incoming queues before its
// executor sleeps, when a message is likely soon: the reply to its
// synchronous call, or the next call of a caller it just answered. A quick
// message then costs this thread no sleep and no wake-up. After a look in
// vain the next chances are skipped, up to max_look_skip of them.
constexpr auto look_time = std::chrono::microseconds(20);
constexpr uint32_t max_look_skip = 64;

// Looking is worth it only when the peer can run meanwhile.
bool several_processors() {
    static const bool several = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return several;
}

// A peer process that has ended (a zombie, or one the kernel is taking
// down, counts).
bool process_ended(pid_t pid) { return pid > 0 && !is_process_alive(int32_t(pid)); }

const base::logger_t& ipc_logger() {
    static const base::logger_t logger("ipc_apartment");
    return logger;
}

// 64 random bits that tell this apartment from a later one at the same
// process, thread and fiber numbers.
uint64_t random_incarnation() {
    uint64_t value = 0;
    while (value == 0)
        value = base::random_u64();
    return value;
}

rpc_address_t own_ipc_address() {
    rpc_address_t address = current_rpc_address();
    address.process_id = uint32_t(base::getpid());
    return address;
}

iface_ptr_t<i_rpc_apartment_t> make_ipc_apartment(const apartment_args_t& args) {
    iface_ptr_t<ipc_apartment_t> apartment(new ipc_apartment_t(args));
    try {
        apartment->start(*args.flags);
    } catch (...) {
        // Closed like any other, so the last reference frees it whole.
        apartment->close();
        throw;
    }
    return iface_ptr_t<i_rpc_apartment_t>(static_cast<i_rpc_apartment_t*>(apartment.peek()));
}

}  // namespace

const caller_t* current_caller() { return invoking_caller; }

void register_interproc_apartment() {
    (void)set_apartment_maker(apartment_interproc, &make_ipc_apartment);
}

// The executor's one source for every descriptor of the gateways: an
// epoll set, readable while any of them is.
class ipc_apartment_t::source_t final : public object_t<i_reactor_source_t> {
public:
    source_t() : fd_(epoll_create1(EPOLL_CLOEXEC)) {
        if (fd_ < 0) {
            ipc_logger().error("epoll_create1 failed: errno %d", errno);
            throw except_t(resource_error);
        }
    }
    ~source_t() override { ::close(fd_); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_reactor_source_t::iid || id == iid_base)
            return answer(static_cast<i_reactor_source_t*>(this));
        return nullptr;
    }
    int get_handle() override { return fd_; }
    void reset() override {}
    bool is_valid() override { return fd_ >= 0; }

    // Watches exactly `fds` now. A number the set lost when its
    // descriptor closed and that was given out again is added afresh.
    void watch(const std::set<int>& fds) {
        for (int fd : watched_)
            if (!fds.count(fd))
                (void)epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
        for (int fd : fds) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno != EEXIST)
                ipc_logger().error("descriptor %d cannot be watched: errno %d", fd, errno);
        }
        watched_ = fds;
    }
    // The watched descriptors readable now, in one call; empty when more
    // were ready than one call reports (each then looks for itself).
    std::optional<std::set<int>> ready() {
        epoll_event events[64];
        int n;
        do {
            n = epoll_wait(fd_, events, 64, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 || n == 64)
            return std::nullopt;
        std::set<int> out;
        for (int i = 0; i < n; ++i)
            out.insert(events[i].data.fd);
        return out;
    }

private:
    int fd_;
    std::set<int> watched_;
};

// A descriptor of the gateways as an executor source of its own; the
// gateway owns it, and the source leaves the executor before it closes.
// An incoming pair's socket: the receive reads its doorbell. The own
// gateway's bell: a thread's reactor watches it edge-triggered and reads
// nothing (a sender rings only once the receiver found its queue empty, so
// every ring is a new edge); a level-triggered watcher (a fiber's) reads
// the count on each signal.
class ipc_apartment_t::fd_source_t final : public object_t<i_reactor_source_t>,
                                           public edge_source_t {
public:
    fd_source_t(int fd, bool bell) : fd_(fd), bell_(bell) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_reactor_source_t::iid || id == iid_base)
            return answer(static_cast<i_reactor_source_t*>(this));
        return nullptr;
    }
    int get_handle() override { return fd_; }
    void reset() override {
        if (!bell_)
            return;
        uint64_t rings;
        (void)!read(fd_, &rings, sizeof(rings));
    }
    bool is_valid() override { return fd_ >= 0; }
    bool edge_allowed() const override { return bell_; }
    void claim() override {}

private:
    int fd_;
    bool bell_;
};

ipc_apartment_t::ipc_apartment_t(const apartment_args_t& args)
    : inproc_apartment_t(args, own_ipc_address(), false),
      incarnation_(random_incarnation()),
      root_(geteuid() == 0) {}

void ipc_apartment_t::start(uint32_t flags) {
    gateways_ = std::make_unique<qipc_gateway_table_t>(flags, own_address(), incarnation_);
    source_ = iface_ptr_t<source_t>(new source_t());
    if (iface_ptr_t<i_executor_t> loop = executor()) {
        iface_ptr_t<i_reactor_source_t> source(source_.peek());
        loop->add_source(source);
        loop->subscribe(source, iface_ptr_t<i_event_handler_t>(this));
        // The bell of this user's senders wakes the apartment directly.
        bell_ = iface_ptr_t<fd_source_t>(new fd_source_t(gateways_->own_gateway()->bell(), true));
        iface_ptr_t<i_reactor_source_t> bell(bell_.peek());
        loop->add_source(bell);
        loop->subscribe(bell, iface_ptr_t<i_event_handler_t>(this));
        gateways_->own_gateway()->set_bell_watched(true);
    }
    gateways_->own_gateway()->set_pair_watch([this](int fd, bool open) { watch_pair(fd, open); });
    watch_descriptors();
}

ipc_apartment_t::~ipc_apartment_t() {
    // The gateways outlive the sources' map: their closing pairs tell nobody.
    if (gateways_)
        gateways_->own_gateway()->set_pair_watch(nullptr);
}

i_base_t* ipc_apartment_t::query_interface(const iid_t& id) {
    if (id == i_interproc_apartment_t::iid)
        return answer(static_cast<i_interproc_apartment_t*>(this));
    // The in-process face belongs to the in-process apartment only.
    if (id == i_inproc_apartment_t::iid)
        return nullptr;
    return inproc_apartment_t::query_interface(id);
}

bool ipc_apartment_t::set_object(const iid_t& id, const iid_t& iid,
                                 const iface_ptr_t<i_base_t>& object) {
    return inproc_apartment_t::set_object(id, iid, object);
}

bool ipc_apartment_t::unset_object(const iid_t& id) {
    rpc_stub_address_t stub;
    iface_ptr_t<i_base_t> object;
    const bool own = storage_find(id, stub, object) && is_own(stub.owner);
    if (!inproc_apartment_t::unset_object(id))
        return false;
    // The object lives on only while other processes hold references,
    // unless it is still published under another id.
    if (own) {
        for (const auto& [other, published] : published_)
            if (published.peek() == object.peek())
                return true;
        object.clear();
        unpin_export(stub.object);
    }
    return true;
}

iface_ptr_t<i_base_t> ipc_apartment_t::get_object(const iid_t& id) {
    iface_ptr_t<i_base_t> object = inproc_apartment_t::get_object(id);
    update_watches();
    return object;
}

void ipc_apartment_t::check_peer_version(uint32_t version_word) {
    const uint32_t peer_version = version_word & 0xffff;
    const uint32_t peer_min_version = version_word >> 16;
    if (peer_min_version > qipc_channel_t::version)
        throw except_t(interproc_remote_version_too_new);
    if (peer_version < qipc_channel_t::min_version)
        throw except_t(interproc_remote_version_too_old);
}

void ipc_apartment_t::check_pair_version(const rpc_address_t& address) {
    if (!gateways_ || ended_)
        return;
    std::shared_ptr<qipc_gateway_t> gateway = gateways_->find(key_address(address));
    if (gateway && gateway->is_open())
        check_peer_version(gateway->version_word());
}

iface_ptr_t<i_base_t> ipc_apartment_t::acquire_rpc_stub(const rpc_stub_address_t& address,
                                                        bool borrowed) {
    check_pair_version(address.owner);
    iface_ptr_t<i_base_t> proxy = inproc_apartment_t::acquire_rpc_stub(address, borrowed);
    update_watches();
    return proxy;
}

void ipc_apartment_t::add_rpc_ref(const rpc_ref_t& ref) {
    try {
        check_pair_version(ref.holder);
    } catch (const except_t& e) {
        ipc_logger().verbose("reference of %s not counted: %s",
                             rpc_address_text(ref.holder).c_str(), e.name());
        return;
    }
    if (reference_count(ref) >= reference_cap.load()) {
        // A peer may name a third apartment as the holder, so counts are
        // not bounded by what it was given: they are capped.
        ipc_logger().error("reference of %s on %llu refused: %u counts held already",
                           rpc_address_text(ref.holder).c_str(), (unsigned long long)ref.object,
                           reference_count(ref));
        return;
    }
    inproc_apartment_t::add_rpc_ref(ref);
    ipc_logger().verbose("reference of %s on %llu: %u", rpc_address_text(ref.holder).c_str(),
                         (unsigned long long)ref.object, reference_count(ref));
    update_watches();
}

void ipc_apartment_t::rem_rpc_ref(const rpc_ref_t& ref, uint32_t count) {
    inproc_apartment_t::rem_rpc_ref(ref, count);
    ipc_logger().verbose("%u released by %s on %llu: %u left", count,
                         rpc_address_text(ref.holder).c_str(), (unsigned long long)ref.object,
                         reference_count(ref));
    update_watches();
}

void ipc_apartment_t::release_rpc_stub(const rpc_stub_address_t& address) {
    inproc_apartment_t::release_rpc_stub(address);
    update_watches();
}

void ipc_apartment_t::update_watches() {
    const rpc_address_t here = current_rpc_address();
    if (ended_ || here.thread_id != own_address().thread_id || here.fiber != own_address().fiber)
        return;  // a release queued from another thread: done on ours later
    std::map<pid_t, uint32_t> counts;
    for (const auto& [address, entries] : table_peers())
        if (address.process_id != 0 && address.process_id != own_address().process_id)
            counts[pid_t(address.process_id)] += entries;
    for (const auto& [pid, entries] : counts)
        if (!process_watchers_.count(pid))
            watch(pid);
    std::vector<pid_t> unused;
    for (const auto& [pid, watcher] : process_watchers_)
        if (!counts.count(pid))
            unused.push_back(pid);
    for (pid_t pid : unused)
        unwatch(pid);
    watched_processes_ = std::move(counts);
}

void ipc_apartment_t::watch(pid_t pid) {
    if (pid <= 0 || process_watchers_.count(pid))
        return;
    process_watchers_[pid] = iface_ptr_t<process_watch_t>(new process_watch_t(pid));
    churn_ = true;
}

void ipc_apartment_t::unwatch(pid_t pid) {
    if (process_watchers_.erase(pid) != 0)
        churn_ = true;
}

void ipc_apartment_t::check_watches() {
    // What the last batch saw; a watch that fired since keeps the
    // executor's set readable.
    std::optional<std::set<int>> ready;
    ready.swap(ready_);
    std::vector<pid_t> ended;
    for (const auto& [pid, watcher] : process_watchers_)
        if ((!ready || ready->count(watcher->get_handle())) && watcher->signalled())
            ended.push_back(pid);
    for (pid_t pid : ended) {
        ipc_logger().verbose("process %d has ended", int(pid));
        peer_process_died(pid);
    }
}

void ipc_apartment_t::peer_process_died(pid_t pid) {
    std::map<rpc_address_t, qipc_peer_t> gone;
    auto add = [&](const rpc_address_t& address) {
        const rpc_address_t key = key_address(address);
        if (key.process_id == uint32_t(pid) && !gone.count(key)) {
            qipc_peer_t peer;
            peer.address = key;
            peer.pid = pid;
            peer.uid = uid_t(-1);
            auto known = peers_.find(key);
            if (known != peers_.end())
                peer = known->second;
            gone[key] = peer;
        }
    };
    for (const auto& [address, entries] : table_peers())
        add(address);
    for (const auto& [address, peer] : peers_)
        add(address);
    if (gateways_)
        for (const auto& gateway : gateways_->peers())
            add(gateway->address());
    for (const auto& [address, peer] : gone)
        peer_gone(peer, true);
    // A later process with the same pid starts with no count.
    watched_processes_.erase(pid);
    unwatch(pid);
    update_watches();
}

void ipc_apartment_t::watch_descriptors() {
    if (!source_ || !gateways_)
        return;
    // Nearly every pass changes nothing: the set is built only when a
    // descriptor came or went.
    const uint64_t changes = gateways_->descriptor_changes();
    if (!churn_ && changes == watched_changes_)
        return;
    std::set<int> fds;
    for (int fd : gateways_->own_gateway()->descriptors())
        if (!pair_sources_.count(fd))
            fds.insert(fd);
    for (const auto& peer : gateways_->peers())
        for (int fd : peer->descriptors())
            fds.insert(fd);
    for (const auto& [pid, watcher] : process_watchers_)
        fds.insert(watcher->get_handle());
    source_->watch(fds);
    churn_ = false;
    watched_changes_ = changes;
}

void ipc_apartment_t::watch_pair(int fd, bool open) {
    iface_ptr_t<i_executor_t> loop = executor();
    if (open) {
        // Without the executor's own watch the pair stays in the epoll set.
        if (!loop || ended_ || pair_sources_.count(fd))
            return;
        iface_ptr_t<fd_source_t> source(new fd_source_t(fd, false));
        iface_ptr_t<i_reactor_source_t> face(source.peek());
        try {
            loop->add_source(face);
        } catch (const except_t&) {
            return;
        }
        loop->subscribe(face, iface_ptr_t<i_event_handler_t>(this));
        pair_sources_[fd] = source;
        return;
    }
    auto it = pair_sources_.find(fd);
    if (it == pair_sources_.end())
        return;
    iface_ptr_t<i_reactor_source_t> face(it->second.peek());
    pair_sources_.erase(it);
    if (loop) {
        loop->unsubscribe(face, iface_ptr_t<i_event_handler_t>(this));
        loop->remove_source(face);
    }
}

void ipc_apartment_t::handle_event(const iface_ptr_t<i_reactor_source_t>& source) {
    if (source && source.peek() != static_cast<i_reactor_source_t*>(source_.peek()))
        dispatched_fd_ = source->get_handle();
    receive_and_invoke();
}

void ipc_apartment_t::receive_and_invoke() {
    inproc_apartment_t::receive_and_invoke();
    // A caller that waited for an answer tends to call again.
    if (answered_ && !ended_) {
        answered_ = false;
        look_for_message(next_look_);
    }
    if (!ended_) {
        check_watches();
        update_watches();
    }
    watch_descriptors();
}

std::shared_ptr<qipc_gateway_t> ipc_apartment_t::gateway_of(const rpc_address_t& target) {
    if (!gateways_ || ended_)
        return nullptr;
    try {
        const size_t before = gateways_->peer_count();
        std::shared_ptr<qipc_gateway_t> gateway = gateways_->find_or_connect(key_address(target));
        if (gateways_->peer_count() != before) {
            // The handshake served the own gateway meanwhile and may have
            // read doorbells of messages nobody popped yet.
            gateways_->own_gateway()->notify();
            watch_descriptors();
        }
        return gateway;
    } catch (const except_t& e) {
        ipc_logger().verbose("%s not reached: %s", rpc_address_text(target).c_str(), e.name());
        return nullptr;
    }
}

bool ipc_apartment_t::transport_reaches(const rpc_address_t& target) {
    return bool(gateway_of(target));
}

bool ipc_apartment_t::transport_send(const rpc_address_t& target,
                                     const base::shared_buffer_t& message) {
    std::shared_ptr<qipc_gateway_t> gateway = gateway_of(target);
    if (!gateway)
        return false;
    try {
        gateway->send(message);
    } catch (const except_t& e) {
        ipc_logger().error("message to %s not sent: %s", rpc_address_text(target).c_str(),
                           e.name());
        handle_ended(gateway->take_ended());
        return false;
    }
    return gateway->is_open();
}

void ipc_apartment_t::transport_before_wait() { look_for_message(reply_look_); }

void ipc_apartment_t::look_for_message(look_t& look) {
    if (look.skip > 0) {
        --look.skip;
        return;
    }
    // A fiber's look would hold up the other fibers of its thread; what
    // was put back wakes the executor at once.
    if (!gateways_ || !held_.empty() || !several_processors() || fiber::current())
        return;
    std::shared_ptr<qipc_gateway_t> own = gateways_->own_gateway();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t round = 1;; ++round) {
        if (own->looks_pending()) {
            look.misses = 0;
            return;
        }
        base::cpu_relax();
        if (round % 64 == 0 && std::chrono::steady_clock::now() - start >= look_time)
            break;
    }
    look.skip = std::min(max_look_skip, 1u << std::min(look.misses, 6u));
    ++look.misses;
}

void ipc_apartment_t::transport_take(std::deque<incoming_t>& batch) {
    batch.swap(held_);
    held_.clear();
    ready_.reset();
    if (!gateways_ || ended_)
        return;
    // A pair's doorbell that woke the executor is all that is known to be
    // ready; otherwise one look at the epoll set says which gateways and
    // watches have something, instead of a poll or read for each of them.
    // What else is ready wakes the executor again.
    if (dispatched_fd_ >= 0)
        ready_ = std::set<int>{std::exchange(dispatched_fd_, -1)};
    else
        ready_ = source_ ? source_->ready() : std::nullopt;
    const std::set<int>* ready = ready_ ? &*ready_ : nullptr;
    std::shared_ptr<qipc_gateway_t> own = gateways_->own_gateway();
    own->process_io(ready);
    std::vector<qipc_gateway_t::ended_t> ended = own->take_ended();
    for (const auto& peer : gateways_->peers()) {
        peer->process_io(ready);
        for (qipc_gateway_t::ended_t& e : peer->take_ended())
            ended.push_back(e);
    }
    // These pairs delivered all they carried in earlier batches. Their ends
    // go first: a later apartment at the same address (the same thread
    // after a close) may already speak below, and must not lose its
    // identity or its references to its predecessor's end.
    handle_ended(ended);
    base::shared_buffer_t message;
    qipc_peer_t from;
    // A receive that finds nothing has emptied every pair, and senders
    // ring again for what comes later: only a full batch needs the
    // executor to come back on its own.
    size_t taken = 0;
    for (; taken < max_batch && own->receive(message, &from); ++taken) {
        peers_[from.address] = from;
        batch.push_back(incoming_t{message, true, from.address});
        message = base::shared_buffer_t();
    }
    // More may wait; a pair this receive ended is told on the next pass,
    // after its last messages in this batch.
    if (taken == max_batch || own->has_ended())
        own->notify();
}

void ipc_apartment_t::handle_ended(const std::vector<qipc_gateway_t::ended_t>& ended) {
    churn_ = churn_ || !ended.empty();
    for (const qipc_gateway_t::ended_t& e : ended) {
        const bool dead = process_ended(e.peer.pid);
        ipc_logger().verbose("pair with %s ended (%s)%s",
                             rpc_address_text(key_address(e.peer.address)).c_str(),
                             e.reason ? e.reason : "", dead ? ": its process has ended" : "");
        peer_gone(e.peer, dead);
    }
}

void ipc_apartment_t::peer_gone(const qipc_peer_t& peer, bool dead) {
    const rpc_address_t gone = key_address(peer.address);
    if (dead)
        remove_leftovers(peer);
    const error_code_t code = dead ? process_crashed : rpc_e_disconnected;
    const bool had_proxies = drop_peer(gone, code);
    rpc_address_logout(gone, false);
    peers_.erase(gone);
    if (had_proxies)
        notify_observers(rpc_address_logout_t{gone, code});
    update_watches();
}

void ipc_apartment_t::remove_leftovers(const qipc_peer_t& peer) {
    // What an ended process left where this one may write: the queues it
    // received through (from this apartment and from any other sender: a
    // sender that closes before it notices the death leaves them), and
    // its gateway sockets. A peer known only from the tables was never
    // paired: its files, if any, lie in this user's folder.
    const uid_t uid = peer.uid == uid_t(-1) ? geteuid() : peer.uid;
    qipc_channel_t::remove_process_objects(key_address(peer.address).process_id, uid);
}

void ipc_apartment_t::transport_put_back(std::deque<incoming_t>& rest) {
    if (rest.empty())
        return;
    for (auto it = rest.rbegin(); it != rest.rend(); ++it)
        held_.push_front(std::move(*it));
    rest.clear();
    transport_signal();
}

void ipc_apartment_t::transport_signal() {
    if (gateways_)
        gateways_->own_gateway()->notify();
}

void ipc_apartment_t::transport_forget(const rpc_address_t& address) {
    if (gateways_)
        gateways_->remove(key_address(address));
}

void ipc_apartment_t::transport_refuse(const rpc_address_t& address) {
    // A peer that spoke for another apartment loses its pair, and is
    // logged out like one that closed it.
    if (!gateways_)
        return;
    std::shared_ptr<qipc_gateway_t> own = gateways_->own_gateway();
    if (own->break_pair(key_address(address), "it named another apartment as its sender"))
        handle_ended(own->take_ended());
}

uint32_t ipc_apartment_t::max_reference_count() { return reference_cap.load(); }

void ipc_apartment_t::set_max_reference_count(uint32_t count) { reference_cap.store(count); }

uint32_t ipc_apartment_t::cross_user_timeout_ms() { return cross_user_timeout.load(); }

void ipc_apartment_t::set_cross_user_timeout_ms(uint32_t milliseconds) {
    cross_user_timeout.store(milliseconds);
}

uint32_t ipc_apartment_t::call_timeout_for(const rpc_address_t& target) {
    if (call_timeout() != 0 || !root_)
        return call_timeout();
    // Between processes of one user, or from a user into root's, a call
    // waits as long as it takes.
    std::shared_ptr<qipc_gateway_t> gateway = gateway_of(target);
    return gateway && gateway->peer().uid != 0 ? cross_user_timeout.load() : 0;
}

void ipc_apartment_t::invoke_call(incoming_call_t& call) {
    caller_t caller;
    const caller_t* outer = invoking_caller;
    if (call.from_peer) {
        answered_ = answered_ || call.reply_expected;
        caller.address = call.sender;
        auto known = peers_.find(key_address(call.sender));
        if (known != peers_.end()) {
            caller.pid = known->second.pid;
            caller.uid = known->second.uid;
        }
        invoking_caller = &caller;
    }
    struct restore_t {
        const caller_t* outer;
        ~restore_t() { invoking_caller = outer; }
    } restore{outer};
    core().invoke(call);
}

void ipc_apartment_t::transport_stop(std::deque<incoming_t>& unread) {
    unread.swap(held_);
    held_.clear();
    if (!gateways_)
        return;
    std::shared_ptr<qipc_gateway_t> own = gateways_->own_gateway();
    own->process_io();
    base::shared_buffer_t message;
    qipc_peer_t from;
    while (own->receive(message, &from)) {
        unread.push_back(incoming_t{message, true, from.address});
        message = base::shared_buffer_t();
    }
}

void ipc_apartment_t::transport_end() {
    ended_ = true;
    if (iface_ptr_t<i_executor_t> loop = executor()) {
        // Before the gateway closes the bell.
        for (i_reactor_source_t* peek : {static_cast<i_reactor_source_t*>(source_.peek()),
                                         static_cast<i_reactor_source_t*>(bell_.peek())}) {
            if (!peek)
                continue;
            iface_ptr_t<i_reactor_source_t> source(peek);
            loop->unsubscribe(source, iface_ptr_t<i_event_handler_t>(this));
            loop->remove_source(source);
        }
    }
    if (gateways_) {
        gateways_->own_gateway()->set_bell_watched(false);
        gateways_->own_gateway()->set_pair_watch(nullptr);
    }
    while (!pair_sources_.empty())
        watch_pair(pair_sources_.begin()->first, false);
    if (gateways_) {
        // A receiver that ended before this apartment noticed left its
        // queues behind; nobody else may learn of it in time.
        for (const auto& gateway : gateways_->peers())
            if (process_ended(gateway->peer().pid))
                remove_leftovers(gateway->peer());
    }
    gateways_.reset();  // closes the pairs, the socket and the queues
    process_watchers_.clear();
    watched_processes_.clear();
    published_.clear();
}

void ipc_apartment_t::close() {
    inproc_apartment_t::close();
    if (!ended_)
        transport_end();
}

rpc_address_t ipc_apartment_t::key_address(const rpc_address_t& address) const {
    rpc_address_t key = address;
    key.client_id = 0;
    return key;
}

bool ipc_apartment_t::storage_taken(const iid_t& id) {
    rpc_stub_address_t stub;
    iface_ptr_t<i_base_t> object;
    return storage_find(id, stub, object);
}

bool ipc_apartment_t::storage_publish(const iid_t& id, const rpc_stub_address_t& stub,
                                      const iface_ptr_t<i_base_t>& object) {
    if (!storage_)
        storage_ = qipc_object_storage_t::get();
    if (!storage_->store(id, stub))
        return false;
    published_[id] = object;
    return true;
}

bool ipc_apartment_t::storage_withdraw(const iid_t& id) {
    auto it = published_.find(id);
    if (it == published_.end())
        return false;
    iface_ptr_t<i_base_t> gone = std::move(it->second);
    published_.erase(it);
    return storage_ && storage_->remove(id);
}

bool ipc_apartment_t::storage_find(const iid_t& id, rpc_stub_address_t& stub,
                                   iface_ptr_t<i_base_t>& object) {
    if (!storage_)
        storage_ = qipc_object_storage_t::get();
    if (!storage_->lookup(id, stub, false))
        return false;
    auto own = published_.find(id);
    if (own != published_.end() && is_own(stub.owner))
        object = own->second;
    return true;
}

void ipc_apartment_t::storage_withdraw_own() {
    if (storage_)
        storage_->remove_by_address(own_address());
    published_.clear();
}

}  // namespace quiver
