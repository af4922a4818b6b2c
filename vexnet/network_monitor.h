// vexnet/network_monitor.h: watches NetworkManager on the D-Bus system bus
// from a thread of its own and reports the host's connectivity, folded to
// 0 (none), 1 (changing), 2 (local) or 3 (global), to one listener. Without
// a bus it keeps retrying quietly; the program runs on without it.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <mutex>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/thread.h"

struct DBusConnection;
struct DBusWatch;

namespace vexnet {

class connectivity_listener_t;

class network_monitor_t {
public:
    static constexpr uint32_t stop_token = 0x0000cafe;
    static constexpr uint32_t watch_token = 0x0000beef;
    // How long one connect phase waits for the bus.
    static constexpr int default_connect_wait_ms = 5000;

    // `listener` is borrowed (may be null) and is called on the monitor's
    // thread. `bus_address` empty: the system bus; else that bus (tests).
    explicit network_monitor_t(connectivity_listener_t* listener,
                               const base::string_t& bus_address = base::string_t());
    network_monitor_t(const network_monitor_t&) = delete;
    network_monitor_t& operator=(const network_monitor_t&) = delete;
    ~network_monitor_t();

    // Tests shorten the connect phase; before start.
    void set_connect_wait(int ms) { connect_wait_ms_ = ms; }
    // Starts the thread; true when it runs (also when it already did).
    [[nodiscard]] bool start();
    // Wakes and joins the thread; nothing when it does not run.
    void stop();
    // The last value reported; 3 until the first state change.
    int32_t state() const;

    // NetworkManager's state number -> 0..3, or -1 for an unknown number.
    static int32_t fold_state(uint32_t nm_state);

    // The libdbus watch callbacks (on the monitor's thread).
    static unsigned add_watch(DBusWatch* watch, void* data);
    static void remove_watch(DBusWatch* watch, void* data);
    static void toggle_watch(DBusWatch* watch, void* data);

private:
    enum decision_t { decide_end, decide_reconnect };
    void run();
    void set_watch(int fd, bool enable);
    void write_token(uint32_t token);
    DBusConnection* open_bus(void* error);
    decision_t serve(DBusConnection* connection);

    base::logger_t logger_;
    connectivity_listener_t* listener_;
    base::string_t bus_address_;
    base::thread_t thread_;
    mutable std::recursive_mutex state_lock_;
    std::recursive_mutex watch_lock_;
    int32_t state_ = 3;
    int connect_wait_ms_ = default_connect_wait_ms;
    int pipe_read_ = -1;
    int pipe_write_ = -1;
    int epoll_ = -1;
    epoll_event pipe_slot_{};
    epoll_event watch_slot_{};
};

}  // namespace vexnet
