// Out-of-line destructors of the seam interfaces, so each has one home for
// its vtable.
#include "frontend/session/frontend_app.h"
#include "frontend/session/inapp_messages.h"
#include "frontend/session/online_watch.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_status.h"
#include "frontend/session/session_view.h"
#include "frontend/session/session_window.h"
#include "frontend/session/system_info_seam.h"
#include "frontend/session/vpn_control.h"
#include "frontend/session/wake_service.h"

namespace session {

i_permission_listener_t::~i_permission_listener_t() = default;

i_vpn_control_t::~i_vpn_control_t() = default;

i_system_info_receiver_t::~i_system_info_receiver_t() = default;
i_status_popover_listener_t::~i_status_popover_listener_t() = default;

i_wake_listener_t::~i_wake_listener_t() = default;

i_wake_service_t::~i_wake_service_t() = default;
i_playback_listener_t::~i_playback_listener_t() = default;
i_session_window_delegate_t::~i_session_window_delegate_t() = default;
i_session_controller_t::~i_session_controller_t() = default;
i_session_window_t::~i_session_window_t() = default;
i_session_link_t::~i_session_link_t() = default;
session_status_t::~session_status_t() = default;
i_session_status_listener_t::~i_session_status_listener_t() = default;
session_host_t::~session_host_t() = default;
session_view_t::~session_view_t() = default;
session_listener_t::~session_listener_t() = default;
frontend_main_window_t::~frontend_main_window_t() = default;
i_frontend_app_t::~i_frontend_app_t() = default;
i_session_clipboard_t::~i_session_clipboard_t() = default;
i_clipboard_service_t::~i_clipboard_service_t() = default;
i_online_observer_t::~i_online_observer_t() = default;
i_online_watch_t::~i_online_watch_t() = default;
i_inapp_message_sink::~i_inapp_message_sink() = default;
i_inapp_message_store_t::~i_inapp_message_store_t() = default;

}  // namespace session
