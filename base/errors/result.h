// base/errors/result.h: result_t, the outcome of every network, session and
// inter-process operation: an origin (category) and a code within it.
#pragma once

#include <cstdint>

#include "base/text/string.h"  // to_name and to_text return string_t

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

// Origins of a code. A category above 7 has no meaning; it is named
// "unknown".
enum result_category_t : uint32_t {
    result_category_general = 0,      // the system's own results, named below
    result_category_vexnet = 1,       // relay and server answers, named below
    result_category_win32 = 2,        // named only; never made by this system
    result_category_ssl = 3,          // TLS library error codes
    result_category_http = 4,         // HTTP status codes
    result_category_session_end = 5,  // why a remote session ended, named below
    result_category_errno = 6,        // errno values
    result_category_h_errno = 7,      // resolver errors
};

// Plain data, 8 bytes, copied by value; {0, 0} (result_unknown) is the
// cleared state. Callable from any thread. [[nodiscard]]: a caller acts on
// a result or casts it to void with a comment saying why it may drop it.
class [[nodiscard]] result_t {
public:
    constexpr result_t() = default;
    constexpr result_t(uint32_t category, uint32_t code) : category_(category), code_(code) {}

    static constexpr result_t make(uint32_t code) { return {result_category_general, code}; }
    static constexpr result_t make_vexnet(uint32_t code) { return {result_category_vexnet, code}; }
    static constexpr result_t make_session_end(uint32_t code) {
        return {result_category_session_end, code};
    }
    // For categories 3, 4, 6 and 7, e.g. make_category(result_category_errno, errno).
    static constexpr result_t make_category(uint32_t category, uint32_t code) {
        return {category, code};
    }

    // Back to {0, 0}.
    void clear() { *this = result_t(); }

    constexpr uint32_t category() const { return category_; }
    constexpr uint32_t code() const { return code_; }

    // True exactly for result_success {0, 1} and vexnet_success {1, 1}.
    constexpr bool succeeded() const { return category_ <= 1 && code_ == 1; }

    // The symbolic name written into log lines: "result_success",
    // "vexnet_closed", "ssl_1408f10b", "errno_104", "result_24" for a code
    // without a name, "unknown" for a category above 7.
    base::string_t to_name() const;
    // "category.code" in decimal, e.g. "6.104".
    base::string_t to_text() const;

    // Wire forms, in the byte order of the writer or reader. A read that
    // runs out of bytes fails the reader (see data_reader_t) and leaves the
    // result unchanged; with the reader's throw switch on it throws
    // base::prot::data_stream_exception_t, again leaving it unchanged.
    //
    // Full: category as one byte (its low 8 bits), then the code as u32.
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);
    // Relay answer: one byte, the code for category 1 and 0 for any other
    // category; reads back as {1, byte}. Codes above 255 keep their low byte.
    void write_vexnet(base::prot::data_writer_t& writer) const;
    void read_vexnet(base::prot::data_reader_t& reader);
    // Session end: as the relay answer form for category 5; reads back as
    // {5, byte}.
    void write_session_end(base::prot::data_writer_t& writer) const;
    void read_session_end(base::prot::data_reader_t& reader);
    // Packed: one u64, category in the high 32 bits, code in the low 32.
    void write_packed(base::prot::data_writer_t& writer) const;
    void read_packed(base::prot::data_reader_t& reader);

    friend constexpr bool operator==(const result_t& a, const result_t& b) = default;

private:
    uint32_t category_ = 0;
    uint32_t code_ = 0;
};

static_assert(sizeof(result_t) == 8);

// Category 0.
inline constexpr result_t result_unknown{0, 0};
inline constexpr result_t result_success{0, 1};
inline constexpr result_t result_quit{0, 2};
inline constexpr result_t result_closed{0, 3};
inline constexpr result_t result_timeout{0, 4};
inline constexpr result_t result_aborted{0, 5};
inline constexpr result_t result_invalid_state{0, 6};
inline constexpr result_t result_invalid_argument{0, 7};
inline constexpr result_t result_invalid_address{0, 8};
inline constexpr result_t result_protocol_error{0, 9};
inline constexpr result_t result_not_implemented{0, 10};
inline constexpr result_t result_relay_offline{0, 11};
inline constexpr result_t result_client_offline{0, 12};
inline constexpr result_t result_terminated{0, 13};
inline constexpr result_t result_not_supported{0, 14};
inline constexpr result_t result_proxy_login_required{0, 15};
inline constexpr result_t result_proxy_login_failed{0, 16};
inline constexpr result_t result_proxy_not_found{0, 17};
inline constexpr result_t result_ntlm_not_supported{0, 18};
inline constexpr result_t result_hash_mismatch{0, 19};
inline constexpr result_t result_client_offline_wakeable{0, 20};
inline constexpr result_t result_client_offline_waking{0, 21};
inline constexpr result_t result_wol_no_device{0, 22};
inline constexpr result_t result_wol_not_supported{0, 23};
inline constexpr result_t result_outgoing_limit_reached{0, 26};
inline constexpr result_t result_limit_exceeded{0, 27};
inline constexpr result_t result_invalid_packet{0, 28};
inline constexpr result_t result_no_proxy_found{0, 29};
inline constexpr result_t result_disabled{0, 30};
inline constexpr result_t result_login_required{0, 31};
inline constexpr result_t result_login_failed{0, 32};
inline constexpr result_t result_postpone{0, 33};
inline constexpr result_t result_reconnect{0, 34};

