// ui/server_time_source.h: where a dialog gets the operator's time (the
// account manager); answers may come on any thread. A dialog without a
// source takes the local clock.
#pragma once

#include <cstdint>

namespace ui {

class server_time_listener_t {
public:
    virtual ~server_time_listener_t();
    // Milliseconds since 1970; 0 when the server time is not available.
    virtual void on_server_time(uint64_t time_ms) = 0;
};

class server_time_source_t {
public:
    virtual ~server_time_source_t();
    // One answer per request, unless cancelled first.
    virtual void request_server_time(server_time_listener_t* listener) = 0;
    // After this returns no answer reaches `listener`.
    virtual void cancel_server_time(server_time_listener_t* listener) = 0;
};

}  // namespace ui
