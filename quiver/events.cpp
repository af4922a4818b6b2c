#include "quiver/events.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ipc/named_event.h"
#include "base/system/folders.h"
#include "fiber/fiber.h"
#include "fiber/fiber_bound.h"
#include "fiber/scheduler.h"
#include "quiver/except.h"

namespace quiver {

namespace {

// One byte in or out, retried on EINTR: 1 done, 0 EAGAIN, -1 another
// failure (errno kept).
int move_byte(int fd, bool write) {
    char byte = '*';
    ssize_t n;
    do {
        n = write ? ::write(fd, &byte, 1) : ::read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1)
        return 1;
    if (n < 0 && errno == EAGAIN)
        return 0;
    if (n == 0)
        errno = 0;
    return -1;
}

}  // namespace

// Pipe event

namespace {

// Adds 1 to (write) or takes 1 from (read) a semaphore eventfd, retried
// on EINTR: 1 done, 0 EAGAIN, -1 another failure (errno kept).
int move_count(int fd, bool write) {
    uint64_t value = 1;
    ssize_t n;
    do {
        n = write ? ::write(fd, &value, sizeof value) : ::read(fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof value))
        return 1;
    if (n < 0 && errno == EAGAIN)
        return 0;
    if (n >= 0)
        errno = 0;
    return -1;
}

}  // namespace

pipe_event_t::pipe_event_t() : logger_("quiver event") {
    // A semaphore: each read takes one signal, as each set gives one, so a
    // set between a reset's claim and its read is never taken with it.
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_SEMAPHORE);
    if (fd_ < 0) {
        logger_.error("pipe event: eventfd failed: errno %d", errno);
        throw except_t(resource_error);
    }
}

pipe_event_t::~pipe_event_t() { ::close(fd_); }

i_base_t* pipe_event_t::query_interface(const iid_t& id) {
    if (id == i_event_t::iid || id == i_reactor_source_t::iid || id == iid_base)
        return answer(static_cast<i_event_t*>(this));
    return nullptr;
}

void pipe_event_t::reset() {
    int32_t pending = pending_.load(std::memory_order_acquire);
    while (pending > 0 &&
           !pending_.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel))
        ;
    if (pending <= 0)
        return;
    // The setter claimed the count before signalling: the signal is there
    // or about to be, so this blocking read ends at once, and the claim and
    // the signal never disagree.
    if (move_count(fd_, false) == 1)
        return;
    logger_.error("pipe event: read failed: errno %d", errno);
    throw except_t(resource_error);
}

void pipe_event_t::claim() {
    int32_t pending = pending_.load(std::memory_order_acquire);
    while (pending > 0 &&
           !pending_.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel))
        ;
}

