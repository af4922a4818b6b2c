#include "vexnet/network_monitor.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vexnet/relay_conn.h"

namespace vexnet {

namespace {

const char* const match_rule =
    "type='signal',sender='org.freedesktop.NetworkManager',"
    "interface='org.freedesktop.NetworkManager',member='StateChanged'";

void close_connection(DBusConnection* c) {
    if (dbus_connection_get_is_connected(c))
        dbus_connection_close(c);
    dbus_connection_unref(c);
}

}  // namespace

network_monitor_t::network_monitor_t(connectivity_listener_t* listener,
                                     const base::string_t& bus_address)
    : logger_("network_monitor"),
      listener_(listener),
      bus_address_(bus_address),
      thread_([this] { run(); }) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        logger_.explode("pipe failed: %d %s", errno, strerror(errno));
    pipe_read_ = fds[0];
    pipe_write_ = fds[1];
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        logger_.explode("epoll_create1 failed: %d %s", errno, strerror(errno));
    pipe_slot_.events = EPOLLIN;
    pipe_slot_.data.fd = pipe_read_;
}

network_monitor_t::~network_monitor_t() {
    stop();
    thread_.join();
    close(epoll_);
    close(pipe_read_);
    close(pipe_write_);
}

bool network_monitor_t::start() {
    if (thread_.is_running())
        return true;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, pipe_read_, &pipe_slot_) != 0 && errno != EEXIST) {
        logger_.error("wake pipe not watched: %d %s", errno, strerror(errno));
        return false;
    }
    thread_.start(nullptr);
    return true;
}

void network_monitor_t::stop() {
    if (!thread_.is_running())
        return;
    write_token(stop_token);
    thread_.join();
    if (epoll_ctl(epoll_, EPOLL_CTL_DEL, pipe_read_, nullptr) != 0)
        logger_.error("wake pipe not removed: %d %s", errno, strerror(errno));
}

int32_t network_monitor_t::state() const {
    std::lock_guard<std::recursive_mutex> lock(state_lock_);
    return state_;
}

int32_t network_monitor_t::fold_state(uint32_t nm) {
    switch (nm) {
    case 0:
    case 10:
    case 20: return 0;
    case 30:
    case 40: return 1;
    case 50:
    case 60: return 2;
    case 70: return 3;
    default: return -1;
    }
}

void network_monitor_t::write_token(uint32_t token) {
    ssize_t n;
    do
        n = write(pipe_write_, &token, sizeof token);
    while (n < 0 && errno == EINTR);
}

unsigned network_monitor_t::add_watch(DBusWatch* watch, void* data) {
    if (dbus_watch_get_flags(watch) & DBUS_WATCH_READABLE)
        static_cast<network_monitor_t*>(data)->set_watch(dbus_watch_get_unix_fd(watch), true);
    return TRUE;
}

void network_monitor_t::remove_watch(DBusWatch* watch, void* data) {
    if (dbus_watch_get_flags(watch) & DBUS_WATCH_READABLE)
        static_cast<network_monitor_t*>(data)->set_watch(dbus_watch_get_unix_fd(watch), false);
}

void network_monitor_t::toggle_watch(DBusWatch* watch, void* data) {
    if (dbus_watch_get_flags(watch) & DBUS_WATCH_READABLE)
        static_cast<network_monitor_t*>(data)->set_watch(dbus_watch_get_unix_fd(watch),
                                                         dbus_watch_get_enabled(watch));
}

void network_monitor_t::set_watch(int fd, bool enable) {
    std::lock_guard<std::recursive_mutex> lock(watch_lock_);
    const bool on = watch_slot_.events & EPOLLIN;
    if (enable && !on) {
        watch_slot_.data.fd = fd;
        watch_slot_.events = EPOLLIN;
        logger_.debug("watching bus descriptor %d", fd);
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &watch_slot_) != 0) {
            logger_.error("bus descriptor not watched: %d %s", errno, strerror(errno));
            return;
        }
        write_token(watch_token);
    } else if (!enable && on) {
        logger_.debug("no longer watching bus descriptor %d", watch_slot_.data.fd);
        if (epoll_ctl(epoll_, EPOLL_CTL_DEL, watch_slot_.data.fd, nullptr) != 0)
            logger_.error("bus descriptor not removed: %d %s", errno, strerror(errno));
        watch_slot_.events = 0;
    }
}

DBusConnection* network_monitor_t::open_bus(void* e) {
    auto* error = static_cast<DBusError*>(e);
    if (bus_address_.empty())
        return dbus_bus_get_private(DBUS_BUS_SYSTEM, error);
    DBusConnection* c = dbus_connection_open_private(bus_address_.c_str(), error);
    if (c && !dbus_bus_register(c, error)) {
        close_connection(c);
        return nullptr;
    }
    return c;
}

