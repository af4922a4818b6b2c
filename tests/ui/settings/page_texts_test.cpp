// The security page's English texts, key by key, against the shipped
// table: what a person reads before letting others into the desktop must
// say what the page does.
#include <gtest/gtest.h>

#include "tests/ui/support/english_table.h"

namespace settings {
namespace {

const test::text_row_t security_texts[] = {
    {"qx.cfg.sec.unlock", "Unlock"},
    {"qx.cfg.sec.access_mode", "Interactive Access"},
    {"qx.cfg.sec.access_mode.allow_always", "Always show incoming session requests"},
    {"qx.cfg.sec.access_mode.allow_running",
     "Only show incoming session requests if Quenlix window is open"},
    {"qx.cfg.sec.access_mode.allow_never", "Never show incoming session requests"},
    {"qx.cfg.sec.perm.permissions", "Permissions"},
    {"qx.cfg.sec.auto_logon.allow_token",
     "Allow other devices to save login tokens for this client"},
    {"qx.cfg.sec.auto_logon.clear_token", "Clear all tokens"},
    {"qx.cfg.sec.two_factor_auth.enable", "Enable Two-factor Authentication"},
    {"qx.cfg.sec.two_factor_auth.permanent_token", "Enable for saved login information"},
    {"qx.cfg.sec.two_factor_auth.volatile_token",
     "Enable for short-term passwords (e.g. remote restart)"},
    {"qx.cfg.sec.clear_prev_profiles", "Clear previous session profiles"},
    {"qx.cfg.sec.perm.frontend_clipboard", "Synchronize clipboards"},
    {"qx.cfg.sec.perm.frontend_clipboard_files", "Synchronize clipboard files"},
    {"qx.cfg.sec.perm.permission_profile", "Permission Profile"},
    {"qx.cfg.sec.access.active", "Enable unattended access"},
    {"qx.connect.share.set_passwd", "Set password"},
    {"qx.cfg.sec.perm.profile_enabled", "Enable permission profile"},
    {"qx.cfg.sec.perm.hint", "When other users connect to me, they can:"},
    {"qx.cfg.sec.acl", "Access Control List"},
    {"qx.cfg.sec.acl.restrict_access",
     "Restrict client access to the following Quenlix addresses:"},
    {"qx.cfg.sec.discovery.title", "Discovery"},
    {"qx.cfg.sec.discovery.enabled", "Search local network for other Quenlix clients"},
    {"qx.cfg.sec.discovery.hidden", "Exclude this device from discovery"},
    {"qx.cfg.sec.auto_disconnect.title", "Auto-Disconnect"},
    {"qx.cfg.sec.auto_disconnect.enable",
     "Automatically close incoming sessions on user inactivity"},
    {"qx.cfg.sec.online_status.title", "Online Status Visibility"},
    {"qx.cfg.sec.online_status.receive", "Show remote clients' online status"},
    {"qx.cfg.sec.perm.profile.add", "Add profile"},
    {"qx.cfg.sec.perm.profile.add.button", "Add"},
    {"qx.dlg.cancel", "Cancel"},
    {"qx.cfg.sec.perm.profile.rename", "Rename Profile..."},
    {"qx.cfg.sec.perm.profile.rename.button", "Rename"},
    {"qx.cfg.sec.perm.profile.remove", "Remove Profile..."},
    {"qx.cfg.sec.perm.profile.remove.button", "Remove"},
    {"qx.connect.share.del_prev_sess", "Delete previous session profiles..."},
    {"qx.dlg.apply", "Apply"},
    {"qx.cfg.sec.perm.audio", "Hear my device's sound"},
    {"qx.cfg.sec.perm.ctrl", "Control my device"},
    {"qx.cfg.sec.perm.restart_pc", "Restart my device"},
    {"qx.cfg.sec.perm.privacy_feature", "Enable privacy mode"},
    {"qx.cfg.sec.perm.block", "Block my input devices"},
    {"qx.cfg.sec.perm.lock_account", "Lock my desktop on session end"},
    {"qx.cfg.sec.perm.clipbrd", "Access my device's clipboard"},
    {"qx.cfg.sec.perm.clipbrd.files", "Access my device's clipboard to transfer files"},
    {"qx.cfg.sec.perm.sysinfo", "See my system information"},
    {"qx.cfg.sec.perm.user_pointer", "Show a colored cursor when input is disabled"},
    {"qx.cfg.sec.perm.whiteboard", "Draw on my device's screen"},
    {"qx.cfg.sec.perm.file_manager", "Use File Manager"},
    {"qx.cfg.sec.perm.tcp_tunnel", "Create TCP tunnels"},
    {"qx.cfg.sec.perm.vpn", "Create VPN tunnels"},
    {"qx.accept.auth.record_session", "Record the session"},
};

TEST(security_page_texts, every_text_is_the_english_table_entry) {
    test::expect_english_texts(security_texts);
}

}  // namespace
}  // namespace settings
