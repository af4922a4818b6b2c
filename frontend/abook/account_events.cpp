#include "frontend/abook/account_events.h"

#include "frontend/abook/roster_client.h"

namespace abook {

account_event_notice_t account_event_notice(const account_event_t& event) {
    if (event.inner_flags == 0)
        return {true, 1, event.value};
    if (event.word != 0)
        return {true, 0, event.value};
    return {};
}

void on_account_event(const account_event_t& event,
                      const std::function<void(const account_event_t&)>& manager,
                      frontend_host_t& host) {
    if (manager)
        manager(event);
    const account_event_notice_t notice = account_event_notice(event);
    if (notice.tell)
        (void)host.tell_shown_session(notice.flag, notice.value);
}

}  // namespace abook