void network_monitor_t::run() {
    DBusError error;
    dbus_error_init(&error);
    for (;;) {
        // Connect phase: until the bus answers and its read watch is set.
        logger_.info("connecting to the system bus");
        bool failure_logged = false;
        DBusConnection* connection = nullptr;
        for (;;) {
            connection = open_bus(&error);
            if (dbus_error_is_set(&error) || !connection) {
                if (!failure_logged) {
                    if (error.name && error.message)
                        logger_.error("no system bus: %s: %s", error.name, error.message);
                    else
                        logger_.error("no system bus");
                    failure_logged = true;
                }
                dbus_error_free(&error);
                connection = nullptr;
            } else {
                dbus_connection_set_exit_on_disconnect(connection, FALSE);
                dbus_connection_set_watch_functions(connection, &add_watch, &remove_watch,
                                                    &toggle_watch, this, nullptr);
            }
            epoll_event event{};
            uint32_t token = 0;
            if (epoll_wait(epoll_, &event, 1, connect_wait_ms_) == 1 &&
                event.data.fd == pipe_read_ && read(pipe_read_, &token, 4) == 4) {
                if (token == watch_token && connection)
                    break;
                if (token == stop_token) {
                    logger_.debug("told to stop");
                    if (connection)
                        close_connection(connection);
                    dbus_error_free(&error);
                    return;
                }
            }
            if (connection) {
                dbus_connection_set_watch_functions(connection, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
                close_connection(connection);
                set_watch(-1, false);
            }
        }

        logger_.info("subscribing to NetworkManager's state");
        dbus_bus_add_match(connection, match_rule, &error);
        dbus_connection_flush(connection);
        if (dbus_error_is_set(&error)) {
            logger_.error("no subscription: %s", error.message);
            close_connection(connection);
            dbus_error_free(&error);
            return;
        }
        const decision_t decision = serve(connection);
        if (dbus_connection_get_is_connected(connection)) {
            logger_.info("closing the bus connection");
            dbus_connection_close(connection);
        } else {
            logger_.debug("bus connection lost");
            while (dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS) {
                dbus_connection_read_write(connection, -1);
                if (DBusMessage* m = dbus_connection_pop_message(connection))
                    dbus_message_unref(m);
            }
        }
        dbus_connection_set_watch_functions(connection, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
        dbus_connection_unref(connection);
        set_watch(-1, false);
        if (decision == decide_end) {
            dbus_error_free(&error);
            logger_.debug("monitor ends");
            return;
        }
    }
}

network_monitor_t::decision_t network_monitor_t::serve(DBusConnection* connection) {
    for (;;) {
        epoll_event events[2];
        const int n = epoll_wait(epoll_, events, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            logger_.error("epoll_wait failed: %d %s", errno, strerror(errno));
            return decide_end;
        }
        if (n == 0) {
            logger_.error("epoll_wait returned nothing");
            continue;
        }
        logger_.debug("%d events", n);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == pipe_read_) {
                uint32_t token = 0;
                if (read(pipe_read_, &token, 4) <= 0) {
                    logger_.debug("wake pipe closed");
                    return decide_end;
                }
                logger_.debug("token %#x", token);
                if (token == stop_token)
                    return decide_end;
                continue;
            }
            int watched;
            {
                std::lock_guard<std::recursive_mutex> lock(watch_lock_);
                watched = (watch_slot_.events & EPOLLIN) ? watch_slot_.data.fd : -1;
            }
            if (fd != watched) {
                logger_.debug("event for unknown descriptor %d", fd);
                return decide_end;
            }
            logger_.debug("bus descriptor %d: events %#x", fd, events[i].events);
            if ((events[i].events & (EPOLLERR | EPOLLHUP)) ||
                !dbus_connection_read_write_dispatch(connection, -1)) {
                logger_.error("the bus connection failed");
                return decide_reconnect;
            }
            while (DBusMessage* m = dbus_connection_pop_message(connection)) {
                if (!dbus_message_is_signal(m, "org.freedesktop.NetworkManager", "StateChanged")) {
                    logger_.debug("other message %s", dbus_message_get_member(m));
                    dbus_message_unref(m);
                    continue;
                }
                DBusMessageIter it;
                const int type =
                    dbus_message_iter_init(m, &it) ? dbus_message_iter_get_arg_type(&it) : 0;
                if (type != DBUS_TYPE_UINT32) {
                    logger_.error("StateChanged without a state number (argument type %d)", type);
                    dbus_message_unref(m);
                    return decide_end;
                }
                dbus_uint32_t nm_state = 0;
                dbus_message_iter_get_basic(&it, &nm_state);
                dbus_message_unref(m);
                logger_.debug("NetworkManager state %u", nm_state);
                const int32_t value = fold_state(nm_state);
                if (value < 0)
                    continue;
                {
                    std::lock_guard<std::recursive_mutex> lock(state_lock_);
                    state_ = value;
                }
                if (listener_)
                    listener_->on_connectivity(value);
            }
        }
    }
}

}  // namespace vexnet
