// Which dialog the session page builds for each end result, failure and
// state: one data table over every row, so a changed key, kind or picture
// shows as its row.
#include "ui/session/state_dialogs.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/ui/support/english_table.h"

namespace ui::session {
namespace {

using pic = dialog_picture_t;

struct closing_row_t {
    result_t result;
    const char* title;  // "" for no dialog
    uint32_t kind;
    pic picture;
};

TEST(closing_dialog, every_end_result_has_its_row) {
    const closing_row_t rows[] = {
        {{0, 1}, "", 0, pic::closed},
        {{5, 0}, "", 0, pic::closed},
        {{0, 8}, "qx.dlg.closed.invalid_addr.title", 1, pic::closed},
        {{1, 3}, "qx.dlg.closed.invalid_addr.title", 1, pic::closed},
        {{1, 5}, "qx.dlg.closed.invalid_addr.title", 1, pic::closed},
        {{1, 30}, "qx.dlg.closed.invalid_addr.title", 1, pic::closed},
        {{7, 1}, "qx.dlg.closed.invalid_addr.title", 1, pic::closed},
        {{0, 3}, "qx.dlg.closed.socket_closed.title", 1, pic::closed},
        {{1, 0}, "qx.dlg.closed.socket_closed.title", 1, pic::closed},
        {{0, 4}, "qx.dlg.closed.socket_timeout.title", 1, pic::closed},
        {{0, 11}, "qx.dlg.closed.not_connected.title", 1, pic::warning},
        {{0, 12}, "qx.dlg.closed.client_offline.title", 9, pic::closed},
        {{0, 20}, "qx.dlg.closed.client_offline.title", 9, pic::closed},
        {{0, 21}, "qx.dlg.closed.wol_waking.title", 13, pic::waking},
        {{0, 22}, "qx.dlg.closed.wol_no_device.title", 1, pic::closed},
        {{0, 23}, "qx.dlg.closed.wol_not_supported.title", 1, pic::closed},
        {{0, 26}, "qx.dlg.closed.outgoing_limit_reached.title", 1, pic::closed},
        {{1, 2}, "qx.dlg.closed.outdated_ver.title", 1, pic::closed},
        {{1, 20}, "qx.dlg.closed.admin_close.title", 1, pic::closed},
        {{1, 25}, "qx.dlg.closed.admin_close.title", 1, pic::closed},
        {{5, 3}, "qx.dlg.closed.auth_failed.title", 1, pic::closed},
        {{5, 4}, "qx.dlg.closed.user_close.title", 1, pic::user_close},
        {{5, 6}, "qx.dlg.closed.rejected.title", 1, pic::closed},
        {{5, 7}, "qx.dlg.closed.logon_disabled.title", 1, pic::closed},
        {{5, 8}, "qx.dlg.closed.no_logon_frontend.title", 1, pic::closed},
        {{5, 9}, "qx.dlg.closed.switched_sides.title", 1, pic::closed},
        {{5, 12}, "qx.dlg.closed.retry_limit_reached.title", 1, pic::closed},
        {{5, 14}, "qx.dlg.closed.acl_denied.title", 1, pic::closed},
        {{5, 15}, "qx.dlg.closed.playback_file_not_found.title", 1, pic::closed},
        {{5, 16}, "qx.dlg.closed.playback_file_damaged.title", 1, pic::closed},
        {{5, 17}, "qx.dlg.closed.playback_file_invalid.title", 1, pic::closed},
        {{5, 18}, "qx.dlg.closed.err_display_server_not_supported.title", 1, pic::closed},
        {{5, 20}, "qx.dlg.closed.err_vpn_not_supported.title", 1, pic::closed},
        {{5, 21}, "qx.dlg.closed.no_capture_permissions.title", 1, pic::closed},
        {{5, 22}, "qx.dlg.closed.err_vpn_already_in_use.title", 1, pic::closed},
        {{5, 23}, "qx.dlg.closed.two_factor_auth_failed.title", 1, pic::closed},
        {{5, 27}, "qx.dlg.closed.session_ended", 18, pic::closed},
        {{5, 28}, "qx.dlg.closed.incoming_limit_reached.title", 1, pic::closed},
        {{5, 30}, "qx.dlg.closed.file_transfer_not_supported.title", 1, pic::closed},
        {{5, 13}, "qx.dlg.closed.title", 1, pic::closed},
        {{5, 31}, "qx.dlg.closed.title", 1, pic::closed},
    };
    for (const closing_row_t& row : rows) {
        SCOPED_TRACE(testing::Message() << row.result.category() << "." << row.result.code());
        const std::optional<dialog_plan_t> d = closing_dialog(row.result, {});
        if (!*row.title) {
            EXPECT_FALSE(d);
            continue;
        }
        ASSERT_TRUE(d);
        EXPECT_STREQ(d->title, row.title);
        EXPECT_EQ(d->kind, row.kind);
        EXPECT_EQ(d->picture, row.picture);
        EXPECT_FALSE(d->comment);
        // Only the general row names the result in its message.
        EXPECT_EQ(d->formats_result, std::string(row.title) == "qx.dlg.closed.title");
    }
}

// Every end the service reports to a viewer: the peer's session-end
// reasons, the local service's own ends, the relay's and the socket's
// close codes it passes on. What the person reads must never be an
// internal code's name; only the general row names the result, and only
// for the two ends whose row is the general one.
TEST(closing_dialog, every_end_the_service_sends_reads_as_plain_words) {
    const struct {
        result_t result;
        const char* title;
        const char* message;
    } rows[] = {
        // The local service went away without a word.
        {result_unknown, "Connection Closed",
         "The connection to the local Quenlix service was lost.\\nPlease start Quenlix again and "
         "retry."},
        // The relay's answers to a connect request.
        {vexnet_not_found, "Invalid Destination Address",
         "The address you have entered is invalid.\\nPlease check for typing errors."},
        {vexnet_invalid_cid, "Invalid Destination Address",
         "The address you have entered is invalid.\\nPlease check for typing errors."},
        {vexnet_client_offline, "Client Offline",
         "This desk is not available.\\n\\nPlease make sure that Quenlix is running on the "
         "remote device and it is connected to the internet."},
        {result_client_offline, "Client Offline",
         "This desk is not available.\\n\\nPlease make sure that Quenlix is running on the "
         "remote device and it is connected to the internet."},
        // A lost relay or peer.
        {vexnet_closed, "Connection Closed", "The network connection was closed unexpectedly."},
        {vexnet_unknown, "Connection Closed", "The network connection was closed unexpectedly."},
        {vexnet_end_of_stream, "Connection Closed",
         "The network connection was closed unexpectedly."},
        {result_closed, "Connection Closed", "The network connection was closed unexpectedly."},
        {result_t::make_category(result_category_errno, 104), "Connection Closed",
         "The network connection was closed unexpectedly."},
        {result_t::make_category(result_category_ssl, 0x1408f10b), "Connection Closed",
         "The network connection was closed unexpectedly."},
        {vexnet_keepalive_timeout, "Network Timeout", "The network connection has timed out."},
        {result_timeout, "Network Timeout", "The network connection has timed out."},
        {result_relay_offline, "Quenlix not Connected",
         "Quenlix is not connected to the server.\\nPlease check your internet connection."},
        {result_not_supported, "Quenlix not Connected",
         "Quenlix is not connected to the server.\\nPlease check your internet connection."},
        {vexnet_network_error, "Quenlix not Connected",
         "Quenlix is not connected to the server.\\nPlease check your internet connection."},
        {result_outgoing_limit_reached, "Session Limit reached",
         "This desk does not allow additional outgoing sessions."},
        {result_wol_no_device, "No Device Found", "Could not find a device to start Wake-On-LAN."},
        {result_wol_not_supported, "Not Supported",
         "The remote side does not support Wake-On-LAN or disabled it."},
        {result_client_offline_waking, "Waking...",
         "The remote Quenlix client is offline. Trying to wake it by Wake-On-LAN..."},
        // The peer's reasons.
        {desk_rt_auth_failed, "Password Rejected",
         "The remote desk has rejected the session request.\\nPlease make sure you have entered "
         "the correct password."},
        {desk_rt_user_close, "Session Closed", "The session was closed by the remote user."},
        {desk_rt_rejected, "Session Rejected",
         "The remote user has rejected your session request."},
        {desk_rt_quit, "Session Closed", "Quenlix was stopped on the remote device."},
        {desk_rt_ipc_error, "Session Closed",
         "The session was ended by an error on the remote device.\\nPlease try again."},
        {desk_rt_protocol_error, "Session Closed",
         "The session was ended by an error on the remote device.\\nPlease try again."},
        {desk_rt_internal_error, "Session Closed",
         "The session was ended by an error on the remote device.\\nPlease try again."},
        {result_protocol_error, "Session Closed",
         "The session was ended by an error on the remote device.\\nPlease try again."},
        {desk_rt_acl_denied, "Session Denied",
         "The session was denied due to the access control settings of the remote device."},
        {desk_rt_vpn_not_supported, "Not supported",
         "The remote Quenlix client does not support VPN connections"},
        {display_server_not_supported, "Not supported",
         "Remote display server is not supported (e.g. Wayland)"},
        {desk_rt_switched_sides, "Session Closed",
         "The session was terminated because the presentation direction changed."},
        {desk_rt_retry_limit_reached, "Connection Blocked",
         "Too many rejected connection attempts.\\nPlease try again later."},
        {desk_rt_two_factor_auth_failed, "Two-Factor Code Rejected",
         "The remote device has rejected the session request.\\nPlease ensure you have entered "
         "the correct authentication code in a timely fashion."},
        {desk_rt_auto_disconnect, "Session ended", "The session has ended due to inactivity."},
        {desk_rt_incoming_limit_reached, "Session Limit reached",
         "The remote desk does not allow additional incoming sessions."},
        {playback_file_not_found, "File not Found",
         "The specified session recording could not be opened for reading."},
        {playback_file_damaged, "File Damaged", "The session recording file is damaged."},
        {playback_file_invalid, "Invalid File",
         "The specified file does not appear to be an Quenlix session recording file."},
        // A restart's end as a closing dialog keeps the general row.
        {desk_rt_restarting, "Session Closed", "The session has ended.\\nStatus: %s"},
    };
    const std::map<std::string, std::string> english = test::english_table();
    for (const auto& row : rows) {
        const std::string name = row.result.to_name().c_str();
        SCOPED_TRACE(name);
        const std::optional<dialog_plan_t> d = closing_dialog(row.result, {});
        ASSERT_TRUE(d);
        ASSERT_EQ(english.count(d->title), 1u) << d->title;
        ASSERT_EQ(english.count(d->message), 1u) << d->message;
        EXPECT_EQ(english.at(d->title), row.title);
        EXPECT_EQ(english.at(d->message), row.message);
        EXPECT_EQ(d->formats_result, row.result == desk_rt_restarting);
    }
}

TEST(closing_dialog, features_choose_wake_buttons_and_the_comment_area) {
    closing_features_t on;
    on.wake_on_lan = on.wake_on_access = on.comments = true;
    EXPECT_EQ(closing_dialog(result_client_offline, on)->kind, 10u);
    EXPECT_EQ(closing_dialog(result_client_offline_wakeable, on)->kind, 11u);
    // The relay's offline answer offers the same wake-up.
    EXPECT_EQ(closing_dialog(vexnet_client_offline, on)->kind, 10u);
    EXPECT_EQ(closing_dialog(vexnet_client_offline, {})->kind, 9u);
    EXPECT_TRUE(closing_dialog({5, 4}, on)->comment);
    // Comments only ever go with the remote user's close.
    EXPECT_FALSE(closing_dialog({5, 3}, on)->comment);
}

TEST(failure_dialog, every_failure_has_its_row_and_the_others_none) {
    const struct {
        uint32_t kind;
        const char* title;
        uint32_t dialog_kind;
        pic picture;
    } rows[] = {
        {2, "qx.dlg.closed.desk_access_denied.title", 1, pic::warning},
        {3, "qx.dlg.switch_sides.failed.title", 1, pic::closed},
        {4, "qx.dlg.closed.backend_fault.title", 3, pic::prompt},
        {5, "qx.dlg.elevation.failed.title", 1, pic::elevation},
        {6, "qx.dlg.elevation.denied.title", 1, pic::elevation},
        {7, "qx.dlg.elevation.incorrect_credentials.title", 1, pic::elevation},
        {8, "qx.dlg.closed.restart_fault.title", 1, pic::closed},
        {10, "qx.dlg.closed.restart_disallowed.title", 1, pic::closed},
        {12, "qx.dlg.elevation.wait_for_auth.title", 3, pic::prompt},
        {13, "qx.dlg.closed.err_display_server_not_supported.title", 1, pic::warning},
        {14, "qx.dlg.privacy_failed.title", 1, pic::closed},
        {15, "qx.dlg.privacy_denied.title", 1, pic::closed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const std::optional<dialog_plan_t> d = failure_dialog(row.kind);
        ASSERT_TRUE(d);
        EXPECT_STREQ(d->title, row.title);
        EXPECT_EQ(d->kind, row.dialog_kind);
        EXPECT_EQ(d->picture, row.picture);
    }
    for (uint32_t kind : {0u, 1u, 9u, 11u, 16u, 1000u})
        EXPECT_FALSE(failure_dialog(kind)) << kind;
}

TEST(state_dialog, notices_and_the_keep_rule) {
    EXPECT_STREQ(state_dialog(2, {})->title, "qx.dlg.connect.title");
    EXPECT_STREQ(state_dialog(5, {})->title, "qx.dlg.wait_for_accept.title");
    EXPECT_STREQ(state_dialog(7, {5, 13})->message, "qx.dlg.closed.restarting.message");
    EXPECT_STREQ(state_dialog(7, {5, 4})->message, "qx.dlg.closed.msg");
    EXPECT_EQ(state_dialog(8, {})->picture, pic::waiting_for_image);
    for (int32_t kind : {0, 4, 6, 9, 10})
        EXPECT_FALSE(state_dialog(kind, {})) << kind;
    // The same kind stays; a time-out or a waking outcome replaces it.
    EXPECT_TRUE(keeps_state_dialog(2, 2, result_closed));
    EXPECT_FALSE(keeps_state_dialog(2, 3, result_closed));
    EXPECT_FALSE(keeps_state_dialog(0, 0, result_closed));
    for (result_t r : {result_timeout, result_client_offline_waking, result_wol_no_device,
                       result_wol_not_supported})
        EXPECT_FALSE(keeps_state_dialog(6, 6, r)) << r.code();
}

TEST(password_message, flags_choose_the_message) {
    const struct {
        uint32_t flags;
        const char* key;
    } rows[] = {
        {1, "qx.dlg.passwd.msg"},
        {5, "qx.dlg.passwd.msg"},
        {13, "qx.dlg.passwd.msg_pw_or_open"},
        {0, "qx.dlg.passwd.msg_no_interactive"},
        {12, "qx.dlg.passwd.msg_no_interactive"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(password_message(row.flags), row.key) << row.flags;
}

TEST(password_dialog, a_refused_password_is_named_in_the_prompt) {
    const dialog_plan_t first = password_dialog(1, false);
    EXPECT_STREQ(first.title, "qx.dlg.passwd.title");
    EXPECT_STREQ(first.message, "qx.dlg.passwd.msg");
    const dialog_plan_t again = password_dialog(1, true);
    EXPECT_STREQ(again.title, "qx.dlg.closed.auth_failed.title");
    EXPECT_STREQ(again.message, "qx.dlg.closed.auth_failed.message");
    // Both take the password the same way.
    EXPECT_EQ(again.kind, first.kind);
    EXPECT_EQ(again.picture, first.picture);
}

}  // namespace
}  // namespace ui::session
