#include "ui/panels/wake_dialog.h"

#include "ui/gui_app.h"
#include "ui/panels/panel_pictures.h"

namespace ui::panels {

namespace {

message_dialog_args_t wake_args(gui_app_t& app) {
    message_dialog_args_t args;
    args.kind = message_dialog_kind_t::cancel;
    args.icon = &panel_picture(panel_picture_t::wake_icon);
    args.title = translate(app, "qx.dlg.wake.title");
    args.message = translate(app, "qx.dlg.wake.msg");
    return args;
}

}  // namespace

wake_dialog_t::wake_dialog_t(gui_app_t& app, ::session::i_wake_service_t& service,
                             uint32_t client_id, bool start)
    : message_dialog_t(app, wake_args(app)),
      service_(service),
      client_id_(client_id),
      waking_started_(start) {
    on_cancel([this](message_dialog_t&) { cancel(); });
    if (start) {
        stop_needed_ = true;
        service_.start_waking(client_id_, this);
    } else {
        service_.wake_once(client_id_, this);
    }
}

wake_dialog_t::~wake_dialog_t() {
    end_request();
    std::lock_guard<std::mutex> hold(lock_);
    result_handler_.reset();
}

void wake_dialog_t::set_result_handler(const result_handler_t& handler) {
    std::lock_guard<std::mutex> hold(lock_);
    result_handler_ = handler;
}

void wake_dialog_t::on_wake_event(const ::session::wake_event_t& event) {
    if (event.client_id != client_id_)
        return;
    if (event.flags & ::session::wake_event_awake) {
        report(result_awake);
        return;
    }
    if (event.flags & ::session::wake_event_retry) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (waking_started_ || !listening_)
                return;
            waking_started_ = true;
            stop_needed_ = true;
        }
        service_.start_waking(client_id_, this);
        return;
    }
    report(result_failed);
}

void wake_dialog_t::cancel() {
    end_request();
    report(result_cancelled);
}

void wake_dialog_t::report(uint32_t result) {
    result_handler_t handler;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // After Cancel only the cancel itself is reported.
        if (!listening_ && result != result_cancelled)
            return;
        handler = result_handler_;
    }
    if (handler.is_set())
        handler(result);
}

void wake_dialog_t::end_request() {
    bool stop = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!listening_)
            return;
        listening_ = false;
        stop = stop_needed_;
        stop_needed_ = false;
    }
    service_.remove_wake_listener(this);
    if (stop)
        service_.stop_waking(client_id_);
}

}  // namespace ui::panels
