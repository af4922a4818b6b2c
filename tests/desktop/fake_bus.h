// tests/desktop/fake_bus.h: a private bus with desktop_fake_bus on it
// standing in for logind, ConsoleKit and the screensavers, a GDBus
// connection of the test to it, and the GLib main context pumped by hand.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace test {

// Iterates the default GLib main context until `done` holds (false after
// the ceiling): signals reach the clients only through it.
inline bool pump_until(const std::function<bool()>& done, uint32_t ceiling_ms = wait_ceiling_ms) {
    return wait_until(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {}
            return done();
        },
        ceiling_ms);
}

class fake_bus_t {
public:
    // `services` as the helper takes them ("login1,consolekit,mate").
    explicit fake_bus_t(const std::string& services = "login1") {
        child_options_t options;
        options.capture_output = true;
        options.feed_input = true;
        helper_ = std::make_unique<child_process_t>(
            std::vector<std::string>{helper_path("desktop_fake_bus"), bus_.address(), services},
            options);
        ready_ = helper_->read_line() == "ready";
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
    }
    fake_bus_t(const fake_bus_t&) = delete;
    fake_bus_t& operator=(const fake_bus_t&) = delete;
    ~fake_bus_t() {
        if (connection_) {
            if (barrier_subscription_)
                g_dbus_connection_signal_unsubscribe(connection_, barrier_subscription_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        // Whatever the clients left queued in the default context.
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }

    bool ready() const { return ready_ && connection_ != nullptr; }
    GDBusConnection* connection() const { return connection_; }
    const private_bus_t& bus() const { return bus_; }

    // Carries out one command line of the helper and waits until it has.
    void command(const std::string& line) {
        helper_->write_line(line);
        read_until("done " + line);
    }

    // Every signal the helper emitted before has been dispatched in this
    // process's default main context once this returns: the helper's
    // signals arrive in order, and a SeatNew of our own comes last.
    void barrier() {
        if (!barrier_subscription_) {
            barrier_subscription_ = g_dbus_connection_signal_subscribe(
                connection_, nullptr, "org.freedesktop.login1.Manager", "SeatNew", nullptr, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &fake_bus_t::on_barrier, this, nullptr);
            // The match rule goes out without a reply: one round trip to
            // the bus makes sure it is in place before the first signal.
            GVariant* id = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (id)
                g_variant_unref(id);
        }
        const std::string mark = "barrier" + std::to_string(++barriers_);
        command("seat-new " + mark);
        EXPECT_TRUE(pump_until([&] { return barrier_seen_ == mark; }));
    }

    // The calls the helper printed so far ("call <member> <path>[ <arg>]"),
    // up to a command that follows them.
    std::vector<std::string> calls() {
        command("pass nothing");
        std::vector<std::string> out;
        for (const std::string& line : lines_)
            if (line.rfind("call ", 0) == 0)
                out.push_back(line);
        return out;
    }
    size_t count_calls(const std::string& needle) {
        size_t n = 0;
        for (const std::string& line : calls())
            if (line.find(needle) != std::string::npos)
                ++n;
        return n;
    }
    void forget_calls() {
        command("pass nothing");
        lines_.clear();
    }
    // Waits for a printed line that contains `needle`.
    bool wait_line(const std::string& needle, uint32_t ceiling_ms = wait_ceiling_ms) {
        for (const std::string& line : lines_)
            if (line.find(needle) != std::string::npos)
                return true;
        return read_until(needle, ceiling_ms);
    }

private:
    static void on_barrier(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* args, gpointer self) {
        const char* id = nullptr;
        g_variant_get(args, "(&s&o)", &id, nullptr);
        static_cast<fake_bus_t*>(self)->barrier_seen_ = id;
    }

    bool read_until(const std::string& needle, uint32_t ceiling_ms = wait_ceiling_ms) {
        for (;;) {
            const std::string line = helper_->read_line(int(ceiling_ms));
            if (line.empty())
                return false;
            lines_.push_back(line);
            if (line.find(needle) != std::string::npos)
                return true;
        }
    }

    private_bus_t bus_;
    std::unique_ptr<child_process_t> helper_;
    bool ready_ = false;
    GDBusConnection* connection_ = nullptr;
    std::vector<std::string> lines_;
    guint barrier_subscription_ = 0;
    std::string barrier_seen_;
    int barriers_ = 0;
};

}  // namespace test
