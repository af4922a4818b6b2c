#include "ipc/peer_credential.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/system/process.h"

namespace ipc {

namespace {

constexpr uint32_t request_bytes = ipc_connect_queue_t::request_bytes;
// How long a connector keeps trying a listener that is not listening yet,
// and how often; a listener whose process still runs is tried for up to
// retry_alive_ms (a new backend under load may take longer than
// retry_for_ms before it listens, and its request waits in its queue).
std::atomic<uint64_t> retry_for_ms{10000};
constexpr uint64_t retry_alive_ms = 120000;
constexpr uint32_t retry_every_ms = 20;
// Credentials whose request is not taken from the queue yet wait this long.
constexpr uint64_t arrived_keep_ms = 10000;
constexpr size_t max_arrived = 256;

uint64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

const base::logger_t& peer_credential_logger() {
    static const base::logger_t log("peer_credential");
    return log;
}

bool fill_address(const base::string_t& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.length() + 1 > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.length() + 1);
    return true;
}

// 1: written; 0: the listener is not there (yet); -1: failed for good.
int try_send(const base::string_t& path, const uint8_t* bytes) {
    sockaddr_un address;
    if (!fill_address(path, address))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int result = 1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN ? 0 : -1;
    } else {
        // A fresh socket's buffer always takes 24 bytes.
        ssize_t n;
        do {
            n = send(fd, bytes, request_bytes, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n != ssize_t(request_bytes))
            result = -1;
    }
    ::close(fd);
    return result;
}

// Sends that found no listener yet, retried by one thread while any waits.
class retrier_t {
public:
    void add(const base::string_t& path, const uint8_t* bytes, int32_t listener_pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        item_t item;
        item.path = path;
        std::memcpy(item.bytes, bytes, request_bytes);
        const uint64_t now = now_ms();
        item.until_ms = now + retry_for_ms.load();
        item.alive_until_ms = now + retry_alive_ms;
        item.pid = listener_pid;
        items_.push_back(item);
        if (!running_) {
            running_ = true;
            std::thread([this] { run(); }).detach();
        }
    }

private:
    struct item_t {
        base::string_t path;
        uint8_t bytes[request_bytes];
        uint64_t until_ms;
        uint64_t alive_until_ms;
        int32_t pid;  // the listener's; 0: unknown
    };

    static bool still_wanted(const item_t& item, uint64_t now) {
        if (now < item.until_ms)
            return true;
        return item.pid > 0 && now < item.alive_until_ms && !base::process_has_ended(item.pid);
    }

    void run() {
        for (;;) {
            std::vector<item_t> work;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (items_.empty()) {
                    running_ = false;
                    return;
                }
                work.swap(items_);
            }
            std::vector<item_t> again;
            const uint64_t now = now_ms();
            for (item_t& item : work) {
                int r = try_send(item.path, item.bytes);
                if (r == 0 && still_wanted(item, now))
                    again.push_back(item);
                else if (r != 1)
                    peer_credential_logger().warning("the credential for %s could not be sent",
                                                     item.path.c_str());
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                items_.insert(items_.end(), again.begin(), again.end());
            }
            usleep(retry_every_ms * 1000);
        }
    }

    std::mutex mutex_;
    std::vector<item_t> items_;
    bool running_ = false;
};

retrier_t& retrier() {
    static retrier_t* r = new retrier_t;  // its thread may outlive exit's destructors
    return *r;
}

base::string_t home_of(uint32_t uid) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return base::string_t();
    return base::string_t(found->pw_dir);
}

base::string_t folder_for(uint32_t uid) {
    if (uid == 0)
        return "/run/quenlix-ipc";
    const base::string_t home = home_of(uid);
    struct stat info;
    if (!home.empty() && stat(home.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return base::string_t::format("%s/.quenlix-ipc", home.c_str());
    // A user without a home folder (nobody's "/nonexistent", a system
    // user's, a uid without an entry) keeps its sockets in a folder named
    // after the uid: both ends find it from the uid alone. A squatter's
    // folder there fails the listener's ownership check; it keeps the
    // listener from starting, it lets nobody in.
    return base::string_t::format("/tmp/quenlix-ipc-%u", uid);
}

// The folder exists, is a real folder of this user, and nobody else may
// write into it (root's: nobody else may write; a user's: nobody else may
// enter).
bool safe_folder(const base::string_t& folder) {
    const bool root = geteuid() == 0;
    if (mkdir(folder.c_str(), root ? 0755 : 0700) != 0 && errno != EEXIST) {
        peer_credential_logger().error("folder %s cannot be created: errno %d", folder.c_str(),
                                       errno);
        return false;
    }
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (root ? 0022 : 0077)) != 0) {
        peer_credential_logger().error(
            "folder %s is not a private folder of this user: no connections are verified",
            folder.c_str());
        return false;
    }
    return true;
}

}  // namespace

