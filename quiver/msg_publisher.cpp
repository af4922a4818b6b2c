#include "quiver/msg_publisher.h"

#include <exception>

#include "fiber/fiber.h"
#include "quiver/fiber_runtime.h"

namespace quiver {

msg_publisher_t::msg_publisher_t(bool own_fiber, const base::string_t& name, bool throw_on_quit)
    : logger_("component"), own_fiber_(own_fiber), name_(name), throw_on_quit_(throw_on_quit) {}

msg_publisher_t::~msg_publisher_t() {
    subscribers_.clear();
    owner_fiber_.reset();
    if (back_ref_)
        *back_ref_ = nullptr;
}

void msg_publisher_t::start() {
    if (!own_fiber_)
        return;
    on_start();
    fiber::scheduler_t* scheduler = fiber::current_scheduler();
    if (!scheduler)
        logger_.explode("component %s started outside a fiber", name_.c_str());
    fiber::fiber_ref_t f = fiber::spawn_child(
        *scheduler, [this] { loop(); }, name_);
    owner_fiber_.assign(f.get());
}

void msg_publisher_t::stop() {
    fiber::fiber_ref_t f = owner_fiber_.load();
    if (!f)
        return;
    on_stop_requested();
    fiber::join(f.get());
}

fiber::fiber_ref_t msg_publisher_t::get_fiber() const { return owner_fiber_.load(); }

void msg_publisher_t::subscribe(fiber::fiber_t* fiber) {
    for (const auto& n : subscribers_)
        if (n->fiber.load().get() == fiber)
            return;
    auto node = std::make_unique<node_t>();
    node->fiber.assign(fiber);
    subscribers_.push_back(std::move(node));
}

void msg_publisher_t::unsubscribe(fiber::fiber_t* fiber) {
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
        if ((*it)->fiber.load().get() == fiber) {
            subscribers_.erase(it);
            return;
        }
    }
}

void msg_publisher_t::publish(const std::function<fiber::msg_ref_t()>& make) {
    for (const auto& n : subscribers_)
        if (fiber::fiber_ref_t f = n->fiber.load())
            if (fiber::msg_ref_t m = make())
                fiber::post(f.get(), m);
}

void msg_publisher_t::loop() {
    if (throw_on_quit_)
        fiber::throw_on_quit();
    std::unique_ptr<run_object_t> registration = run_object(apartment_fiber);
    on_fiber_start();
    apartment_event_source_t events;
    for (;;) {
        apartment_event_t e = events.wait();
        if (e.kind == apartment_event_t::quit) {
            on_stop();
            break;
        }
        if (e.kind != apartment_event_t::message)
            continue;
        // Calls from other processes to what the fiber's runtime serves.
        if (dispatch_runtime_signal(e.msg))
            continue;
        try {
            on_message(e.msg);
        } catch (const fiber::quit_exception_t&) {
            on_stop();
            break;
        } catch (const std::exception& ex) {
            logger_.info("component %s ends: %s", name_.c_str(), ex.what());
            on_stop();
            break;
        }
    }
    registration->release();
}

}  // namespace quiver
