#include "quiver/interproc/qipc_gateway.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "base/ipc/local_socket.h"
#include "base/ipc/private_folder.h"
#include "base/memory/shared_buffer.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_channel.h"
#include "quiver/interproc/qipc_names.h"

namespace quiver {

namespace {

std::atomic<uint32_t> handshake_timeout{2000};

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The uid whose folder holds the sockets of process `pid`.
bool owner_of_process(pid_t pid, uid_t& out) {
    struct stat info;
    const base::string_t path = base::string_t::format("/proc/%d", int(pid));
    if (stat(path.c_str(), &info) != 0)
        return false;
    out = info.st_uid;
    return true;
}

void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void close_all(std::vector<int>& fds) {
    for (int fd : fds)
        ::close(fd);
    fds.clear();
}

// The bell only between processes of one user: every holder shares the
// eventfd's flags and count, and could make a write (or a read) block.
bool same_user_pair(uid_t peer_uid) { return peer_uid == geteuid(); }

}  // namespace

struct qipc_gateway_t::pair_t {
    qipc_peer_t peer;
    int fd = -1;
    bool rings_bell = false;  // else the sender rings `fd`
    bool closed = false;      // end-of-file seen: ends once its queue is read
    std::unique_ptr<qipc_channel_t> channel;
};

struct qipc_gateway_t::pending_t {
    int fd = -1;
    base::peer_credential_t credential;
    int64_t deadline_ms = 0;
    size_t have = 0;
    unsigned char bytes[sizeof(qipc_hello_t)] = {};
};

uint32_t qipc_gateway_t::handshake_timeout_ms() { return handshake_timeout.load(); }

void qipc_gateway_t::set_handshake_timeout_ms(uint32_t timeout_ms) {
    handshake_timeout.store(timeout_ms);
}

qipc_gateway_t::qipc_gateway_t(uint32_t flags, const rpc_address_t& address)
    : logger_("qipc_gateway"), flags_(flags), address_(address) {
    set_verbose(flags);
}

qipc_gateway_t::~qipc_gateway_t() { close(false); }

void qipc_gateway_t::set_verbose(uint32_t flags) {
    flags_ = flags;
    logger_.set_verbose((flags & qipc_verbose_flag) != 0);
    if (channel_)
        channel_->set_verbose(flags);
    for (auto& pair : pairs_)
        pair->channel->set_verbose(flags);
}

bool qipc_gateway_t::await_answer(int fd, qipc_answer_t& answer, std::vector<int>& passed,
                                  const std::function<void()>& serve) {
    // While the receiver answers, this apartment serves the handshakes of
    // its own gateway: two apartments that reach for each other at the
    // same moment each answer the other's hello.
    const int64_t deadline = now_ms() + handshake_timeout_ms();
    size_t have = 0;
    for (;;) {
        if (serve)
            serve();
        const int64_t left = deadline - now_ms();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min<int64_t>(left, serve ? 5 : left)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        // The bell comes with the answer's first bytes.
        const ssize_t got = qipc_receive_with_descriptors(
            fd, reinterpret_cast<char*>(&answer) + have, sizeof(answer) - have, passed);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (got > 0)
            have += size_t(got);
        if (have == sizeof(answer))
            return true;
    }
}

void qipc_gateway_t::connect(const rpc_address_t& own, uint64_t incarnation,
                             const std::function<void()>& serve) {
    if (open_)
        return;
    if (own.process_id == address_.process_id && own.thread_id == address_.thread_id &&
        own.fiber == address_.fiber)
        throw except_t(rpc_e_disconnected);
    // A user's process looks in its own folder, then in root's; root looks
    // in the folder of the process's owner.
    std::vector<uid_t> folders;
    if (geteuid() == 0) {
        uid_t owner = 0;
        if (!owner_of_process(pid_t(address_.process_id), owner))
            throw except_t(rpc_e_disconnected);
        folders.push_back(owner);
    } else {
        folders.push_back(geteuid());
        folders.push_back(0);
    }
    int fd = -1;
    for (uid_t uid : folders) {
        fd = base::local_connect(qipc_socket_path(qipc_folder_path(uid), address_));
        if (fd >= 0)
            break;
    }
    if (fd < 0)
        throw except_t(rpc_e_disconnected);
    base::peer_credential_t credential;
    if (!base::peer_credential_of(fd, credential) ||
        uint32_t(credential.pid) != address_.process_id ||
        !qipc_users_may_pair(geteuid(), credential.uid)) {
        logger_.error("gateway of %s answered by pid %d uid %u: refused",
                      qipc_address_text(address_).c_str(), int(credential.pid),
                      unsigned(credential.uid));
        ::close(fd);
        throw except_t(rpc_e_disconnected);
    }
    qipc_hello_t hello;
    hello.magic = qipc_hello_magic;
    hello.version = qipc_channel_t::version;
    hello.min_version = qipc_channel_t::min_version;
    hello.sender_pid = own.process_id;
    hello.sender_tid = own.thread_id;
    hello.sender_fiber = own.fiber;
    hello.receiver_pid = address_.process_id;
    hello.receiver_tid = address_.thread_id;
    hello.receiver_fiber = address_.fiber;
    hello.incarnation = incarnation;
    qipc_answer_t answer;
    std::vector<int> passed;
    if (!base::local_send_all(fd, &hello, sizeof(hello)) ||
        !await_answer(fd, answer, passed, serve) || answer.magic != qipc_answer_magic ||
        answer.status != uint32_t(qipc_status_t::accepted)) {
        logger_.error("gateway of %s: handshake failed (status %u)",
                      qipc_address_text(address_).c_str(), unsigned(answer.status));
        close_all(passed);
        ::close(fd);
        throw except_t(rpc_e_disconnected);
    }
    // One eventfd from a receiver of this user, nothing from another.
    const bool bell = same_user_pair(credential.uid);
    if (passed.size() != (bell ? 1u : 0u) || (bell && !qipc_is_eventfd(passed[0]))) {
        logger_.error("gateway of %s (pid %d uid %u) handed %zu descriptor(s)%s: refused",
                      qipc_address_text(address_).c_str(), int(credential.pid),
                      unsigned(credential.uid), passed.size(),
                      bell && passed.size() == 1 ? ", not an eventfd" : "");
        close_all(passed);
        ::close(fd);
        throw except_t(rpc_e_disconnected);
    }
    auto channel = std::make_unique<qipc_channel_t>(flags_, address_, own);
    channel->set_peer_uid(credential.uid);
    try {
        channel->open();
    } catch (...) {
        close_all(passed);
        ::close(fd);
        throw;
    }
    set_nonblocking(fd);
    socket_ = fd;
    doorbell_ = passed.empty() ? -1 : passed[0];
    channel_ = std::move(channel);
    peer_.address = address_;
    peer_.pid = credential.pid;
    peer_.uid = credential.uid;
    peer_.incarnation = answer.incarnation;
    open_ = true;
    logger_.verbose("paired with %s", qipc_address_text(address_).c_str());
}

void qipc_gateway_t::listen(uint64_t incarnation) {
    if (open_)
        return;
    incarnation_ = incarnation;
    base::private_folder_t folder;
    if (!qipc_open_own_folder(folder))
        throw except_t(resource_error);
    // Every user must reach root's gateways; the handshake decides.
    const base::string_t name =
        base::string_t::format("qipcgw_%s", qipc_address_text(address_).c_str());
    if (!listener_.listen(folder, name, geteuid() == 0 ? 0666 : 0600) ||
        pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 ||
        (bell_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        logger_.error("gateway %s cannot listen: errno %d", qipc_address_text(address_).c_str(),
                      errno);
        listener_.close();
        throw except_t(resource_error);
    }
    listening_ = true;
    open_ = true;
}

void qipc_gateway_t::close(bool /*no_backup*/) {
    ++descriptor_changes_;
    while (!pairs_.empty())
        end_pair(pairs_.size() - 1, nullptr);
    for (auto& pending : pending_)
        ::close(pending->fd);
    pending_.clear();
    if (channel_) {
        channel_->close();
        channel_.reset();
    }
    for (int* fd : {&socket_, &doorbell_, &bell_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    bell_watched_ = false;
    if (listening_) {
        listener_.close();
        // The last apartment of this user takes the folder with it; one
        // that finds it gone makes it again.
        (void)rmdir(qipc_folder_path(geteuid()).c_str());
    }
    for (int& fd : wake_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    listening_ = false;
    open_ = false;
}

void qipc_gateway_t::set_pair_watch(std::function<void(int, bool)> watch) {
    pair_watch_ = std::move(watch);
}

void qipc_gateway_t::notify() {
    if (wake_[1] >= 0) {
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
    }
}

void qipc_gateway_t::send(const base::shared_buffer_t& buffer) {
    if (!open_ || !channel_)
        return;
    bool ring = false;
    try {
        ring = channel_->push(buffer);
    } catch (const except_t&) {
        if (channel_->broken()) {
            ended_.push_back({peer_, "queue broken"});
            close();
        }
        throw;
    }
    if (ring)
        this->ring();
}

void qipc_gateway_t::ring() {
    if (doorbell_ >= 0) {
        const uint64_t one = 1;
        // A count at its cap (which only another holder could set) takes
        // no more: the socket rings instead, and the receiver reads that.
        if (::write(doorbell_, &one, sizeof(one)) == ssize_t(sizeof(one)))
            return;
    }
    if (socket_ < 0)
        return;
    const char byte = 1;
    // EAGAIN: the receiver has bytes to read already.
    (void)!::send(socket_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool qipc_gateway_t::looks_pending() const {
    for (const auto& pair : pairs_)
        if (pair->channel->looks_pending())
            return true;
    return false;
}

bool qipc_gateway_t::receive(base::shared_buffer_t& buffer, qipc_peer_t* from) {
    if (!open_)
        return false;
    for (size_t tried = 0; tried < pairs_.size(); ++tried) {
        const size_t index = (next_pair_ + tried) % pairs_.size();
        pair_t& pair = *pairs_[index];
        bool got = false;
        try {
            got = pair.channel->pop(buffer);
        } catch (const except_t&) {
            end_pair(index, "queue broken");
            // The list moved: start over with what is left.
            return receive(buffer, from);
        }
        if (got) {
            next_pair_ = index + 1;
            if (from)
                *from = pair.peer;
            return true;
        }
        if (pair.closed) {
            end_pair(index, "peer closed");
            return receive(buffer, from);
        }
    }
    return false;
}

std::vector<int> qipc_gateway_t::descriptors() const {
    std::vector<int> out;
    if (socket_ >= 0)
        out.push_back(socket_);
    if (listener_.is_open())
        out.push_back(listener_.fd());
    if (wake_[0] >= 0)
        out.push_back(wake_[0]);
    if (bell_ >= 0 && !bell_watched_)
        out.push_back(bell_);
    for (const auto& pair : pairs_)
        out.push_back(pair->fd);
    for (const auto& pending : pending_)
        out.push_back(pending->fd);
    return out;
}

void qipc_gateway_t::wait(uint32_t timeout_ms) const {
    std::vector<pollfd> polls;
    for (int fd : descriptors())
        polls.push_back({fd, POLLIN, 0});
    while (poll(polls.data(), polls.size(), int(timeout_ms)) < 0 && errno == EINTR) {}
}

std::vector<qipc_gateway_t::ended_t> qipc_gateway_t::take_ended() {
    std::vector<ended_t> out;
    out.swap(ended_);
    return out;
}

uint32_t qipc_gateway_t::version_word() const {
    if (!channel_)
        throw except_t(rpc_e_disconnected);
    return channel_->version_word();
}

void qipc_gateway_t::process_io(const std::set<int>* ready) {
    if (!open_)
        return;
    if (!listening_) {
        // The receiver's end: readable only at its end-of-file.
        if (ready && !ready->count(socket_))
            return;
        char byte;
        const ssize_t got = recv(socket_, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            ended_.push_back({peer_, "peer closed"});
            close();
        }
        return;
    }
    // What has something, from the caller or from one poll: no accept,
    // read or receive is tried in vain (an accept that finds nobody still
    // costs the kernel a socket).
    std::vector<pollfd> polls;
    polls.reserve(3 + pending_.size() + pairs_.size());
    polls.push_back({wake_[0], POLLIN, 0});
    polls.push_back({listener_.fd(), POLLIN, 0});
    // A watched bell is left to its watcher (poll skips -1).
    polls.push_back({bell_watched_ ? -1 : bell_, POLLIN, 0});
    for (const auto& pending : pending_)
        polls.push_back({pending->fd, POLLIN, 0});
    for (const auto& pair : pairs_)
        polls.push_back({pair->fd, POLLIN, 0});
    if (ready) {
        for (pollfd& p : polls)
            p.revents = p.fd >= 0 && ready->count(p.fd) ? POLLIN : 0;
    } else {
        while (poll(polls.data(), polls.size(), 0) < 0 && errno == EINTR) {}
    }
    std::vector<bool> pending_ready, pair_ready;
    for (size_t i = 0; i < pending_.size(); ++i)
        pending_ready.push_back(polls[3 + i].revents != 0);
    for (size_t i = 0; i < pairs_.size(); ++i)
        pair_ready.push_back(polls[3 + pending_.size() + i].revents != 0);
    char drain[64];
    if (polls[0].revents != 0)
        while (read(wake_[0], drain, sizeof(drain)) > 0) {}
    if (polls[2].revents != 0) {
        uint64_t rings = 0;
        if (read(bell_, &rings, sizeof(rings)) == ssize_t(sizeof(rings)))
            doorbells_ += rings;
    }
    if (polls[1].revents != 0)
        accept_all();
    // Those just accepted are tried at once: a hello usually came along.
    pending_ready.resize(pending_.size(), true);
    const int64_t now = now_ms();
    bool held_back = false;
    for (size_t i = 0, at = 0; i < pending_.size(); ++at) {
        pending_t& pending = *pending_[i];
        if (pending_ready[at] || now >= pending.deadline_ms ||
            pending.have == sizeof(pending.bytes))
            read_hello(pending, now);
        if (pending.fd < 0) {
            pending_.erase(pending_.begin() + ptrdiff_t(i));
            ++descriptor_changes_;
        } else {
            held_back = held_back || pending.have == sizeof(pending.bytes);
            ++i;
        }
    }
    // A hello held back for its predecessor's last messages is tried
    // again on the next pass, once receive has read them.
    if (held_back)
        notify();
    // read_hello may have added pairs at the end: they are read next time.
    for (size_t i = std::min(pairs_.size(), pair_ready.size()); i-- > 0;) {
        pair_t& pair = *pairs_[i];
        if (!pair_ready[i] || pair.closed)
            continue;
        for (;;) {
            const ssize_t got = recv(pair.fd, drain, sizeof(drain), MSG_DONTWAIT);
            if (got > 0) {
                doorbells_ += uint64_t(got);
                // A short read took all there was; an end-of-file behind it
                // keeps the socket readable for the next call.
                if (size_t(got) < sizeof(drain))
                    break;
                continue;
            }
            // What the peer pushed before it closed is still read: receive
            // ends the pair once its queue is empty.
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                pair.closed = true;
            break;
        }
    }
}

void qipc_gateway_t::accept_all() {
    for (;;) {
        auto pending = std::make_unique<pending_t>();
        pending->fd = listener_.accept(pending->credential);
        if (pending->fd < 0)
            return;
        pending->deadline_ms = now_ms() + handshake_timeout_ms();
        size_t of_user = 0;
        for (const auto& other : pending_)
            of_user += other->credential.uid == pending->credential.uid ? 1 : 0;
        if (of_user >= max_pending_per_user || pending_.size() >= max_pending) {
            refuse(*pending, qipc_status_t::refused_limit, nullptr, "too many handshakes");
            continue;
        }
        pending_.push_back(std::move(pending));
        ++descriptor_changes_;
    }
}

void qipc_gateway_t::read_hello(pending_t& pending, int64_t now) {
    if (pending.have < sizeof(pending.bytes)) {
        const ssize_t got = recv(pending.fd, pending.bytes + pending.have,
                                 sizeof(pending.bytes) - pending.have, MSG_DONTWAIT);
        if (got > 0)
            pending.have += size_t(got);
        else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(pending.fd);
            pending.fd = -1;
            return;
        }
    }
    if (pending.have < sizeof(pending.bytes)) {
        if (now >= pending.deadline_ms)
            refuse(pending, qipc_status_t::refused_format, nullptr, "no hello in time");
        return;
    }
    qipc_hello_t hello;
    if (!parse_hello(pending.bytes, pending.have, hello))
        return refuse(pending, qipc_status_t::refused_format, nullptr, "malformed hello");
    const base::peer_credential_t& credential = pending.credential;
    if (hello.sender_pid != uint32_t(credential.pid))
        return refuse(pending, qipc_status_t::refused_identity, &hello, "pid not its own");
    if (hello.receiver_pid != address_.process_id || hello.receiver_tid != address_.thread_id ||
        hello.receiver_fiber != address_.fiber)
        return refuse(pending, qipc_status_t::refused_address, &hello, "another receiver");
    if (!qipc_users_may_pair(geteuid(), credential.uid))
        return refuse(pending, qipc_status_t::refused_user, &hello, "users may not pair");
    size_t of_user = 0;
    for (const auto& pair : pairs_)
        of_user += pair->peer.uid == credential.uid ? 1 : 0;
    if (of_user >= max_pairs_per_user)
        return refuse(pending, qipc_status_t::refused_limit, &hello, "too many pairs");

    auto pair = std::make_unique<pair_t>();
    pair->peer.address.process_id = hello.sender_pid;
    pair->peer.address.thread_id = hello.sender_tid;
    pair->peer.address.fiber = hello.sender_fiber;
    pair->peer.pid = credential.pid;
    pair->peer.uid = credential.uid;
    pair->peer.incarnation = hello.incarnation;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        // A new incarnation at the same address replaces the old pair, once
        // the old one's last messages are read (or the hello's time is up):
        // they were sent before the new apartment existed.
        if (pairs_[i]->peer.address == pair->peer.address) {
            if (pairs_[i]->channel->looks_pending() && now < pending.deadline_ms)
                return;
            end_pair(i, "replaced");
            break;
        }
    }
    pair->channel = std::make_unique<qipc_channel_t>(flags_, address_, pair->peer.address);
    pair->channel->set_peer_uid(credential.uid);
    try {
        pair->channel->create();
    } catch (const except_t&) {
        return refuse(pending, qipc_status_t::refused_error, &hello, "queue not made");
    }
    qipc_answer_t answer;
    answer.magic = qipc_answer_magic;
    answer.status = uint32_t(qipc_status_t::accepted);
    answer.version_word = pair->channel->version_word();
    answer.incarnation = incarnation_;
    pair->rings_bell = same_user_pair(credential.uid);
    if (!qipc_send_answer(pending.fd, answer, pair->rings_bell ? bell_ : -1)) {
        ::close(pending.fd);
        pending.fd = -1;
        return;
    }
    pair->fd = std::exchange(pending.fd, -1);
    logger_.verbose("paired with %s (pid %d uid %u)", qipc_address_text(pair->peer.address).c_str(),
                    int(credential.pid), unsigned(credential.uid));
    pairs_.push_back(std::move(pair));
    if (pair_watch_ && !pairs_.back()->rings_bell)
        pair_watch_(pairs_.back()->fd, true);
}

void qipc_gateway_t::refuse(pending_t& pending, qipc_status_t status, const qipc_hello_t* hello,
                            const char* reason) {
    logger_.error("gateway %s refused a peer (claimed pid %u, real pid %d uid %u): %s",
                  listener_.path().c_str(), hello ? hello->sender_pid : 0u,
                  int(pending.credential.pid), unsigned(pending.credential.uid), reason);
    qipc_answer_t answer;
    answer.magic = qipc_answer_magic;
    answer.status = uint32_t(status);
    // A peer that is gone already is refused all the same.
    (void)base::local_send_all(pending.fd, &answer, sizeof(answer));
    ::close(pending.fd);
    pending.fd = -1;
}

bool qipc_gateway_t::break_pair(const rpc_address_t& peer, const char* reason) {
    for (size_t i = 0; i < pairs_.size(); ++i) {
        const rpc_address_t& address = pairs_[i]->peer.address;
        if (address.process_id == peer.process_id && address.thread_id == peer.thread_id &&
            address.fiber == peer.fiber) {
            end_pair(i, reason);
            return true;
        }
    }
    return false;
}

void qipc_gateway_t::end_pair(size_t index, const char* reason) {
    std::unique_ptr<pair_t> pair = std::move(pairs_[index]);
    pairs_.erase(pairs_.begin() + ptrdiff_t(index));
    ++descriptor_changes_;
    if (reason) {
        // A peer that closes its end is the normal way a pair ends.
        if (strcmp(reason, "peer closed") == 0 || strcmp(reason, "replaced") == 0)
            logger_.verbose("pair with %s (pid %d) closed",
                            qipc_address_text(pair->peer.address).c_str(), int(pair->peer.pid));
        else
            logger_.error("pair with %s (pid %d uid %u) ended: %s",
                          qipc_address_text(pair->peer.address).c_str(), int(pair->peer.pid),
                          unsigned(pair->peer.uid), reason);
        ended_.push_back({pair->peer, reason});
    }
    // The receiver removes what the pair used; of a spoiled pair, every
    // generation the peer may have planted too.
    const bool broken = pair->channel->broken();
    pair->channel->close();
    if (broken)
        qipc_channel_t::remove_pair_objects(address_, pair->peer.address, pair->peer.uid);
    if (pair_watch_ && !pair->rings_bell)
        pair_watch_(pair->fd, false);
    ::close(pair->fd);
    if (next_pair_ > index)
        --next_pair_;
}

}  // namespace quiver

namespace quiver {

namespace {

bool same_apartment(const rpc_address_t& a, const rpc_address_t& b) {
    return a.process_id == b.process_id && a.thread_id == b.thread_id && a.fiber == b.fiber;
}

}  // namespace

qipc_gateway_table_t::qipc_gateway_table_t(uint32_t flags, const rpc_address_t& own,
                                           uint64_t incarnation)
    : logger_("qipc_gateway_table"),
      flags_(flags),
      own_address_(own),
      incarnation_(incarnation),
      own_(std::make_shared<qipc_gateway_t>(flags, own)) {
    logger_.set_verbose((flags & qipc_verbose_flag) != 0);
    own_->listen(incarnation);
}

qipc_gateway_table_t::~qipc_gateway_table_t() { close_all(); }

std::shared_ptr<qipc_gateway_t> qipc_gateway_table_t::find_or_connect(
    const rpc_address_t& address) {
    if (same_apartment(address, own_address_))
        return nullptr;
    auto found = peers_.find(address);
    if (found != peers_.end())
        return found->second;
    logger_.verbose("connecting to (%llu|%u|%u|%u)",
                    static_cast<unsigned long long>(address.client_id), address.process_id,
                    address.thread_id, address.fiber);
    auto gateway = std::make_shared<qipc_gateway_t>(flags_, address);
    std::shared_ptr<qipc_gateway_t> own = own_;
    gateway->connect(own_address_, incarnation_, [own] { own->process_io(); });
    if (removed_.count({address, gateway->peer().incarnation}) != 0) {
        gateway->close();
        return nullptr;
    }
    peers_.emplace(address, gateway);
    ++changes_;
    return gateway;
}

std::shared_ptr<qipc_gateway_t> qipc_gateway_table_t::find(const rpc_address_t& address) const {
    auto found = peers_.find(address);
    return found != peers_.end() ? found->second : nullptr;
}

std::vector<std::shared_ptr<qipc_gateway_t>> qipc_gateway_table_t::peers() const {
    std::vector<std::shared_ptr<qipc_gateway_t>> out;
    out.reserve(peers_.size());
    for (const auto& [address, gateway] : peers_)
        out.push_back(gateway);
    return out;
}

void qipc_gateway_table_t::remove(const rpc_address_t& address) {
    auto found = peers_.find(address);
    if (found == peers_.end())
        return;
    removed_.insert({address, found->second->peer().incarnation});
    found->second->close(true);
    changes_ += 1 + found->second->descriptor_changes();
    peers_.erase(found);
    logger_.verbose("removed %s", qipc_address_text(address).c_str());
}

void qipc_gateway_table_t::close_all() {
    for (auto& entry : peers_) {
        entry.second->close(false);
        changes_ += 1 + entry.second->descriptor_changes();
    }
    peers_.clear();
}

uint64_t qipc_gateway_table_t::descriptor_changes() const {
    // What the forgotten gateways counted stays in changes_: the sum only
    // grows.
    uint64_t sum = changes_ + own_->descriptor_changes();
    for (const auto& [address, gateway] : peers_)
        sum += gateway->descriptor_changes();
    return sum;
}

void qipc_gateway_table_t::set_flags(uint32_t flags) {
    flags_ = flags;
    logger_.set_verbose((flags & qipc_verbose_flag) != 0);
    own_->set_verbose(flags);
}

}  // namespace quiver
