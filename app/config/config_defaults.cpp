// app/config/config_defaults.cpp: the built-in default table (layer 1) and the
// permission-profile definitions (layer 12).
//
// Adding a key: put its line in the section of its area in `fixed_defaults`
// (file format: key=value, values escaped as in files). Families of keys
// that follow a rule (profiles, legacy flags) are generated below.
#include "app/config/config_defaults.h"

#include <cstring>

namespace app {

const char* const config_permission_words[17] = {
    "input",
    "audio",
    "clipboard",
    "block_input",
    "sas",
    "file_manager",
    "lock_desk",
    "record_session",
    "whiteboard",
    "tcp_tunnel",
    "vpn",
    "privacy_feature",
    "clipboard_files",
    "restart",
    "sysinfo",
    "user_pointer",
    "modify_forbidden_windows",
};

namespace {

const char fixed_defaults[] = R"(# relay connection and identity
qx.vexnet.relay.state=0
qx.vexnet.relay.type=0
qx.vexnet.relay.fatal_result=0.0
qx.vexnet.id=0
qx.vexnet.cur_version=0
qx.vexnet.alias=
qx.vexnet.network_id=
qx.vexnet.network_hash=
qx.vexnet.client_stats_hash=
qx.woa.devices=
qx.inst.id=
qx.vexnet.did.hash=0

# connection manager
qx.vexnet.cli_ciphers=ECDHE+AESGCM:ECDHE+CHACHA20
qx.vexnet.svr_ciphers=ECDHE+AESGCM:ECDHE+CHACHA20
qx.vexnet.listen_port=0
qx.vexnet.listen_socket=2
qx.vexnet.pkey=
qx.vexnet.cert=
qx.vexnet.fpr=
qx.vexnet.ca_certs=
qx.vexnet.direct=true
qx.vexnet.boot_addrs=
qx.vexnet.last_relay=

# access password, tokens and two-factor authentication (service.conf)
qx.vexnet.pwd_hash=
qx.vexnet.pwd_salt=
qx.vexnet.token_salt=
qx.vexnet.two_factor_key=
qx.features.two_factor_auth=true

# logon tokens this client keeps for peers it connects to (user.conf)
qx.vexnet.auth_tokens=
qx.vexnet.connect_volatile_tokens=

# feature switches
qx.features.woa=false
qx.features.sess_record=true
qx.features.tcp_tun=true
qx.features.tcp_tun_script=true
qx.features.quality_adaptive=true
qx.features.accept=true
qx.features.vpn=true
qx.features.discovery=true
qx.features.connect=true
qx.features.file_manager=true
qx.features.address_book=true
qx.features.woq=false
qx.features.screen_frame=true
qx.features.wallpaper=true
qx.features.user_account=true
qx.features.session_invitation.send=true
qx.features.session_invitation.receive=true

# debugging
qx.debug.dump_inject_keys=false
qx.debug.dump_rcvd_keys=false
qx.debug.dump_sent_keys=false
# 0 keeps the most detailed log level
qx.trace.level=0

# security
qx.security.override_local_keyboard=false
qx.security.override_local_mouse=false
qx.security.acl_enabled=false
qx.security.acl_list=
qx.security.update_version=0
qx.security.update_type=0
qx.security.sess.lock_remote_account=0
qx.security.frontend_clipboard=1
qx.security.frontend_clipboard_files=1
qx.security.permission_profiles.address_to_profile=
# the security page's own mirrors; nothing states a default: unattended
# access and the clipboard stay off until the page writes them
qx.security.enabled=false
qx.security.pwd=
qx.security.clipboard=false

# discovery
qx.discovery.enabled=true

# address book
qx.abook.view_type=0
qx.abook.sort_key=0
qx.abook.sort_order=0
qx.abook.items_per_page=10
qx.abook.recent_id=0

# privacy
qx.privacy.screen_frame.mode=0
qx.privacy.screen_frame.color.watched=#EF443B80
qx.privacy.screen_frame.color.default=#DDDDDD80
qx.privacy.screen_frame.width=5
qx.privacy.wallpaper.mode=0
qx.privacy.wallpaper.color=#000000FF
qx.privacy.wallpaper.path=
qx.privacy.name.show=1
qx.privacy.image.show=1
qx.privacy.name=
qx.privacy.trigger=false
qx.privacy.chat.path_cfg=1
qx.privacy.chat.path=

# account, invitations and messages
qx.account.info=
qx.account.auth_methods=
qx.account.oauth_provider=
qx.account.recent_logged_in_user=
qx.account.remember_user=1
qx.account.login_mode=0
qx.general.online_status.remote_client=1000
qx.invite.created_list_encrypted=
qx.invite.received_list_encrypted=
qx.msg.channels_states=
qx.msg.data=

# user interface
qx.ui.comment_session=true
qx.ui.cfg_enabled=true
qx.ui.window_title=Quenlix
qx.ui.to_top_on_chat=false
qx.ui.lang=
qx.ui.lang.auto=true
qx.ui.address_menu_defaults=
# version text for which the welcome panel was last shown
qx.ui.install.new_update=

# sessions: the service's limits (0 is no limit) and the accept window's warning
qx.session.limit_incoming=0
qx.session.limit_outgoing=0
qx.session_warning.show=0

# remote-configuration cache
qx.vxcl.cached_config.v1=

# viewer session: per-client lists (qx.session.*) and their global fallbacks
qx.session.remember_settings=true
qx.session.timeout.monitor_switch=750
qx.session.timeout.monitor_switch.after_mouse=5000
qx.session.timeout.monitor_switch.after_focus=3000
qx.session.kbd_mode=
qx.session.touch_mode=
qx.session.viewmode=
qx.session.follow_remote_focus=0
qx.session.local_file_sort_order=
qx.session.remote_file_sort_order=
qx.session.local_browser_start_path=
qx.session.remote_browser_start_path=
qx.session.vpn_auto_config=
qx.session.vpn_start_ip=
qx.session.vpn_client_ip=
qx.session.vpn_server_ip=
qx.session.vpn_default_netmask=
qx.session.auto_keyboard=
qx.session.show_keyboard=false
qx.session.night_mode=
qx.session.suppress_keys=true
qx.session.lock_remote_account=false
qx.session.sync_clipbrd=true
qx.session.sync_clipbrd_files=true
qx.session.privacy_feature=false
qx.session.show_remote_cursor_option=2
qx.session.follow_remote_cursor=
qx.session.move_size_hlp=
qx.session.quality_adaptive=
qx.session.quality_preset=
qx.session.quality_lossless=
qx.session.encoding_mode=0
qx.session.auto_mouse_capture=false
qx.session.audio.playback=
qx.input.kbd_mode=0
qx.input.touch_mode=2
qx.input.auto_mouse_capture=false
qx.input.auto_touch_to_touch_mode=true
qx.image.viewmode=1
qx.image.follow_remote_focus=0
qx.image.auto_keyboard=true
qx.image.night_mode=false
qx.image.suppress_keys=true
qx.image.show_remote_cursor_option=2
qx.image.follow_remote_cursor=false
qx.image.move_size_hlp=false
qx.image.quality_adaptive=true
qx.image.quality_preset=0
qx.image.quality_lossless=false
qx.image.encoding_mode=0
qx.image.rendermode=2
qx.image.pixel_fmt=0
qx.files.local_file_sort_order=4
qx.files.remote_file_sort_order=4
qx.files.local_browser_start_path=
qx.files.remote_browser_start_path=
qx.files.enable_parent_folder=true
qx.vpn.auto_config=true
qx.vpn.start_ip=2886860800
qx.vpn.client_ip=167772161
qx.vpn.server_ip=167772162
qx.vpn.default_netmask=4294967292
qx.keyboard.show_keyboard=false
qx.audio.playback_mode=1
qx.audio.exclusive=false
qx.audio.playback_device=

# wake-on-LAN
qx.wol.enabled=true
qx.wol.auto_add=1

# audio
qx.audio.playback=true
qx.audio.transmit=true
qx.audio.transmit_mode=2
qx.audio.transmit_source=
qx.audio.transmit_use_monitor=true
# 1 when the capture device of transmit mode 3 is usable
qx.audio.transmit_device_state=0

# discovery engine
qx.discovery.buffer_interval=5000
qx.discovery.default_behavior=1
qx.discovery.hidden=false
qx.discovery.multicast_ip=239.255.102.18
qx.discovery.multicast_port=50001
qx.discovery.port_range=3
qx.discovery.repeat_interval=1000
qx.discovery.repeat_limit=10
qx.discovery.verbose=0
# held for older configurations; the engine reads none of them
qx.discovery.show_tile=1
qx.discovery.encrypted=1
qx.discovery.support_v1=1

# further feature switches
qx.features.favorites=true
qx.features.recent_out=true
qx.features.file_transfer_log=true
qx.features.motd=true
qx.features.telemetry=true
qx.features.trace.connection=true
qx.features.wol=true
qx.features.vexnet_config_layer=true
qx.features.unattended=true
qx.features.sess_playback=true
qx.features.payload_reader=true

# screen capture and rendering
qx.image.insta_fullscreen=false
qx.image.rendertech=0
qx.image.use_xdamage=true
qx.image.use_xdamage_hack=false

# privacy, screenshots and recordings
qx.privacy.bkgnd.show=1
qx.privacy.scrshot.path=
qx.privacy.scrshot.path_cfg=1
qx.recording.auto_start.incoming=0
qx.recording.auto_start.incoming.admin=0
qx.recording.auto_start.outgoing=0
qx.recording.path=
qx.recording.path_cfg=1

# recent sessions and favourites
qx.roster.items=
qx.roster.favorites=

# security, logon tokens and updates
qx.security.acl_trigger=false
qx.security.allow_logon_token=true
qx.security.auto_disconnect.mode=0
qx.security.auto_disconnect.timeout=600
qx.security.interactive_access=1
qx.security.two_factor_auth_flags=1
qx.security.update_channel=main
qx.security.update_check_interval=32400
qx.security.update_activity_interval=600
qx.security.update_activity_recheck_interval=1200
qx.security.update_key=
qx.security.permission_profiles.removed=0
qx.security.permission_profiles.version=0
qx.security.permission_profiles.can_create=1
qx.security.permission_profiles.enable_previous_session=1
qx.security.permission_profiles.invitation=
qx.vexnet.accept_volatile_tokens=
qx.vexnet.accept_volatile_tokens_info=
qx.vexnet.keepalive=false
qx.vexnet.update_state=0
qx.vexnet.last_auto_update=0
qx.vxcl.pubkey=

# relay connection methods and proxy
qx.vexnet.conn_methods=connect:443;connect:80;socks:443;direct:443;direct:80;direct:6568
# asking public DNS servers when the system resolver fails
qx.vexnet.dns_fallback=true
qx.vexnet.proxy.mode=1
qx.vexnet.proxy.type=0
qx.vexnet.proxy.mandatory=false
qx.vexnet.proxy.min_search_interval=60000
qx.vexnet.proxy.addr=
qx.vexnet.proxy.port=0
qx.vexnet.proxy.auth=false
qx.vexnet.proxy.user=
qx.vexnet.proxy.pass=
qx.vexnet.proxy.pass_plain=

# namespace and roster registration: none unless configured
qx.vexnet.register.add_to_namespace=0
qx.vexnet.register.namespace_id=
qx.vexnet.register.add_to_roster=0
qx.vexnet.register.roster_id=
qx.vexnet.register.roster_tags=

# user interface, more
qx.ui.abook_on_startup=false
qx.ui.alias_or_id=false
qx.ui.cfg_enable_interface=true
qx.ui.cfg_enable_security=true
qx.ui.cfg_enable_privacy=true
qx.ui.cfg_enable_video=true
qx.ui.cfg_enable_audio=true
qx.ui.cfg_enable_connection=true
qx.ui.cfg_enable_capture=true
qx.ui.cfg_enable_filetransfer=true
qx.ui.cfg_enable_recording=true
qx.ui.cfg_enable_vpn=true
qx.ui.cfg_enable_wol=true
qx.ui.connect_group.color=#fcc236
qx.ui.id_group.color=#fb4137
qx.ui.show_connect_group=true
qx.ui.show_tile.telemetry=true

# telemetry: no consent until the user gives it
qx.telemetry.consent=0
qx.telemetry.unacked_consents=
qx.telemetry.active_consents=
qx.telemetry.mode=1
qx.telemetry.last_cid=0

# wake-on-LAN, more
qx.wol.mode=1
qx.wol.group_sync=
qx.wol.mac_hash=
)";

// The legacy per-permission flags, in migration order; tcp_tunnel and
// privacy_feature default to off for the unscoped profile.
const char* const legacy_flags[15] = {
    "hear_audio", "control_input", "sync_clipbrd", "clipboard.files", "block_input",
    "restart",    "file_manager",  "lock_account", "sysinfo",         "whiteboard",
    "tcp_tunnel", "vpn",           "user_pointer", "privacy_feature", "record_session",
};

const char* const builtin_profiles[4] = {"_default", "_full_access", "_screen_sharing",
                                         "_unattended_access"};

void line(std::string& out, const char* key, const char* value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

void profile_line(std::string& out, const char* id, const char* tail, const char* word,
                  const char* value) {
    out += "qx.security.permission_profiles.";
    if (id) {
        out += id;
        out += '.';
    }
    out += tail;
    if (word) {
        out += '.';
        out += word;
    }
    out += '=';
    out += value;
    out += '\n';
}

std::string build_default_table() {
    std::string out(fixed_defaults);
    out += "\n# permission profiles: shared defaults and the built-in profiles\n";
    for (const char* word : config_permission_words) {
        profile_line(out, nullptr, "permissions", word, "0");
        profile_line(out, nullptr, "changeable_in_accept_window", word, "1");
        profile_line(out, "_default", "changeable_in_accept_window", word, "1");
    }
    profile_line(out, nullptr, "enabled", nullptr, "1");
    profile_line(out, nullptr, "show_in_accept_window", nullptr, "1");
    profile_line(out, nullptr, "can_switch_profile", nullptr, "1");
    profile_line(out, "_default", "can_switch_profile", nullptr, "1");
    profile_line(out, "_default", "show_in_accept_window", nullptr, "1");
    for (const char* id : builtin_profiles) {
        profile_line(out, id, "pwd", nullptr, "");
        profile_line(out, id, "salt", nullptr, "");
    }
    out += "\n# legacy permission flags (migrated into the profiles at start)\n";
    for (const char* flag : legacy_flags) {
        const bool off = strcmp(flag, "tcp_tunnel") == 0 || strcmp(flag, "privacy_feature") == 0;
        line(out, (std::string("qx.security.") + flag).c_str(), off ? "false" : "true");
        line(out, (std::string("qx.security.uaccess.") + flag).c_str(), "true");
    }
    return out;
}

std::string build_profile_table() {
    std::string out;
    profile_line(out, nullptr, "define._default", nullptr, "_default");
    profile_line(out, "_default", "permissions", "modify_forbidden_windows", "0");
    profile_line(out, "_default", "enabled", nullptr, "1");

    profile_line(out, nullptr, "define._full_access", nullptr, "_full_access");
    for (const char* word : config_permission_words) {
        const bool forbidden = strcmp(word, "modify_forbidden_windows") == 0;
        profile_line(out, "_full_access", "permissions", word, forbidden ? "0" : "1");
    }
    for (const char* word : config_permission_words)
        profile_line(out, "_full_access", "changeable_in_accept_window", word, "1");
    profile_line(out, "_full_access", "show_in_accept_window", nullptr, "1");

    profile_line(out, nullptr, "define._screen_sharing", nullptr, "_screen_sharing");
    for (const char* word : config_permission_words)
        profile_line(out, "_screen_sharing", "permissions", word, "0");
    for (const char* word : config_permission_words)
        profile_line(out, "_screen_sharing", "changeable_in_accept_window", word, "1");
    profile_line(out, "_screen_sharing", "show_in_accept_window", nullptr, "1");

    profile_line(out, nullptr, "define._unattended_access", nullptr, "_unattended_access");
    profile_line(out, "_unattended_access", "permissions", "modify_forbidden_windows", "0");

    return out;
}

}  // namespace

const std::string& config_default_table() {
    static const std::string table = build_default_table();
    return table;
}

const std::string& config_profile_table() {
    static const std::string table = build_profile_table();
    return table;
}

}  // namespace app