void encode_request(const connect_request_t& request, uint8_t* out) {
    const int32_t pid = request.handle.pid;
    const uint32_t zero = 0;
    std::memcpy(out, &pid, 4);
    std::memcpy(out + 4, &zero, 4);
    std::memcpy(out + 8, &request.handle.tag, 8);
    std::memcpy(out + 16, &request.incoming_id, 4);
    std::memcpy(out + 20, &request.outgoing_id, 4);
}

connect_request_t decode_request(const uint8_t* bytes) {
    connect_request_t out;
    std::memcpy(&out.handle.pid, bytes, 4);
    std::memcpy(&out.handle.tag, bytes + 8, 8);
    std::memcpy(&out.incoming_id, bytes + 16, 4);
    std::memcpy(&out.outgoing_id, bytes + 20, 4);
    return out;
}

int32_t process_uid(int32_t pid) {
    if (pid <= 0)
        return -1;
    // The effective uid from "status": the owner of /proc/<pid> reads as
    // root while a process is not dumpable, which a child that a root
    // service changed to a user is until its exec is done.
    const base::string_t path = base::string_t::format("/proc/%d/status", pid);
    FILE* file = fopen(path.c_str(), "re");
    if (!file)
        return -1;
    char line[256];
    long real = -1;
    long effective = -1;
    while (fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "Uid:", 4) == 0) {
            if (sscanf(line + 4, "%ld %ld", &real, &effective) != 2)
                effective = -1;
            break;
        }
    }
    fclose(file);
    return effective >= 0 ? int32_t(effective) : -1;
}

base::string_t credential_socket_path(const base::object_name_t& queue_name,
                                      uint32_t listener_uid) {
    base::string_t folder = folder_for(listener_uid);
    if (folder.empty())
        return folder;
    return base::string_t::format("%s/%s", folder.c_str(), queue_name.system_name().c_str());
}

void set_credential_retry_ms(uint64_t ms) { retry_for_ms = ms; }

void send_credential(const base::string_t& path, const connect_request_t& request,
                     int32_t listener_pid) {
    uint8_t bytes[request_bytes];
    encode_request(request, bytes);
    int r = try_send(path, bytes);
    if (r == 0)
        retrier().add(path, bytes, listener_pid);
    else if (r < 0)
        peer_credential_logger().warning("the credential for %s could not be sent: errno %d",
                                         path.c_str(), errno);
}

const char* connect_failure_text(connect_failure_t failure) {
    switch (failure) {
    case connect_failure_t::none: return "none";
    case connect_failure_t::peer_gone: return "the peer process does not exist";
    case connect_failure_t::incoming_mailbox: return "the incoming mailbox could not be created";
    case connect_failure_t::outgoing_mailbox: return "the outgoing mailbox could not be created";
    case connect_failure_t::queue_open: return "the peer's connect queue could not be opened";
    case connect_failure_t::queue_full: return "the peer's connect queue is full";
    case connect_failure_t::no_socket_folder: return "the peer's credential socket has no folder";
    }
    return "unknown";
}

connect_failure_t post_connection(const base::string_t& prefix, const base::process_handle_t& own,
                                  const base::process_handle_t& peer, ipc_mailbox_t& incoming,
                                  ipc_mailbox_t& outgoing, ipc_connect_queue_t& queue,
                                  uint32_t capacity) {
    const int32_t peer_uid = process_uid(peer.pid);
    if (peer_uid < 0)
        return connect_failure_t::peer_gone;
    // Root gives a channel to one user's process to that user; anyone else
    // keeps the objects, which the peer's user (root) may open anyway.
    const int32_t owner = geteuid() == 0 && peer_uid != 0 ? peer_uid : -1;
    if (!incoming.create(prefix, own, capacity, owner))
        return connect_failure_t::incoming_mailbox;
    if (!outgoing.create(prefix, own, capacity, owner))
        return connect_failure_t::outgoing_mailbox;
    if (!queue.open(prefix, peer, false, peer_uid))
        return connect_failure_t::queue_open;
    connect_request_t request;
    request.handle = own;
    request.incoming_id = incoming.id();
    request.outgoing_id = outgoing.id();
    if (!queue.post(request))
        return connect_failure_t::queue_full;
    const base::string_t path = credential_socket_path(queue.name(), uint32_t(peer_uid));
    if (path.empty())
        return connect_failure_t::no_socket_folder;
    send_credential(path, request, peer.pid);
    return connect_failure_t::none;
}

