// tests/support/fake_network_manager.h: the test itself standing in for
// NetworkManager on a private bus: it owns the name and emits
// StateChanged signals.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <string>

namespace test {

class fake_nm_t {
public:
    explicit fake_nm_t(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ && dbus_bus_register(connection_, &error))
            dbus_bus_request_name(connection_, "org.freedesktop.NetworkManager",
                                  DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        dbus_error_free(&error);
    }
    ~fake_nm_t() {
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool ok() const { return connection_ != nullptr; }
    // StateChanged with a u32 state, or with a string argument.
    void emit(uint32_t state) {
        send([&](DBusMessage* m) {
            dbus_message_append_args(m, DBUS_TYPE_UINT32, &state, DBUS_TYPE_INVALID);
        });
    }
    void emit_text(const char* text) {
        send([&](DBusMessage* m) {
            dbus_message_append_args(m, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        });
    }

private:
    template <typename F>
    void send(F fill) {
        DBusMessage* m = dbus_message_new_signal("/org/freedesktop/NetworkManager",
                                                 "org.freedesktop.NetworkManager", "StateChanged");
        fill(m);
        dbus_connection_send(connection_, m, nullptr);
        dbus_connection_flush(connection_);
        dbus_message_unref(m);
    }
    DBusConnection* connection_ = nullptr;
};

}  // namespace test
