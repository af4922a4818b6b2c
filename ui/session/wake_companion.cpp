// ui/session/wake_companion.cpp
#include "ui/session/wake_companion.h"

#include <memory>
#include <utility>

#include "ui/gui_app.h"
#include "ui/panels/wake_dialog.h"

namespace ui::session {

void add_wake_dialog_companion(session_companions_t& companions, gui_app_t& app) {
    companions.wake_dialog =
        [&app](std::shared_ptr<::session::i_wake_service_t> service, uint32_t client_id,
               const base::callback_t<void(uint32_t)>& result) -> dialog_panel_t* {
        if (!service)
            return nullptr;
        // Continuous waking: the service repeats until the peer answers.
        auto* dialog = new ui::panels::wake_dialog_t(app, *service, client_id, true);
        dialog->set_result_handler(result);
        dialog->keep_service(std::move(service));
        return dialog;
    };
}

}  // namespace ui::session
