// app/roles/role_usage.h: a GUI role's usage-event client. It is installed
// in the role's GUI application object at construction (so every window
// of the process records through it), attached to a channel to the
// service by the role's start routine and logs the role's start; at
// destruction it logs the stop, lets go of the store and uninstalls
// itself. Nothing leaves the process before attach, nor while the
// feature switch is off; the consent travels with every event and the
// service forwards nothing without it.
//
// Owned by the role's application object, destroyed before the GUI
// application object and before the channel it was attached to.
// Construction and destruction on the GUI thread; attach on the thread
// that opened the channel.
#pragma once

#include <memory>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "prot/packet_sink.h"
#include "telemetry/telemetry_client.h"

namespace ui {
class gui_app_t;
}

namespace app {

class role_usage_t {
public:
    // `started_name` names the role's start and stop events ("Frontend",
    // "Backend"); null for a role that logs none.
    role_usage_t(ui::gui_app_t& gui, const char* started_name);
    role_usage_t(const role_usage_t&) = delete;
    role_usage_t& operator=(const role_usage_t&) = delete;
    ~role_usage_t();

    // The front end and the backend: the user tag from the name the system
    // shows peers, then the start event. `channel` is borrowed until
    // detach (the destructor); null when no service took the process: the
    // consent can still be read and given, events are dropped.
    void attach_user(prot::packet_sink_t* channel);
    // The tray ("do_tel_check" follows) and the settings roles: no user
    // tag, so no consent report.
    void attach(prot::packet_sink_t* channel, bool tray);
    // Logs the stop event and drops the consent binding; once. Before the
    // channel goes.
    void detach();

    telemetry::telemetry_t& client() { return client_; }

private:
    ui::gui_app_t& gui_;
    const char* started_name_;
    telemetry::telemetry_t client_;
    bool attached_ = false;
};

// A sink over a role's one-packet sender (the tray and the settings
// roles reach the service a connection per request). Any thread.
class sender_sink_t final : public prot::packet_sink_t {
public:
    using sender_t = base::callback_t<bool(const prot::packet_t&)>;
    explicit sender_sink_t(sender_t sender) : sender_(std::move(sender)) {}
    void send(const prot::packet_t& packet, uint8_t, int32_t) override;
    prot::traffic_stats_t statistics() const override { return {}; }

private:
    sender_t sender_;
};

}  // namespace app