// Category 1.
inline constexpr result_t vexnet_unknown{1, 0};
inline constexpr result_t vexnet_success{1, 1};
inline constexpr result_t vexnet_invalid_ver{1, 2};
inline constexpr result_t vexnet_invalid_cid{1, 3};
inline constexpr result_t vexnet_invalid_cert{1, 4};
inline constexpr result_t vexnet_invalid_alias{1, 5};
inline constexpr result_t vexnet_network_error{1, 6};
inline constexpr result_t vexnet_internal_error{1, 7};
inline constexpr result_t vexnet_conflict{1, 8};
inline constexpr result_t vexnet_decode_error{1, 9};
inline constexpr result_t vexnet_relay_full{1, 10};
inline constexpr result_t vexnet_connect_self{1, 11};
inline constexpr result_t vexnet_invalid_zone{1, 12};
inline constexpr result_t vexnet_time_limit{1, 13};
inline constexpr result_t vexnet_conn_limit{1, 14};
inline constexpr result_t vexnet_client_limit{1, 15};
inline constexpr result_t vexnet_closed{1, 16};
inline constexpr result_t vexnet_invalid_key{1, 17};
inline constexpr result_t vexnet_not_supported{1, 18};
inline constexpr result_t vexnet_closed_api{1, 20};
inline constexpr result_t vexnet_no_woq_found{1, 22};
inline constexpr result_t vexnet_not_found{1, 23};
inline constexpr result_t vexnet_end_of_stream{1, 24};
inline constexpr result_t vexnet_closed_user{1, 25};
inline constexpr result_t vexnet_roster_limit{1, 26};
inline constexpr result_t vexnet_overload{1, 27};
inline constexpr result_t vexnet_keepalive_timeout{1, 28};
inline constexpr result_t vexnet_not_modified{1, 29};
inline constexpr result_t vexnet_no_dns_entry{1, 30};
inline constexpr result_t vexnet_auth_required{1, 31};
inline constexpr result_t vexnet_auth_denied{1, 32};
inline constexpr result_t vexnet_session_cooldown{1, 33};
inline constexpr result_t vexnet_client_offline{1, 34};
inline constexpr result_t vexnet_postponed{1, 35};
inline constexpr result_t vexnet_invalid_email{1, 37};
inline constexpr result_t vexnet_not_verified{1, 38};
inline constexpr result_t vexnet_pw_policy_violation{1, 39};
inline constexpr result_t vexnet_roster_contents_limit{1, 43};

// Category 5: why a remote session ended.
inline constexpr result_t desk_rt_unknown{5, 0};
inline constexpr result_t desk_rt_quit{5, 1};
inline constexpr result_t desk_rt_ipc_error{5, 2};
inline constexpr result_t desk_rt_auth_failed{5, 3};
inline constexpr result_t desk_rt_user_close{5, 4};
inline constexpr result_t desk_rt_invalid_ver{5, 5};
inline constexpr result_t desk_rt_rejected{5, 6};
inline constexpr result_t desk_rt_logon_disabled{5, 7};
inline constexpr result_t desk_rt_no_logon_frontend{5, 8};
inline constexpr result_t desk_rt_switched_sides{5, 9};
inline constexpr result_t desk_rt_console_disconnected{5, 10};
inline constexpr result_t desk_rt_session_ended{5, 11};
inline constexpr result_t desk_rt_retry_limit_reached{5, 12};
inline constexpr result_t desk_rt_restarting{5, 13};
inline constexpr result_t desk_rt_acl_denied{5, 14};
inline constexpr result_t playback_file_not_found{5, 15};
inline constexpr result_t playback_file_damaged{5, 16};
inline constexpr result_t playback_file_invalid{5, 17};
inline constexpr result_t display_server_not_supported{5, 18};
inline constexpr result_t desk_rt_kicked{5, 19};
inline constexpr result_t desk_rt_vpn_not_supported{5, 20};
inline constexpr result_t desk_rt_no_capture_permissions{5, 21};
inline constexpr result_t desk_rt_vpn_already_in_use{5, 22};
inline constexpr result_t desk_rt_two_factor_auth_failed{5, 23};
inline constexpr result_t desk_rt_two_factor_auth_not_supported{5, 24};
inline constexpr result_t desk_rt_protocol_error{5, 25};
inline constexpr result_t desk_rt_internal_error{5, 26};
inline constexpr result_t desk_rt_auto_disconnect{5, 27};
inline constexpr result_t desk_rt_incoming_limit_reached{5, 28};
inline constexpr result_t desk_rt_could_not_remove_wallpaper{5, 29};
inline constexpr result_t desk_rt_file_transfer_not_supported{5, 30};
inline constexpr result_t desk_rt_lockdown{5, 31};
