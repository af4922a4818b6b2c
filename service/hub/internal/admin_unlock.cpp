#include "service/hub/internal/admin_unlock.h"

#include "service/hub/launcher.h"
#include "service/hub/service.h"

namespace service {

void* admin_verdict_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &page;
    case 1: return &answer;
    case 2: return &requester;
    default: return nullptr;
    }
}

admin_unlock_t::admin_unlock_t(std::shared_ptr<admin_authority_t> authority)
    : authority_(std::move(authority)) {}

admin_unlock_t::~admin_unlock_t() {
    if (worker_.joinable())
        worker_.join();
}

bool admin_unlock_t::request(uint32_t page, const admin_subject_t& subject,
                             fiber::fiber_ref_t main) {
    if (!authority_) {
        log_.warning("the machine's settings window for pid %d: no authority to ask", subject.pid);
        return false;
    }
    if (subject.start_time == 0) {
        log_.warning("the machine's settings window: process %d is gone", subject.pid);
        return false;
    }
    if (busy_.exchange(true)) {
        log_.warning("the machine's settings window for pid %d: a check runs already", subject.pid);
        return false;
    }
    if (worker_.joinable())
        worker_.join();
    worker_ = std::thread([this, page, subject, main] {
        const authority_answer_t answer = authority_->check(subject, check_timeout_ms);
        busy_.store(false);
        if (main)
            fiber::post(main.get(),
                        fiber::msg_ref_t(new admin_verdict_msg_t(page, answer, subject.pid)));
    });
    return true;
}

bool handle_admin_verdict(service_t& service, const fiber::msg_ref_t& m) {
    auto* verdict = fiber::msg_as<admin_verdict_msg_t>(m);
    if (!verdict)
        return false;
    static const base::logger_t log("admin_unlock");
    if (verdict->answer != authority_answer_t::authorised) {
        log.info("the machine's settings window for pid %d: polkit %s", verdict->requester,
                 authority_answer_name(verdict->answer));
        return true;
    }
    if (!service.launcher() || !service.launcher()->start_admin_settings(verdict->page))
        log.warning("the machine's settings window (page %u) did not start", verdict->page);
    else
        log.info("the machine's settings window (page %u) starts for pid %d", verdict->page,
                 verdict->requester);
    return true;
}

}  // namespace service
