#include "quiver/fiber_runtime.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "quiver/events.h"
#include "quiver/executor.h"
#include "quiver/runtime.h"

namespace quiver {

namespace {

const base::logger_t& fiber_runtime_logger() {
    static const base::logger_t log("quiver");
    return log;
}

// Changed and read on scheduler threads only; a few entries at a time.
std::vector<const fiber::fiber_t*>& registered() {
    static thread_local std::vector<const fiber::fiber_t*> list;
    return list;
}

std::atomic<bool> remote{false};

}  // namespace

run_object_t::run_object_t(fiber::fiber_t* fiber, int32_t kind) : fiber_(fiber), kind_(kind) {
    registered().push_back(fiber_);
}

run_object_t::~run_object_t() { release(); }

void run_object_t::release() {
    if (!fiber_)
        return;
    auto& list = registered();
    auto it = std::find(list.begin(), list.end(), fiber_);
    if (it != list.end())
        list.erase(it);
    fiber_ = nullptr;
}

std::unique_ptr<run_object_t> run_object(int32_t kind) {
    fiber::fiber_t* self = fiber::current();
    if (!self)
        fiber_runtime_logger().explode("run_object outside a fiber");
    return std::make_unique<run_object_t>(self, kind);
}

bool is_fiber_apartment(const fiber::fiber_t* fiber) {
    const auto& list = registered();
    return std::find(list.begin(), list.end(), fiber) != list.end();
}

apartment_event_source_t::apartment_event_source_t() : fiber_(fiber::current()) {
    if (!fiber_)
        fiber_runtime_logger().explode("a fiber event source outside a fiber");
}

apartment_event_t apartment_event_source_t::wait() {
    apartment_event_t e;
    try {
        e.msg = fiber::receive_from(fiber_, true);
    } catch (const fiber::quit_exception_t&) {
        e.kind = apartment_event_t::quit;
        return e;
    }
    if (!e.msg || e.msg->is<fiber::quit_msg_t>())
        e.kind = apartment_event_t::quit;
    else
        e.kind = apartment_event_t::message;
    return e;
}

bool dispatch_runtime_signal(const fiber::msg_ref_t& message) {
    if (!message || !message->is<signal_msg_t>())
        return false;
    iface_ptr_t<i_runtime_t> runtime = get_runtime();
    iface_ptr_t<i_executor_t> executor =
        runtime ? runtime->get_executor() : iface_ptr_t<i_executor_t>();
    if (!executor || !interface_cast(executor.peek(), iid_fiber_reactor))
        return false;
    return static_cast<fiber_reactor_t*>(executor.peek())->dispatch(message);
}

void start_remote() {
    if (!remote.exchange(true))
        fiber_runtime_logger().info("the framework's remote part is started");
}

bool remote_started() { return remote.load(); }

}  // namespace quiver
