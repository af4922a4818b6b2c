// backend/idle_part.h: a backend session's idle disconnect: a
// timer on the application's pool that ends the session once the viewer
// sent no input for the whole limit, re-armed for the time left while it
// did.
//
// Threads: arm on the pool worker that heard the admission; the timer's
// handler on a pool worker; stop from the session's teardown. No lock: arm
// runs once before the handler can, and stop only after the handler is
// detached on the pool's control thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/log/log.h"

namespace base {
class pooled_handler_t;
class thread_pool_t;
class timer_t;
}  // namespace base

namespace session {

// What the part asks its session.
struct idle_context_t {
    // The limit in milliseconds now; 0 switches the disconnect off.
    std::function<uint32_t()> limit_ms;
    // Boot-time milliseconds of the last remote input.
    std::function<uint32_t()> last_activity_ms;
    // Counts now as the last input (the limit starts at arm).
    std::function<void()> stamp;
    // The limit passed in silence: the session ends.
    std::function<void()> expire;
};

class idle_part_t {
public:
    // `pool` is borrowed and outlives the part.
    idle_part_t(uint32_t session_number, base::thread_pool_t& pool, idle_context_t context);
    idle_part_t(const idle_part_t&) = delete;
    idle_part_t& operator=(const idle_part_t&) = delete;
    ~idle_part_t();

    // Starts the limit (a limit of 0 stops the timer instead).
    void arm();
    void stop();

private:
    void on_timer(uint32_t* code);

    base::logger_t logger_;
    const uint32_t number_;
    base::thread_pool_t& pool_;
    const idle_context_t context_;
    std::unique_ptr<base::timer_t> timer_;
    std::unique_ptr<base::pooled_handler_t> handler_;
};

}  // namespace session
