#include "base/errors/result.h"

#include <iterator>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace {

// Names by code; a null entry is a code without a name.
const char* const general_names[] = {
    "result_unknown",
    "result_success",
    "result_quit",
    "result_closed",
    "result_timeout",
    "result_aborted",
    "result_invalid_state",
    "result_invalid_argument",
    "result_invalid_address",
    "result_protocol_error",
    "result_not_implemented",
    "result_relay_offline",
    "result_client_offline",
    "result_terminated",
    "result_not_supported",
    "result_proxy_login_required",
    "result_proxy_login_failed",
    "result_proxy_not_found",
    "result_ntlm_not_supported",
    "result_hash_mismatch",
    "result_client_offline_wakeable",
    "result_client_offline_waking",
    "result_wol_no_device",
    "result_wol_not_supported",
    nullptr,
    nullptr,
    "result_outgoing_limit_reached",
    "result_limit_exceeded",
    "result_invalid_packet",
    "result_no_proxy_found",
    "result_disabled",
    "result_login_required",
    "result_login_failed",
    "result_postpone",
    "result_reconnect",
};

const char* const vexnet_names[] = {
    "vexnet_unknown",
    "vexnet_success",
    "vexnet_invalid_ver",
    "vexnet_invalid_cid",
    "vexnet_invalid_cert",
    "vexnet_invalid_alias",
    "vexnet_network_error",
    "vexnet_internal_error",
    "vexnet_conflict",
    "vexnet_decode_error",
    "vexnet_relay_full",
    "vexnet_connect_self",
    "vexnet_invalid_zone",
    "vexnet_time_limit",
    "vexnet_conn_limit",
    "vexnet_client_limit",
    "vexnet_closed",
    "vexnet_invalid_key",
    "vexnet_not_supported",
    nullptr,
    "vexnet_closed_api",
    nullptr,
    "vexnet_no_woq_found",
    "vexnet_not_found",
    "vexnet_end_of_stream",
    "vexnet_closed_user",
    "vexnet_roster_limit",
    "vexnet_overload",
    "vexnet_keepalive_timeout",
    "vexnet_not_modified",
    "vexnet_no_dns_entry",
    "vexnet_auth_required",
    "vexnet_auth_denied",
    "vexnet_session_cooldown",
    "vexnet_client_offline",
    "vexnet_postponed",
    nullptr,
    "vexnet_invalid_email",
    "vexnet_not_verified",
    "vexnet_pw_policy_violation",
    nullptr,
    nullptr,
    nullptr,
    "vexnet_roster_contents_limit",
};

const char* const session_end_names[] = {
    "desk_rt_unknown",
    "desk_rt_quit",
    "desk_rt_ipc_error",
    "desk_rt_auth_failed",
    "desk_rt_user_close",
    "desk_rt_invalid_ver",
    "desk_rt_rejected",
    "desk_rt_logon_disabled",
    "desk_rt_no_logon_frontend",
    "desk_rt_switched_sides",
    "desk_rt_console_disconnected",
    "desk_rt_session_ended",
    "desk_rt_retry_limit_reached",
    "desk_rt_restarting",
    "desk_rt_acl_denied",
    "playback_file_not_found",
    "playback_file_damaged",
    "playback_file_invalid",
    "display_server_not_supported",
    "desk_rt_kicked",
    "desk_rt_vpn_not_supported",
    "desk_rt_no_capture_permissions",
    "desk_rt_vpn_already_in_use",
    "desk_rt_two_factor_auth_failed",
    "desk_rt_two_factor_auth_not_supported",
    "desk_rt_protocol_error",
    "desk_rt_internal_error",
    "desk_rt_auto_disconnect",
    "desk_rt_incoming_limit_reached",
    "desk_rt_could_not_remove_wallpaper",
    "desk_rt_file_transfer_not_supported",
    "desk_rt_lockdown",
};

template <size_t N>
base::string_t table_name(const char* const (&table)[N], const char* fallback, uint32_t code) {
    if (code < N && table[code] != nullptr)
        return base::string_t(table[code]);
    return base::string_t::format(fallback, code);
}

// The one-byte forms carry only their own category; others go as 0.
uint8_t own_category_byte(const result_t& result, uint32_t category) {
    return result.category() == category ? uint8_t(result.code()) : 0;
}

}  // namespace

base::string_t result_t::to_name() const {
    switch (category_) {
    case result_category_general: return table_name(general_names, "result_%u", code_);
    case result_category_vexnet: return table_name(vexnet_names, "vexnet_%u", code_);
    case result_category_win32: return base::string_t::format("win32_%u", code_);
    case result_category_ssl: return base::string_t::format("ssl_%x", code_);
    case result_category_http: return base::string_t::format("http_%u", code_);
    case result_category_session_end: return table_name(session_end_names, "desk_rt_%u", code_);
    case result_category_errno: return base::string_t::format("errno_%u", code_);
    case result_category_h_errno: return base::string_t::format("h_errno_%u", code_);
    default: return base::string_t("unknown");
    }
}

base::string_t result_t::to_text() const {
    return base::string_t::format("%u.%u", category_, code_);
}

void result_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u8(uint8_t(category_));
    writer.write_u32(code_);
}

void result_t::read(base::prot::data_reader_t& reader) {
    uint8_t category = 0;
    uint32_t code = 0;
    reader.read_u8(category);
    reader.read_u32(code);
    if (!reader.failed())
        *this = result_t(category, code);
}

void result_t::write_vexnet(base::prot::data_writer_t& writer) const {
    writer.write_u8(own_category_byte(*this, result_category_vexnet));
}

void result_t::read_vexnet(base::prot::data_reader_t& reader) {
    uint8_t code = 0;
    reader.read_u8(code);
    if (!reader.failed())
        *this = make_vexnet(code);
}

void result_t::write_session_end(base::prot::data_writer_t& writer) const {
    writer.write_u8(own_category_byte(*this, result_category_session_end));
}

void result_t::read_session_end(base::prot::data_reader_t& reader) {
    uint8_t code = 0;
    reader.read_u8(code);
    if (!reader.failed())
        *this = make_session_end(code);
}

void result_t::write_packed(base::prot::data_writer_t& writer) const {
    writer.write_u64(uint64_t(category_) << 32 | code_);
}

void result_t::read_packed(base::prot::data_reader_t& reader) {
    uint64_t packed = 0;
    reader.read_u64(packed);
    if (!reader.failed())
        *this = result_t(uint32_t(packed >> 32), uint32_t(packed));
}
