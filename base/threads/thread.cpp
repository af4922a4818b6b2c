#include "base/threads/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace base {

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "pthread_t is held as unsigned long");

struct thread_t::sync_t {
    std::mutex mutex;
    std::condition_variable cond;
    bool started = false;
};

thread_t::thread_t(const closure_t& body)
    : logger_("thread"), sync_(std::make_unique<sync_t>()), body_(body) {
    if (!body_.is_set())
        logger_.explode("thread_t constructed with an empty callable");
}

thread_t::~thread_t() { join(); }

void* thread_t::thread_main(void* arg) {
    thread_t* self = static_cast<thread_t*>(arg);
    self->tid_.store(base::gettid(), std::memory_order_release);
    // The name is applied before the handshake, so the caller may release
    // its text as soon as start returns.
    if (self->name_ != nullptr)
        set_thread_name(self->name_);
    {
        std::lock_guard<std::mutex> lock(self->sync_->mutex);
        self->sync_->started = true;
    }
    self->sync_->cond.notify_all();
    self->body_();
    self->running_.exchange(0, std::memory_order_acq_rel);
    return nullptr;
}

void thread_t::start(const char* name) {
    if (running_.load(std::memory_order_acquire) != 0)
        return;
    if (joined_.load(std::memory_order_acquire) == 0)
        join();
    name_ = name;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    running_.exchange(1, std::memory_order_acq_rel);
    pthread_t handle{};
    int rc = pthread_create(&handle, &attr, &thread_main, this);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        logger_.explode("thread creation failed (error %d)", rc);
    handle_ = static_cast<unsigned long>(handle);
    joined_.store(0, std::memory_order_release);

    std::unique_lock<std::mutex> lock(sync_->mutex);
    sync_->cond.wait(lock, [this] { return sync_->started; });
}

void thread_t::join() {
    if (joined_.load(std::memory_order_acquire) != 0)
        return;
    if (is_current())
        logger_.explode("thread %d joins itself", tid());
    int rc = pthread_join(static_cast<pthread_t>(handle_), nullptr);
    if (rc != 0)
        logger_.explode("thread join failed (error %d)", rc);
    joined_.store(1, std::memory_order_release);
    handle_ = 0;
    tid_.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(sync_->mutex);
        sync_->started = false;
    }
    name_ = nullptr;
}

bool thread_t::is_current() const {
    // The kernel id is written by the thread itself before anything else,
    // so this holds from the thread's first instruction on (the handle is
    // stored by the creator and may not be there yet).
    int32_t id = tid_.load(std::memory_order_acquire);
    return id != 0 && id == base::gettid();
}

void thread_t::set_priority(int kind) {
    if (handle_ == 0)
        return;
    sched_param param{};
    int policy = SCHED_OTHER;
    if (kind == priority_realtime) {
        policy = SCHED_RR;
        param.sched_priority = 10;
    }
    // Refused without the right to raise priorities: the thread keeps the
    // default policy, which is acceptable.
    (void)pthread_setschedparam(static_cast<pthread_t>(handle_), policy, &param);
}

int32_t gettid() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

int32_t getpid() { return static_cast<int32_t>(::getpid()); }

uint32_t get_nprocs() {
    int n = ::get_nprocs();
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

void set_thread_name(const char* name) {
    // PR_SET_NAME copies at most 15 bytes plus the NUL.
    ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);
}

void get_thread_name(char* buffer) {
    std::memset(buffer, 0, 16);
    ::prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(buffer), 0, 0, 0);
    buffer[15] = '\0';
}

}  // namespace base
