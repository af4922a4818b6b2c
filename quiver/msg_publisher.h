// quiver/msg_publisher.h: the base of the service's long-lived components:
// an optional fiber of its own, registered with the framework as a fiber
// apartment, that handles the component's messages; subscriber fibers the
// component publishes messages to; a start and stop protocol the owner
// drives. Scheduler thread only, except get_fiber.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"

namespace quiver {

class msg_publisher_t {
public:
    msg_publisher_t(bool own_fiber, const base::string_t& name, bool throw_on_quit);
    msg_publisher_t(const msg_publisher_t&) = delete;
    msg_publisher_t& operator=(const msg_publisher_t&) = delete;
    // Releases the subscribers and the owner fiber and clears the back
    // reference; does not stop the fiber (the owner calls stop first).
    virtual ~msg_publisher_t();

    // Without an own fiber: nothing. Otherwise on_start, then a child fiber
    // of the caller named after the component runs the component loop;
    // a fiber started before is released (not stopped).
    void start();
    // Without a fiber: nothing. Otherwise on_stop_requested, then the
    // fiber is asked to quit and waited for.
    void stop();
    // The component's fiber, null before start.
    fiber::fiber_ref_t get_fiber() const;

    // A fiber subscribed twice is kept once; unknown fibers are ignored
    // by unsubscribe.
    void subscribe(fiber::fiber_t* fiber);
    void unsubscribe(fiber::fiber_t* fiber);
    // Posts a message made by `make` to every subscriber, in subscription
    // order: a message sits in one mailbox at a time, so each subscriber
    // gets its own.
    void publish(const std::function<fiber::msg_ref_t()>& make);
    int32_t subscriber_count() const { return int32_t(subscribers_.size()); }

    // A slot elsewhere that names this component; cleared at destruction.
    void set_back_ref(msg_publisher_t** slot) { back_ref_ = slot; }
    const base::string_t& name() const { return name_; }

protected:
    virtual void on_start() {}
    virtual void on_fiber_start() {}
    virtual void on_stop_requested() {}
    virtual void on_stop() {}
    virtual void on_message(const fiber::msg_ref_t& message) = 0;

    base::logger_t logger_;

private:
    struct node_t {
        base::locked_ref_ptr_t<fiber::fiber_t> fiber;
    };

    void loop();

    msg_publisher_t** back_ref_ = nullptr;
    base::locked_ref_ptr_t<fiber::fiber_t> owner_fiber_;
    std::vector<std::unique_ptr<node_t>> subscribers_;
    bool own_fiber_;
    base::string_t name_;
    bool throw_on_quit_;
};

}  // namespace quiver
