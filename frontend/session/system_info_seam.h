// frontend/session/system_info_seam.h: how the status popover of the main
// window asks the active session for the peer's system information and
// where the session delivers the answer.
#pragma once

#include <cstdint>

namespace prot {
struct sysinfo_record_t;
}

namespace session {

// Where the session delivers the peer's system information: once per
// request. Any thread.
class i_system_info_receiver_t {
public:
    virtual ~i_system_info_receiver_t();
    // `record` may be null (nothing came); `flags` bit 0: the peer could
    // not read it, bit 1: the feature is off there. Returns after the
    // record was shown; it is not kept.
    virtual void update_system_info(const prot::sysinfo_record_t* record, uint32_t flags) = 0;
    // The session ended while a request was open.
    virtual void hide() = 0;
};

// The active session as the popover asks it. GUI thread.
class i_status_popover_listener_t {
public:
    virtual ~i_status_popover_listener_t();
    // Asks the peer; the answer reaches `receiver` at most once.
    virtual void request_system_information(i_system_info_receiver_t* receiver) = 0;
    // The peer's sysinfo permission.
    virtual bool system_information_allowed() = 0;
    // The peer's capability word.
    virtual uint64_t capabilities() = 0;
};

}  // namespace session
