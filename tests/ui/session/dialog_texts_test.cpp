// The connection-state dialogs' English texts, key by key, against the
// shipped table: a reworded or missing text fails with its key.
#include <gtest/gtest.h>

#include "tests/ui/support/english_table.h"

namespace {

using test::text_row_t;

const text_row_t dialog_texts[] = {
    {"qx.dlg.passwd.title", "Authorization"},
    {"qx.dlg.passwd.msg", "Valid password or user confirmation required."},
    {"qx.dlg.passwd.msg_pw_or_open",
     "Password required. To display an interactive session request, Quenlix has to be started in "
     "the foreground at the remote side."},
    {"qx.dlg.passwd.msg_no_interactive", "Password required."},
    {"qx.dlg.passwd.remember", "Log in automatically from now on"},
    {"qx.dlg.two_factor_auth.title", "Two-Factor Authentication"},
    {"qx.dlg.two_factor_auth.code", "Enter verification code"},
    {"qx.dlg.elevation.request.title", "Request elevation"},
    {"qx.dlg.elevation.request.auth_ask", "Ask the remote user for authentication"},
    {"qx.dlg.elevation.request.auth_now", "Transmit authentication data"},
    {"qx.dlg.elevation.request.name", "Username:"},
    {"qx.dlg.elevation.request.password", "Password:"},
    {"qx.dlg.switch_sides.title", "Switch Sides"},
    {"qx.dlg.switch_sides.msg", "Please confirm if you want to present your desktop to %s."},
    {"qx.dlg.switch_sides.remote_user", "the remote user"},
    {"qx.dlg.restart.title", "Remote Restart"},
    {"qx.dlg.restart.warning_text", "You are about to restart %s."},
    {"qx.dlg.restart.message_text", "Please select the desired type of system restart."},
    {"qx.dlg.restart.normal", "Restart device normally"},
    {"qx.dlg.restart.safemode", "Restart in safe mode"},
    {"qx.dlg.terminal.title", "Terminal Session"},
    {"qx.dlg.terminal.users_logged_on",
     "Please select the terminal session you would like to connect to:"},
    {"qx.dlg.terminal.console", "Console"},
    {"qx.dlg.terminal.user", "User account"},
    {"qx.dlg.connect.title", "Connecting..."},
    {"qx.dlg.connect.msg", "Connection in progress. Please wait."},
    {"qx.dlg.wait_for_accept.title", "Connecting..."},
    {"qx.dlg.wait_for_accept.msg",
     "Please wait for the remote side to accept your session request."},
    {"qx.dlg.wait_for_image.title", "Connected"},
    {"qx.dlg.wait_for_image.msg", "Waiting for image."},
    {"qx.dlg.closed.restarting.title", "Please Wait"},
    {"qx.dlg.closed.restarting.message",
     "The remote device is restarting. The session will be restored automatically when the desk is "
     "back up."},
    {"qx.dlg.closed.title", "Session Closed"},
    {"qx.dlg.closed.msg", "The session has ended.\\nStatus: %s"},
    {"qx.dlg.closed.comment.message", "You have closed the session."},
    {"qx.dlg.closed.desk_access_denied.title", "Access Denied"},
    {"qx.dlg.closed.desk_access_denied.message",
     "The remote desktop's image is inaccessible. Please install Quenlix on the remote device to "
     "solve the problem permanently. Press \"Retry\" to request elevated user rights for the "
     "current Quenlix session."},
    {"qx.dlg.switch_sides.failed.title", "Switch sides failed"},
    {"qx.dlg.switch_sides.failed.msg", "Switch sides could not be performed on the other side."},
    {"qx.dlg.closed.backend_fault.title", "Please wait"},
    {"qx.dlg.closed.backend_fault.message",
     "The session was interrupted on the remote side. Please wait while Quenlix is trying to "
     "restore the session."},
    {"qx.dlg.elevation.failed.title", "Elevation failed"},
    {"qx.dlg.elevation.failed.msg", "An internal error occurred. Please try again."},
    {"qx.dlg.elevation.denied.title", "Elevation denied"},
    {"qx.dlg.elevation.denied.msg", "The remote user denied your request."},
    {"qx.dlg.elevation.incorrect_credentials.title", "Elevation authentication error"},
    {"qx.dlg.elevation.incorrect_credentials.msg", "You have entered incorrect credentials."},
    {"qx.dlg.closed.restart_fault.title", "Could not Restart"},
    {"qx.dlg.closed.restart_fault.message",
     "The restart request failed. Please inspect Quenlix's trace file on the remote device for "
     "details."},
    {"qx.dlg.closed.restart_disallowed.title", "Restart Disabled"},
    {"qx.dlg.closed.restart_disallowed.message",
     "Restarting is disabled in the remote desk's settings."},
    {"qx.dlg.elevation.wait_for_auth.title", "Awaiting Authentication"},
    {"qx.dlg.elevation.wait_for_auth.msg",
     "Please wait for the remote user to accept the UAC dialog."},
    {"qx.dlg.closed.err_display_server_not_supported.title", "Not supported"},
    {"qx.dlg.closed.err_display_server_not_supported.message",
     "Remote display server is not supported (e.g. Wayland)"},
    {"qx.dlg.privacy_failed.title", "Privacy Mode Failed"},
    {"qx.dlg.privacy_failed.msg", "Could not enable privacy mode."},
    {"qx.dlg.privacy_denied.title", "Privacy Mode Denied"},
    {"qx.dlg.privacy_denied.msg", "Permission to enable privacy mode denied."},
    {"qx.dlg.closed.invalid_addr.title", "Invalid Destination Address"},
    {"qx.dlg.closed.invalid_addr.message",
     "The address you have entered is invalid.\\nPlease check for typing errors."},
    {"qx.dlg.closed.socket_closed.title", "Connection Closed"},
    {"qx.dlg.closed.socket_closed.message", "The network connection was closed unexpectedly."},
    {"qx.dlg.closed.socket_timeout.title", "Network Timeout"},
    {"qx.dlg.closed.socket_timeout.message", "The network connection has timed out."},
    {"qx.dlg.closed.not_connected.title", "Quenlix not Connected"},
    {"qx.dlg.closed.not_connected.message",
     "Quenlix is not connected to the server.\\nPlease check your internet connection."},
    {"qx.dlg.closed.client_offline.title", "Client Offline"},
    {"qx.dlg.closed.client_offline.message",
     "This desk is not available.\\n\\nPlease make sure that Quenlix is running on the remote "
     "device and it is connected to the internet."},
    {"qx.dlg.closed.wol_waking.title", "Waking..."},
    {"qx.dlg.closed.wol_waking.message",
     "The remote Quenlix client is offline. Trying to wake it by Wake-On-LAN..."},
    {"qx.dlg.closed.wol_no_device.title", "No Device Found"},
    {"qx.dlg.closed.wol_no_device.message", "Could not find a device to start Wake-On-LAN."},
    {"qx.dlg.closed.wol_not_supported.title", "Not Supported"},
    {"qx.dlg.closed.wol_not_supported.message",
     "The remote side does not support Wake-On-LAN or disabled it."},
    {"qx.dlg.closed.outgoing_limit_reached.title", "Session Limit reached"},
    {"qx.dlg.closed.outgoing_limit_reached.message",
     "This desk does not allow additional outgoing sessions."},
    {"qx.dlg.closed.outdated_ver.title", "Outdated Quenlix Version"},
    {"qx.dlg.closed.admin_close.title", "Connection Closed"},
    {"qx.dlg.closed.admin_close.message", "The session was closed by the network administrator."},
    {"qx.dlg.closed.auth_failed.title", "Password Rejected"},
    {"qx.dlg.closed.auth_failed.message",
     "The remote desk has rejected the session request.\\nPlease make sure you have entered the "
     "correct password."},
    {"qx.dlg.closed.user_close.title", "Session Closed"},
    {"qx.dlg.closed.user_close.message", "The session was closed by the remote user."},
    {"qx.dlg.closed.rejected.title", "Session Rejected"},
    {"qx.dlg.closed.rejected.message", "The remote user has rejected your session request."},
    {"qx.dlg.closed.logon_disabled.title", "Logon disallowed."},
    {"qx.dlg.closed.logon_disabled.message",
     "Logging on to the remote device is blocked by the Quenlix settings."},
    {"qx.dlg.closed.no_logon_frontend.title", "Interactive Logon Disallowed"},
    {"qx.dlg.closed.no_logon_frontend.message",
     "Could not log in to the remote device. Quenlix's window must be open on the remote device in "
     "order to connect."},
    {"qx.dlg.closed.switched_sides.title", "Session Closed"},
    {"qx.dlg.closed.switched_sides.message",
     "The session was terminated because the presentation direction changed."},
    {"qx.dlg.closed.retry_limit_reached.title", "Connection Blocked"},
    {"qx.dlg.closed.retry_limit_reached.message",
     "Too many rejected connection attempts.\\nPlease try again later."},
    {"qx.dlg.closed.acl_denied.title", "Session Denied"},
    {"qx.dlg.closed.acl_denied.message",
     "The session was denied due to the access control settings of the remote device."},
    {"qx.dlg.closed.playback_file_not_found.title", "File not Found"},
    {"qx.dlg.closed.playback_file_not_found.message",
     "The specified session recording could not be opened for reading."},
    {"qx.dlg.closed.playback_file_damaged.title", "File Damaged"},
    {"qx.dlg.closed.playback_file_damaged.message", "The session recording file is damaged."},
    {"qx.dlg.closed.playback_file_invalid.title", "Invalid File"},
    {"qx.dlg.closed.playback_file_invalid.message",
     "The specified file does not appear to be an Quenlix session recording file."},
    {"qx.dlg.closed.err_vpn_not_supported.title", "Not supported"},
    {"qx.dlg.closed.err_vpn_not_supported.message",
     "The remote Quenlix client does not support VPN connections"},
    {"qx.dlg.closed.no_capture_permissions.title", "Missing Permission"},
    {"qx.dlg.closed.no_capture_permissions.message",
     "Could not start session. Missing screen capture permission on the remote side."},
    {"qx.dlg.closed.err_vpn_already_in_use.title", "Already in use"},
    {"qx.dlg.closed.err_vpn_already_in_use.message",
     "TUN device on the remote device is already in use"},
    {"qx.dlg.closed.two_factor_auth_failed.title", "Two-Factor Code Rejected"},
    {"qx.dlg.closed.two_factor_auth_failed.message",
     "The remote device has rejected the session request.\\nPlease ensure you have entered the "
     "correct authentication code in a timely fashion."},
    {"qx.dlg.closed.session_ended", "Session ended"},
    {"qx.dlg.closed.message_desk_rt_auto_disconnect", "The session has ended due to inactivity."},
    {"qx.dlg.closed.incoming_limit_reached.title", "Session Limit reached"},
    {"qx.dlg.closed.incoming_limit_reached.message",
     "The remote desk does not allow additional incoming sessions."},
    {"qx.dlg.closed.file_transfer_not_supported.title", "Not supported"},
    {"qx.dlg.closed.file_transfer_not_supported.message",
     "Remote computer does not support file-transfer sessions"},
};

// The scam warning over an incoming session's page.
const text_row_t scam_warning_texts[] = {
    {"qx.accept.warn.title", "Security warning"},
    {"qx.accept.warn.scam.link.text", "More information"},
    {"qx.accept.warn.scam.agreement.msg", "I am aware of the risks."},
    {"qx.accept.btn.accept", "Accept"},
    {"qx.accept.btn.dismiss", "Dismiss"},
};

TEST(dialog_texts, every_state_dialog_text_is_the_english_table_entry) {
    test::expect_english_texts(dialog_texts);
    const std::map<std::string, std::string> english = test::english_table();
    // The outdated-version text ends with the product's download address.
    EXPECT_EQ(english.at("qx.dlg.closed.outdated_ver.message")
                  .rfind("The version of Quenlix you are using is outdated and not supported "
                         "anymore. Please download the latest version from ",
                         0),
              0u);
}

TEST(dialog_texts, the_scam_warning_reads_as_written) {
    test::expect_english_texts(scam_warning_texts);
    // Its message opens with who is asking; the rest is this system's own.
    EXPECT_EQ(test::english_table()
                  .at("qx.accept.warn.scam.msg")
                  .rfind("Another person would like to access your device.", 0),
              0u);
}

}  // namespace
