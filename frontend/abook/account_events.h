// frontend/abook/account_events.h: what the front end does with each event
// of its account manager: the manager takes the event first, then the
// session shown in the main window hears of it, so a session page waiting
// for the account (or for a client it watches) can go on.
#pragma once

#include <cstdint>
#include <functional>

namespace abook {

class frontend_host_t;

// One event as the account manager hands it on.
struct account_event_t {
    uint32_t word = 0;
    uint64_t value = 0;
    // The flag word of the event's inner record.
    uint32_t inner_flags = 0;
};

// What the shown session is told: `tell` false when nothing, else `flag`
// and the event's value.
struct account_event_notice_t {
    bool tell = false;
    uint32_t flag = 0;
    uint64_t value = 0;
};

// An event whose inner flag word is 0 tells flag 1; otherwise a word
// other than 0 tells flag 0 and a word of 0 tells nothing.
account_event_notice_t account_event_notice(const account_event_t& event);

// The front end's account observer: `manager` (may be empty) takes the
// event, then the host's shown session is told account_event_notice's
// flag and value, when it says to tell and a session is shown. Any
// thread; `host` is borrowed for the call.
void on_account_event(const account_event_t& event,
                      const std::function<void(const account_event_t&)>& manager,
                      frontend_host_t& host);

}  // namespace abook
