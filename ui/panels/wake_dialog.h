// ui/panels/wake_dialog.h: the dialog a session window shows while a
// sleeping peer is woken over Wake-on-LAN. It asks the wake service to wake
// the client (once, or continuously), follows that client's wake events and
// reports one result to its owner: 1 awake, 0 waking failed, 2 cancelled.
// Cancel also ends the wake request and the listening at once, so a
// cancelled wake never goes on behind the user's back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "base/threads/callback.h"
#include "frontend/session/wake_service.h"
#include "ui/message_dialog.h"

namespace ui::panels {

class wake_dialog_t : public message_dialog_t, public ::session::i_wake_listener_t {
public:
    using result_handler_t = base::callback_t<void(uint32_t result)>;
    static constexpr uint32_t result_failed = 0;
    static constexpr uint32_t result_awake = 1;
    static constexpr uint32_t result_cancelled = 2;

    // On the GUI thread. `service` is borrowed for the dialog's life.
    // `start` asks for continuous waking at once, else a single wake.
    wake_dialog_t(gui_app_t& app, ::session::i_wake_service_t& service, uint32_t client_id,
                  bool start);
    ~wake_dialog_t() override;

    // Replaces the handler; it runs on the thread that reports.
    void set_result_handler(const result_handler_t& handler);
    // Any thread: touches no widget.
    void on_wake_event(const ::session::wake_event_t& event) override;
    // The Cancel button's action.
    void cancel();

    uint32_t client_id() const { return client_id_; }
    // Keeps `owner` (the service's owner) until the dialog has left the
    // service.
    void keep_service(std::shared_ptr<void> owner) { service_owner_ = std::move(owner); }

private:
    void report(uint32_t result);
    // Stops a continuous request and leaves the service; once.
    void end_request();

    ::session::i_wake_service_t& service_;
    const uint32_t client_id_;
    std::mutex lock_;
    bool waking_started_;
    bool stop_needed_ = false;
    bool listening_ = true;
    result_handler_t result_handler_;
    // Released after the destructor's body has left the service.
    std::shared_ptr<void> service_owner_;
};

}  // namespace ui::panels