void pipe_event_t::set() {
    int32_t expected = 0;
    if (!pending_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return;  // already signalled
    if (move_count(fd_, true) == 1)
        return;
    const int error = errno;
    pending_.fetch_sub(1, std::memory_order_acq_rel);
    logger_.error("pipe event: write failed: errno %d", error);
    throw except_t(resource_error);
}

// Named event

namespace {

// A folder that only this user can enter: a real folder (not a link) of
// this user without group or other access.
bool folder_is_private(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

}  // namespace

named_event_t::named_event_t() : named_event_t(base::string_t(), 0600, -1) {}

named_event_t::named_event_t(const base::string_t& folder, uint32_t mode, int64_t allowed_owner)
    : logger_("quiver event"), folder_(folder), mode_(mode), allowed_owner_(allowed_owner) {}

named_event_t::~named_event_t() { close(); }

i_base_t* named_event_t::query_interface(const iid_t& id) {
    if (id == i_named_event_t::iid || id == i_event_t::iid || id == i_reactor_source_t::iid ||
        id == iid_base)
        return answer(static_cast<i_named_event_t*>(this));
    return nullptr;
}

base::string_t named_event_t::default_folder() {
    base::string_t path =
        base::string_t::format("%s/%s_quiver_%u", base::temp_folder().c_str(),
                               base::product_prefix().c_str(), unsigned(geteuid()));
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        base::logger_t("quiver event").error("%s cannot be created: errno %d", path.c_str(), errno);
        return base::string_t();
    }
    if (!folder_is_private(path.c_str())) {
        base::logger_t("quiver event")
            .error("%s is not a private folder of this user", path.c_str());
        return base::string_t();
    }
    return path;
}

base::string_t named_event_t::path_for(const base::string_t& name) const {
    base::string_t folder = folder_.empty() ? default_folder() : folder_;
    if (folder.empty())
        return folder;
    return base::string_t::format("%s/%s_gevt_%s", folder.c_str(), base::product_prefix().c_str(),
                                  name.c_str());
}

bool named_event_t::open(const base::string_t& name) {
    close();
    if (name.empty() || std::string_view(name.c_str()).find('/') != std::string_view::npos ||
        name == base::string_t("..") || name == base::string_t(".")) {
        logger_.error("named event: the name \"%s\" is not a file name", name.c_str());
        return false;
    }
    const base::string_t path = path_for(name);
    if (path.empty())
        return false;
    const char* p = path.c_str();
    const bool made = mkfifo(p, 0600) == 0;
    if (!made && errno != EEXIST) {
        logger_.error("named event: FIFO %s cannot be made: errno %d", p, errno);
        return false;
    }
    // O_NOFOLLOW plus the type and owner checks: a planted link, file or
    // foreign FIFO is not used.
    const int read_fd = ::open(p, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (read_fd < 0) {
        logger_.error("named event: FIFO %s cannot be opened for reading: errno %d", p, errno);
        return false;
    }
    uint32_t owner = 0;
    if (!base::fifo_is_usable(read_fd, allowed_owner_, owner)) {
        logger_.error("named event: %s is not a FIFO this process may use", p);
        ::close(read_fd);
        return false;
    }
    if (made && fchmod(read_fd, mode_t(mode_)) != 0) {
        logger_.error("named event: FIFO %s: mode cannot be set: errno %d", p, errno);
        ::close(read_fd);
        return false;
    }
    const int write_fd = ::open(p, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (write_fd < 0 || !base::same_open_file(read_fd, write_fd)) {
        logger_.error(
            "named event: FIFO %s cannot be opened for writing as the same file: errno %d", p,
            write_fd < 0 ? errno : 0);
        ::close(read_fd);
        if (write_fd >= 0)
            ::close(write_fd);
        return false;
    }
    read_fd_ = read_fd;
    write_fd_ = write_fd;
    return true;
}

void named_event_t::close() {
    if (read_fd_ >= 0)
        ::close(read_fd_);
    if (write_fd_ >= 0)
        ::close(write_fd_);
    read_fd_ = write_fd_ = -1;
}

void named_event_t::drain_one() {
    if (move_byte(read_fd_, false) < 0 && errno)
        logger_.error("named event: read failed: errno %d", errno);
}

void named_event_t::reset() {
    if (read_fd_ >= 0)
        drain_one();
}

void named_event_t::set() {
    if (!is_valid()) {
        logger_.verbose("named event: set while closed");
        throw except_t(e_fail);
    }
    // Consuming first keeps one byte in the FIFO however often it is set.
    drain_one();
    const int moved = move_byte(write_fd_, true);
    if (moved == 1)
        return;
    if (moved == 0) {
        logger_.warning("named event: FIFO full");
        return;
    }
    logger_.error("named event: write failed: errno %d", errno);
    throw except_t(resource_error);
}

// Fiber event

namespace {
class end_listener_t;
}

struct fiber_event_t::binding_t : base::ref_counted_t {
    base::recursive_mutex_t mutex;
    fiber::fiber_ref_t fiber;  // empty once the fiber ended
    // The same, for a set from a fiber of the same scheduler: the fiber
    // can only end on that thread, so such a set needs no lock.
    std::atomic<fiber::fiber_t*> raw{nullptr};
    fiber::scheduler_t* scheduler = nullptr;
    end_listener_t* listener = nullptr;
};

namespace {

// Clears the binding when the fiber ends. Lives on the fiber's scheduler
// thread; an event released elsewhere hands its deletion there.
class end_listener_t final : public fiber::fiber_bound_t {
public:
    explicit end_listener_t(fiber_event_t::binding_t* binding)
        : fiber::fiber_bound_t(true), binding_(binding) {}

    void on_fiber_end(fiber::fiber_t* ended) override {
        base::mutex_guard_t guard(binding_->mutex);
        fiber::fiber_bound_t::on_fiber_end(ended);
        if (binding_->fiber.get() == ended) {
            binding_->raw.store(nullptr, std::memory_order_release);
            binding_->fiber.reset();
        }
    }

private:
    base::ref_ptr_t<fiber_event_t::binding_t> binding_;
};

}  // namespace

fiber_event_t::fiber_event_t() : binding_(new binding_t()) {
    fiber::fiber_t* self = fiber::current();
    if (!self)
        base::logger_t("quiver event").explode("a fiber event is made outside a fiber");
    binding_->fiber = self;
    binding_->raw.store(self, std::memory_order_release);
    binding_->scheduler = fiber::current_scheduler();
    binding_->listener = new end_listener_t(binding_.get());
}

fiber_event_t::~fiber_event_t() {
    end_listener_t* listener;
    {
        base::mutex_guard_t guard(binding_->mutex);
        listener = std::exchange(binding_->listener, nullptr);
        if (binding_->fiber) {
            binding_->raw.store(nullptr, std::memory_order_release);
            binding_->fiber.reset();
            // Queued under the lock, while the fiber cannot end: its
            // scheduler is still running then and runs the call before
            // it returns. Queued after the fiber's end, the call could
            // come too late and the listener would never go.
            if (!binding_->scheduler->is_own_thread()) {
                binding_->scheduler->invoke([listener] { delete listener; });
                return;
            }
        }
    }
    delete listener;
}

i_base_t* fiber_event_t::query_interface(const iid_t& id) {
    if (id == i_event_t::iid || id == i_reactor_source_t::iid || id == iid_base)
        return answer(static_cast<i_event_t*>(this));
    return nullptr;
}

bool fiber_event_t::is_valid() {
    base::mutex_guard_t guard(binding_->mutex);
    return bool(binding_->fiber);
}

void fiber_event_t::set() {
    // A fiber of the same scheduler runs on the thread where the bound
    // fiber ends, so the fiber cannot go while it posts: no lock (the
    // common case of two fibers calling each other).
    if (fiber::current_scheduler() == binding_->scheduler) {
        if (fiber::fiber_t* bound = binding_->raw.load(std::memory_order_acquire))
            fiber::post(bound,
                        fiber::msg_ref_t(new signal_msg_t(iface_ptr_t<i_reactor_source_t>(this))));
        return;
    }
    base::mutex_guard_t guard(binding_->mutex);
    if (binding_->fiber)
        fiber::post(binding_->fiber.get(),
                    fiber::msg_ref_t(new signal_msg_t(iface_ptr_t<i_reactor_source_t>(this))));
}

// Messages

signal_msg_t::signal_msg_t(const iface_ptr_t<i_reactor_source_t>& s) : source(s) {}
signal_msg_t::signal_msg_t(iface_ptr_t<i_reactor_source_t>&& s) : source(std::move(s)) {}
signal_msg_t::~signal_msg_t() = default;

void* signal_msg_t::field(uint32_t index) { return index == 0 ? &source : nullptr; }

quit_msg_t::~quit_msg_t() = default;

}  // namespace quiver