const char* open_listener(const base::string_t& prefix, const base::process_handle_t& own,
                          ipc_connect_queue_t& queue, credential_gate_t& gate) {
    if (!queue.open(prefix, own, true))
        return "the connect queue could not be opened";
    const base::string_t path = credential_socket_path(queue.name(), geteuid());
    if (path.empty() || !gate.open(path)) {
        queue.close();
        return "the credential socket could not be opened";
    }
    return nullptr;
}

// ---- credential_gate_t ----

credential_gate_t::credential_gate_t() : logger_("credential_gate") {}

credential_gate_t::~credential_gate_t() { close(); }

bool credential_gate_t::open(const base::string_t& path) {
    close();
    std::lock_guard<std::mutex> lock(mutex_);
    const char* slash = strrchr(path.c_str(), '/');
    if (!slash || slash == path.c_str()) {
        logger_.error("socket path %s has no folder", path.c_str());
        return false;
    }
    if (!safe_folder(path.substr(0, int32_t(slash - path.c_str()))))
        return false;
    sockaddr_un address;
    if (!fill_address(path, address)) {
        logger_.error("socket path %s is too long", path.c_str());
        return false;
    }
    unlink(path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    ready_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ok = listen_fd_ >= 0 && epoll_fd_ >= 0 && timer_fd_ >= 0 && ready_fd_ >= 0 &&
              bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              chmod(path.c_str(), 0666) == 0 && listen(listen_fd_, SOMAXCONN) == 0;
    if (ok) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = listen_fd_;
        ok = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &e) == 0;
        e.data.fd = timer_fd_;
        ok = ok && epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &e) == 0;
        e.data.fd = ready_fd_;
        ok = ok && epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, ready_fd_, &e) == 0;
    }
    if (!ok) {
        logger_.error("socket %s cannot be set up: errno %d", path.c_str(), errno);
        for (int* fd : {&listen_fd_, &epoll_fd_, &timer_fd_, &ready_fd_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        unlink(path.c_str());
        return false;
    }
    path_ = path;
    return true;
}

void credential_gate_t::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (connection_t& c : connections_)
        ::close(c.fd);
    connections_.clear();
    pending_.clear();
    arrived_.clear();
    verified_.clear();
    announced_ = 0;
    ready_ = false;
    for (int* fd : {&listen_fd_, &epoll_fd_, &timer_fd_, &ready_fd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!path_.empty())
        unlink(path_.c_str());
    path_ = base::string_t();
    renew_identity();
}

bool credential_gate_t::is_open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listen_fd_ >= 0;
}

int credential_gate_t::fd() const { return epoll_fd_; }

bool credential_gate_t::is_valid() const { return epoll_fd_ >= 0; }

void credential_gate_t::reset(uint32_t) {
    // Level-triggered: take() consumes what made the set readable.
}

void credential_gate_t::add(const connect_request_t& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.size() >= max_waiting) {
        logger_.warning(
            "%u connection requests wait for their credential: the oldest, of pid %d, is dropped",
            max_waiting, pending_.front().request.handle.pid);
        pending_.pop_front();
    }
    pending_.push_back({request, now_ms()});
}

uint32_t credential_gate_t::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uint32_t(pending_.size());
}

void credential_gate_t::drop_connection(size_t index) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connections_[index].fd, nullptr);
    ::close(connections_[index].fd);
    connections_.erase(connections_.begin() + ptrdiff_t(index));
}

void credential_gate_t::accept_all(uint64_t now) {
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;  // EAGAIN, or EMFILE: the connection waits in the backlog
        if (connections_.size() >= max_connections)
            drop_connection(0);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e) != 0) {
            ::close(fd);
            continue;
        }
        connection_t c{};
        c.fd = fd;
        c.since_ms = now;
        connections_.push_back(c);
    }
}

