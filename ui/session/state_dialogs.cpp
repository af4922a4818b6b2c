#include "ui/session/state_dialogs.h"

namespace ui::session {

namespace {

using pic = dialog_picture_t;

dialog_plan_t closed(const char* title, const char* message) {
    dialog_plan_t d;
    d.title = title;
    d.message = message;
    return d;
}

dialog_plan_t offline(const closing_features_t& f) {
    dialog_plan_t d =
        closed("qx.dlg.closed.client_offline.title", "qx.dlg.closed.client_offline.message");
    d.kind = f.wake_on_lan ? 10 : 9;
    return d;
}

// Ends that reach the page as a network layer's, the system's or the
// remote service's own code, which the closing table leaves to the
// general row: each gets words a person can act on instead of the code's
// internal name.
std::optional<dialog_plan_t> plain_end(result_t r, const closing_features_t& f) {
    if (r == result_unknown)
        // No result came before the local service's channel closed.
        return closed("qx.dlg.closed.service_lost.title", "qx.dlg.closed.service_lost.message");
    if (r == vexnet_not_found)
        // The relay knows no client of that ID.
        return closed("qx.dlg.closed.invalid_addr.title", "qx.dlg.closed.invalid_addr.message");
    if (r == vexnet_client_offline)
        return offline(f);
    if (r == result_not_supported || r == vexnet_network_error) {
        dialog_plan_t d =
            closed("qx.dlg.closed.not_connected.title", "qx.dlg.closed.not_connected.message");
        d.picture = pic::warning;
        return d;
    }
    if (r == vexnet_keepalive_timeout)
        return closed("qx.dlg.closed.socket_timeout.title", "qx.dlg.closed.socket_timeout.message");
    if (r == vexnet_closed || r == vexnet_end_of_stream || r == result_aborted ||
        r == result_terminated || r.category() == result_category_ssl ||
        r.category() == result_category_errno || r.category() == result_category_h_errno)
        return closed("qx.dlg.closed.socket_closed.title", "qx.dlg.closed.socket_closed.message");
    if (r == desk_rt_quit)
        return closed("qx.dlg.closed.remote_quit.title", "qx.dlg.closed.remote_quit.message");
    if (r == desk_rt_ipc_error || r == desk_rt_protocol_error || r == desk_rt_internal_error ||
        r == result_protocol_error)
        return closed("qx.dlg.closed.remote_error.title", "qx.dlg.closed.remote_error.message");
    return std::nullopt;
}

}  // namespace

std::optional<dialog_plan_t> closing_dialog(result_t r, const closing_features_t& f) {
    const uint32_t cat = r.category(), code = r.code();
    if ((cat == 0 && code == 1) || (cat == 5 && code == 0))
        return std::nullopt;
    if ((cat == 0 && code == 8) || (cat == 1 && (code == 3 || code == 5 || code == 30)) ||
        (cat == 7 && code == 1))
        return closed("qx.dlg.closed.invalid_addr.title", "qx.dlg.closed.invalid_addr.message");
    dialog_plan_t d;
    if (cat == 0) {
        switch (code) {
        case 3:
            return closed("qx.dlg.closed.socket_closed.title",
                          "qx.dlg.closed.socket_closed.message");
        case 4:
            return closed("qx.dlg.closed.socket_timeout.title",
                          "qx.dlg.closed.socket_timeout.message");
        case 11:
            d = closed("qx.dlg.closed.not_connected.title", "qx.dlg.closed.not_connected.message");
            d.picture = pic::warning;
            return d;
        case 12: return offline(f);
        case 20:
            d = closed("qx.dlg.closed.client_offline.title",
                       "qx.dlg.closed.client_offline.message");
            d.kind = f.wake_on_access ? 11 : 9;
            return d;
        case 21:
            d = closed("qx.dlg.closed.wol_waking.title", "qx.dlg.closed.wol_waking.message");
            d.kind = 13;
            d.picture = pic::waking;
            d.motd = true;
            return d;
        case 22:
            return closed("qx.dlg.closed.wol_no_device.title",
                          "qx.dlg.closed.wol_no_device.message");
        case 23:
            return closed("qx.dlg.closed.wol_not_supported.title",
                          "qx.dlg.closed.wol_not_supported.message");
        case 26:
            return closed("qx.dlg.closed.outgoing_limit_reached.title",
                          "qx.dlg.closed.outgoing_limit_reached.message");
        default: break;
        }
    } else if (cat == 1) {
        switch (code) {
        case 0:
            return closed("qx.dlg.closed.socket_closed.title",
                          "qx.dlg.closed.socket_closed.message");
        case 2:
            return closed("qx.dlg.closed.outdated_ver.title", "qx.dlg.closed.outdated_ver.message");
        case 20:
        case 25:
            d = closed("qx.dlg.closed.admin_close.title", "qx.dlg.closed.admin_close.message");
            d.motd = true;
            return d;
        default: break;
        }
    } else if (cat == 5) {
        switch (code) {
        case 3:
            return closed("qx.dlg.closed.auth_failed.title", "qx.dlg.closed.auth_failed.message");
        case 4:
            d = closed("qx.dlg.closed.user_close.title", "qx.dlg.closed.user_close.message");
            d.picture = pic::user_close;
            d.comment = f.comments;
            d.motd = true;
            return d;
        case 6: return closed("qx.dlg.closed.rejected.title", "qx.dlg.closed.rejected.message");
        case 7:
            return closed("qx.dlg.closed.logon_disabled.title",
                          "qx.dlg.closed.logon_disabled.message");
        case 8:
            return closed("qx.dlg.closed.no_logon_frontend.title",
                          "qx.dlg.closed.no_logon_frontend.message");
        case 9:
            d = closed("qx.dlg.closed.switched_sides.title",
                       "qx.dlg.closed.switched_sides.message");
            d.motd = true;
            return d;
        case 12:
            return closed("qx.dlg.closed.retry_limit_reached.title",
                          "qx.dlg.closed.retry_limit_reached.message");
        case 14:
            return closed("qx.dlg.closed.acl_denied.title", "qx.dlg.closed.acl_denied.message");
        case 15:
            return closed("qx.dlg.closed.playback_file_not_found.title",
                          "qx.dlg.closed.playback_file_not_found.message");
        case 16:
            return closed("qx.dlg.closed.playback_file_damaged.title",
                          "qx.dlg.closed.playback_file_damaged.message");
        case 17:
            return closed("qx.dlg.closed.playback_file_invalid.title",
                          "qx.dlg.closed.playback_file_invalid.message");
        case 18:
            return closed("qx.dlg.closed.err_display_server_not_supported.title",
                          "qx.dlg.closed.err_display_server_not_supported.message");
        case 20:
            return closed("qx.dlg.closed.err_vpn_not_supported.title",
                          "qx.dlg.closed.err_vpn_not_supported.message");
        case 21:
            return closed("qx.dlg.closed.no_capture_permissions.title",
                          "qx.dlg.closed.no_capture_permissions.message");
        case 22:
            return closed("qx.dlg.closed.err_vpn_already_in_use.title",
                          "qx.dlg.closed.err_vpn_already_in_use.message");
        case 23:
            return closed("qx.dlg.closed.two_factor_auth_failed.title",
                          "qx.dlg.closed.two_factor_auth_failed.message");
        case 27:
            d = closed("qx.dlg.closed.session_ended",
                       "qx.dlg.closed.message_desk_rt_auto_disconnect");
            d.kind = 18;
            return d;
        case 28:
            return closed("qx.dlg.closed.incoming_limit_reached.title",
                          "qx.dlg.closed.incoming_limit_reached.message");
        case 30:
            return closed("qx.dlg.closed.file_transfer_not_supported.title",
                          "qx.dlg.closed.file_transfer_not_supported.message");
        default: break;
        }
    }
    if (std::optional<dialog_plan_t> plain = plain_end(r, f))
        return plain;
    d = closed("qx.dlg.closed.title", "qx.dlg.closed.msg");
    d.formats_result = true;
    return d;
}

std::optional<dialog_plan_t> state_dialog(int32_t kind, result_t result) {
    dialog_plan_t d;
    d.picture = pic::prompt;
    d.kind = 3;
    switch (kind) {
    case 1:
    case 2:
    case 3:
        d.title = "qx.dlg.connect.title";
        d.message = "qx.dlg.connect.msg";
        return d;
    case 5:
        d.title = "qx.dlg.wait_for_accept.title";
        d.message = "qx.dlg.wait_for_accept.msg";
        return d;
    case 7:
        d.title = "qx.dlg.closed.restarting.title";
        d.kind = 4;
        if (result.category() == 5 && result.code() == 13) {
            d.message = "qx.dlg.closed.restarting.message";
        } else {
            d.message = "qx.dlg.closed.msg";
            d.formats_result = true;
        }
        return d;
    case 8:
        d.title = "qx.dlg.wait_for_image.title";
        d.message = "qx.dlg.wait_for_image.msg";
        d.picture = pic::waiting_for_image;
        d.formats_result = true;
        return d;
    default: return std::nullopt;
    }
}

std::optional<dialog_plan_t> failure_dialog(uint32_t kind) {
    dialog_plan_t d;
    switch (kind) {
    case 2:
        d = closed("qx.dlg.closed.desk_access_denied.title",
                   "qx.dlg.closed.desk_access_denied.message");
        d.picture = pic::warning;
        return d;
    case 3: return closed("qx.dlg.switch_sides.failed.title", "qx.dlg.switch_sides.failed.msg");
    case 4:
        d = closed("qx.dlg.closed.backend_fault.title", "qx.dlg.closed.backend_fault.message");
        d.kind = 3;
        d.picture = pic::prompt;
        return d;
    case 5:
        d = closed("qx.dlg.elevation.failed.title", "qx.dlg.elevation.failed.msg");
        d.picture = pic::elevation;
        return d;
    case 6:
        d = closed("qx.dlg.elevation.denied.title", "qx.dlg.elevation.denied.msg");
        d.picture = pic::elevation;
        return d;
    case 7:
        d = closed("qx.dlg.elevation.incorrect_credentials.title",
                   "qx.dlg.elevation.incorrect_credentials.msg");
        d.picture = pic::elevation;
        return d;
    case 8:
        return closed("qx.dlg.closed.restart_fault.title", "qx.dlg.closed.restart_fault.message");
    case 10:
        return closed("qx.dlg.closed.restart_disallowed.title",
                      "qx.dlg.closed.restart_disallowed.message");
    case 12:
        d = closed("qx.dlg.elevation.wait_for_auth.title", "qx.dlg.elevation.wait_for_auth.msg");
        d.kind = 3;
        d.picture = pic::prompt;
        return d;
    case 13:
        d = closed("qx.dlg.closed.err_display_server_not_supported.title",
                   "qx.dlg.closed.desk_access_denied.message");
        d.picture = pic::warning;
        return d;
    case 14: return closed("qx.dlg.privacy_failed.title", "qx.dlg.privacy_failed.msg");
    case 15: return closed("qx.dlg.privacy_denied.title", "qx.dlg.privacy_denied.msg");
    default: return std::nullopt;
    }
}

const char* password_message(uint32_t flags) {
    if (!(flags & 1))
        return "qx.dlg.passwd.msg_no_interactive";
    if ((flags & 0x0C) == 0x0C)
        return "qx.dlg.passwd.msg_pw_or_open";
    return "qx.dlg.passwd.msg";
}

dialog_plan_t password_dialog(uint32_t flags, bool refused) {
    dialog_plan_t d;
    d.title = refused ? "qx.dlg.closed.auth_failed.title" : "qx.dlg.passwd.title";
    d.message = refused ? "qx.dlg.closed.auth_failed.message" : password_message(flags);
    d.kind = 5;
    d.picture = dialog_picture_t::prompt;
    return d;
}

bool keeps_state_dialog(int32_t shown_kind, int32_t kind, result_t result) {
    if (shown_kind == wake_dialog_kind)
        return kind == 6 && result.category() == 0 && result.code() == 21;
    if (shown_kind == 0 || shown_kind != kind)
        return false;
    const bool replaces = result.category() == 0 && (result.code() == 4 || result.code() == 21 ||
                                                     result.code() == 22 || result.code() == 23);
    return !replaces;
}

}  // namespace ui::session
