// service/hub/internal/admin_unlock.h: the service's side of IPC 0x2a from
// a user's settings process: polkit is asked about the requester's
// kernel-verified process on a thread of its own (120 s at most), so the
// main fiber keeps serving; only "authorised" starts the machine's
// settings window, on the main fiber. One check at a time; a request while
// one runs is refused (logged).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "service/platform/admin_authority.h"

namespace service {

class service_t;

// Posted to the main fiber by the check's thread.
class admin_verdict_msg_t : public fiber::msg_impl_t<admin_verdict_msg_t> {
public:
    static constexpr const char* class_name = "admin_verdict_msg_t";
    admin_verdict_msg_t(uint32_t p, authority_answer_t a, int32_t pid)
        : page(p), answer(a), requester(pid) {}
    void* field(uint32_t index) override;

    uint32_t page;
    authority_answer_t answer;
    int32_t requester;
};

class admin_unlock_t {
public:
    static constexpr uint32_t check_timeout_ms = 120000;

    // `authority` null: every request is refused (a service without polkit).
    explicit admin_unlock_t(std::shared_ptr<admin_authority_t> authority);
    admin_unlock_t(const admin_unlock_t&) = delete;
    admin_unlock_t& operator=(const admin_unlock_t&) = delete;
    // Waits for a running check (bounded by its time-out).
    ~admin_unlock_t();

    // Main fiber: starts the check of `subject` for `page`; the verdict
    // goes to `main`. False (logged) when refused at once.
    bool request(uint32_t page, const admin_subject_t& subject, fiber::fiber_ref_t main);
    bool busy() const { return busy_.load(); }

private:
    base::logger_t log_{"admin_unlock"};
    std::shared_ptr<admin_authority_t> authority_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
};

// Main fiber: a verdict starts the window when authorised; false for any
// other message.
[[nodiscard]] bool handle_admin_verdict(service_t& service, const fiber::msg_ref_t& m);

}  // namespace service