void credential_gate_t::read_all(uint64_t now) {
    for (size_t i = 0; i < connections_.size();) {
        connection_t& c = connections_[i];
        ssize_t n;
        do {
            n = recv(c.fd, c.bytes + c.received, request_bytes - c.received, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            c.received += uint32_t(n);
        if (c.received == request_bytes) {
            arrived_t a;
            if (base::peer_credential_of(c.fd, a.credential)) {
                std::memcpy(a.bytes, c.bytes, request_bytes);
                a.since_ms = now;
                if (arrived_.size() >= max_arrived)
                    arrived_.pop_front();
                arrived_.push_back(a);
            }
            drop_connection(i);
        } else if (n == 0 || (n < 0 && errno != EAGAIN) || now - c.since_ms >= deadline_ms) {
            drop_connection(i);
        } else {
            ++i;
        }
    }
}

void credential_gate_t::arm_timer(uint64_t now) {
    uint64_t next = 0;
    for (const pending_t& p : pending_)
        next = next == 0 ? p.since_ms + deadline_ms : std::min(next, p.since_ms + deadline_ms);
    for (const connection_t& c : connections_)
        next = next == 0 ? c.since_ms + deadline_ms : std::min(next, c.since_ms + deadline_ms);
    itimerspec due{};
    if (next) {
        const uint64_t in = next > now ? next - now : 1;
        due.it_value.tv_sec = time_t(in / 1000);
        due.it_value.tv_nsec = long(in % 1000) * 1000000L;
    }
    timerfd_settime(timer_fd_, 0, &due, nullptr);
}

void credential_gate_t::process_locked() {
    if (listen_fd_ < 0)
        return;
    uint64_t expirations;
    while (read(timer_fd_, &expirations, sizeof expirations) > 0) {}
    const uint64_t now = now_ms();
    accept_all(now);
    read_all(now);
    while (!arrived_.empty() && now - arrived_.front().since_ms >= arrived_keep_ms)
        arrived_.pop_front();
    for (size_t i = 0; i < pending_.size();) {
        const pending_t& p = pending_[i];
        uint8_t bytes[request_bytes];
        encode_request(p.request, bytes);
        // Anyone can read the queue and send its bytes: a credential of
        // another pid is dropped, and the request waits on for its own.
        bool verified = false;
        for (auto a = arrived_.begin(); a != arrived_.end();) {
            if (std::memcmp(a->bytes, bytes, request_bytes) != 0) {
                ++a;
            } else if (a->credential.pid == p.request.handle.pid) {
                verified_.push_back({p.request, a->credential});
                arrived_.erase(a);
                verified = true;
                break;
            } else {
                logger_.warning(
                    "connection request claiming pid %d was sent by pid %d (uid %u): not trusted",
                    p.request.handle.pid, a->credential.pid, a->credential.uid);
                a = arrived_.erase(a);
            }
        }
        if (verified) {
            pending_.erase(pending_.begin() + ptrdiff_t(i));
            continue;
        }
        if (now - p.since_ms >= deadline_ms) {
            logger_.warning(
                "connection request claiming pid %d brought no credential within %u ms: dropped",
                p.request.handle.pid, deadline_ms);
            pending_.erase(pending_.begin() + ptrdiff_t(i));
            continue;
        }
        ++i;
    }
    arm_timer(now);
}

void credential_gate_t::update_ready_locked() {
    if (ready_fd_ < 0)
        return;
    const bool wanted = verified_.size() > announced_;
    if (wanted == ready_)
        return;
    uint64_t value = 1;
    const ssize_t n =
        wanted ? write(ready_fd_, &value, sizeof value) : read(ready_fd_, &value, sizeof value);
    if (n == ssize_t(sizeof value))
        ready_ = wanted;
}

uint32_t credential_gate_t::announce() {
    std::lock_guard<std::mutex> lock(mutex_);
    process_locked();
    const uint32_t fresh = uint32_t(verified_.size()) - announced_;
    announced_ = uint32_t(verified_.size());
    update_ready_locked();
    return fresh;
}

bool credential_gate_t::take(connect_request_t& request, peer_credential_t& credential) {
    std::lock_guard<std::mutex> lock(mutex_);
    process_locked();
    if (verified_.empty()) {
        update_ready_locked();
        return false;
    }
    request = verified_.front().request;
    credential = verified_.front().credential;
    verified_.pop_front();
    if (announced_ > 0)
        --announced_;
    // A request this look verified besides the one taken is owed its
    // announcement, and nothing else may ring for it any more.
    update_ready_locked();
    return true;
}

void credential_gate_t::wait_progress(uint32_t timeout_ms) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = epoll_fd_;
    }
    if (fd < 0)
        return;
    epoll_event e;
    epoll_wait(fd, &e, 1, int(timeout_ms));
}

}  // namespace ipc
