#include "base/errors/result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace {

using bytes_t = std::vector<uint8_t>;

struct name_case_t {
    result_t result;
    const char* name;
};

TEST(result_t, names_codes_with_or_without_a_row) {
    const name_case_t cases[] = {
        {{9, 1}, "unknown"},
        {{8, 0}, "unknown"},
        {{0xffffffff, 1}, "unknown"},
        {{0, 24}, "result_24"},
        {{0, 25}, "result_25"},
        {{0, 35}, "result_35"},
        {{0, 0xffffffff}, "result_4294967295"},
        {{1, 19}, "vexnet_19"},
        {{1, 21}, "vexnet_21"},
        {{1, 36}, "vexnet_36"},
        {{1, 40}, "vexnet_40"},
        {{1, 44}, "vexnet_44"},
        {{5, 32}, "desk_rt_32"},
        {{5, 40}, "desk_rt_40"},
        {{2, 5}, "win32_5"},
        {{3, 0x1408f10b}, "ssl_1408f10b"},
        {{3, 0xABCDEF}, "ssl_abcdef"},
        {{3, 0}, "ssl_0"},
        {{3, 0xffffffff}, "ssl_ffffffff"},
        {{4, 407}, "http_407"},
        {{6, 104}, "errno_104"},
        {{6, 0xffffffff}, "errno_4294967295"},
        {{7, 2}, "h_errno_2"},
    };
    for (const name_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.to_name(), c.name);
    }
}

// Every named constant against the name its code gets: a missing hole in a
// name table shifts every later name and shows here.
TEST(result_t, every_named_constant_is_named_after_itself) {
#define ROW(r) \
    { r, #r }
    const name_case_t cases[] = {
        ROW(result_unknown),
        ROW(result_success),
        ROW(result_quit),
        ROW(result_closed),
        ROW(result_timeout),
        ROW(result_aborted),
        ROW(result_invalid_state),
        ROW(result_invalid_argument),
        ROW(result_invalid_address),
        ROW(result_protocol_error),
        ROW(result_not_implemented),
        ROW(result_relay_offline),
        ROW(result_client_offline),
        ROW(result_terminated),
        ROW(result_not_supported),
        ROW(result_proxy_login_required),
        ROW(result_proxy_login_failed),
        ROW(result_proxy_not_found),
        ROW(result_ntlm_not_supported),
        ROW(result_hash_mismatch),
        ROW(result_client_offline_wakeable),
        ROW(result_client_offline_waking),
        ROW(result_wol_no_device),
        ROW(result_wol_not_supported),
        ROW(result_outgoing_limit_reached),
        ROW(result_limit_exceeded),
        ROW(result_invalid_packet),
        ROW(result_no_proxy_found),
        ROW(result_disabled),
        ROW(result_login_required),
        ROW(result_login_failed),
        ROW(result_postpone),
        ROW(result_reconnect),

        ROW(vexnet_unknown),
        ROW(vexnet_success),
        ROW(vexnet_invalid_ver),
        ROW(vexnet_invalid_cid),
        ROW(vexnet_invalid_cert),
        ROW(vexnet_invalid_alias),
        ROW(vexnet_network_error),
        ROW(vexnet_internal_error),
        ROW(vexnet_conflict),
        ROW(vexnet_decode_error),
        ROW(vexnet_relay_full),
        ROW(vexnet_connect_self),
        ROW(vexnet_invalid_zone),
        ROW(vexnet_time_limit),
        ROW(vexnet_conn_limit),
        ROW(vexnet_client_limit),
        ROW(vexnet_closed),
        ROW(vexnet_invalid_key),
        ROW(vexnet_not_supported),
        ROW(vexnet_closed_api),
        ROW(vexnet_no_woq_found),
        ROW(vexnet_not_found),
        ROW(vexnet_end_of_stream),
        ROW(vexnet_closed_user),
        ROW(vexnet_roster_limit),
        ROW(vexnet_overload),
        ROW(vexnet_keepalive_timeout),
        ROW(vexnet_not_modified),
        ROW(vexnet_no_dns_entry),
        ROW(vexnet_auth_required),
        ROW(vexnet_auth_denied),
        ROW(vexnet_session_cooldown),
        ROW(vexnet_client_offline),
        ROW(vexnet_postponed),
        ROW(vexnet_invalid_email),
        ROW(vexnet_not_verified),
        ROW(vexnet_pw_policy_violation),
        ROW(vexnet_roster_contents_limit),

        ROW(desk_rt_unknown),
        ROW(desk_rt_quit),
        ROW(desk_rt_ipc_error),
        ROW(desk_rt_auth_failed),
        ROW(desk_rt_user_close),
        ROW(desk_rt_invalid_ver),
        ROW(desk_rt_rejected),
        ROW(desk_rt_logon_disabled),
        ROW(desk_rt_no_logon_frontend),
        ROW(desk_rt_switched_sides),
        ROW(desk_rt_console_disconnected),
        ROW(desk_rt_session_ended),
        ROW(desk_rt_retry_limit_reached),
        ROW(desk_rt_restarting),
        ROW(desk_rt_acl_denied),
        ROW(playback_file_not_found),
        ROW(playback_file_damaged),
        ROW(playback_file_invalid),
        ROW(display_server_not_supported),
        ROW(desk_rt_kicked),
        ROW(desk_rt_vpn_not_supported),
        ROW(desk_rt_no_capture_permissions),
        ROW(desk_rt_vpn_already_in_use),
        ROW(desk_rt_two_factor_auth_failed),
        ROW(desk_rt_two_factor_auth_not_supported),
        ROW(desk_rt_protocol_error),
        ROW(desk_rt_internal_error),
        ROW(desk_rt_auto_disconnect),
        ROW(desk_rt_incoming_limit_reached),
        ROW(desk_rt_could_not_remove_wallpaper),
        ROW(desk_rt_file_transfer_not_supported),
        ROW(desk_rt_lockdown),
    };
#undef ROW
    for (const name_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.to_name(), c.name);
    }
    EXPECT_EQ(result_reconnect.code(), 34u);
    EXPECT_EQ(vexnet_roster_contents_limit.code(), 43u);
    EXPECT_EQ(desk_rt_lockdown.code(), 31u);
}

TEST(result_t, only_success_of_categories_0_and_1_succeeds) {
    struct case_t {
        result_t result;
        bool succeeded;
    };
    const case_t cases[] = {
        {{0, 1}, true},  {{1, 1}, true},  {{5, 1}, false}, {{6, 1}, false},   {{2, 1}, false},
        {{0, 0}, false}, {{1, 0}, false}, {{0, 2}, false}, {{0, 257}, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.result.to_text().c_str());
        EXPECT_EQ(c.result.succeeded(), c.succeeded);
    }
}

TEST(result_t, constructors_and_text_form) {
    EXPECT_EQ(result_t::make(9), result_protocol_error);
    EXPECT_EQ(result_t::make_vexnet(16), vexnet_closed);
    EXPECT_EQ(result_t::make_session_end(4), desk_rt_user_close);
    EXPECT_EQ(result_t::make_category(result_category_errno, 104), result_t(6, 104));
    EXPECT_NE(result_t::make(1), result_t::make_vexnet(1));

    result_t r = result_t::make_category(result_category_http, 404);
    r.clear();
    EXPECT_EQ(r, result_unknown);
    EXPECT_EQ(result_t(), result_unknown);

    EXPECT_EQ(result_t(6, 104).to_text(), "6.104");
    EXPECT_EQ(result_t(0xffffffff, 0xffffffff).to_text(), "4294967295.4294967295");
}

// ---- wire forms ----

enum class form_t { full, vexnet, session_end, packed };

void write_form(const result_t& r, form_t form, base::prot::data_writer_t& w) {
    switch (form) {
    case form_t::full: r.write(w); break;
    case form_t::vexnet: r.write_vexnet(w); break;
    case form_t::session_end: r.write_session_end(w); break;
    case form_t::packed: r.write_packed(w); break;
    }
}

void read_form(result_t& r, form_t form, base::prot::data_reader_t& reader) {
    switch (form) {
    case form_t::full: r.read(reader); break;
    case form_t::vexnet: r.read_vexnet(reader); break;
    case form_t::session_end: r.read_session_end(reader); break;
    case form_t::packed: r.read_packed(reader); break;
    }
}

std::unique_ptr<base::prot::data_reader_t> make_reader(bool big_endian, const bytes_t& bytes) {
    if (big_endian)
        return std::make_unique<base::prot::data_reader_be_t>(bytes.data(), uint32_t(bytes.size()));
    return std::make_unique<base::prot::data_reader_le_t>(bytes.data(), uint32_t(bytes.size()));
}

bytes_t written(const result_t& r, form_t form, bool big_endian) {
    base::prot::byte_buffer_t buffer;
    if (big_endian) {
        base::prot::data_writer_be_t w(buffer);
        write_form(r, form, w);
    } else {
        base::prot::data_writer_le_t w(buffer);
        write_form(r, form, w);
    }
    const uint8_t* p = buffer.read_pointer();
    return bytes_t(p, p + buffer.readable());
}

struct wire_case_t {
    const char* name;
    form_t form;
    result_t result;
    bytes_t big;     // big-endian bytes
    bytes_t little;  // little-endian bytes
    result_t read_back;
};

const wire_case_t wire_cases[] = {
    {"full {1,28}", form_t::full, {1, 28}, {1, 0, 0, 0, 28}, {1, 28, 0, 0, 0}, {1, 28}},
    {"full keeps the category's low byte",
     form_t::full,
     {0x12c, 0x01020304},
     {0x2c, 1, 2, 3, 4},
     {0x2c, 4, 3, 2, 1},
     {0x2c, 0x01020304}},
    {"full {6,104}", form_t::full, {6, 104}, {6, 0, 0, 0, 104}, {6, 104, 0, 0, 0}, {6, 104}},
    {"relay answer of another category is 0", form_t::vexnet, {5, 3}, {0}, {0}, {1, 0}},
    {"relay answer of category 0 reads as vexnet_unknown",
     form_t::vexnet,
     {0, 9},
     {0},
     {0},
     vexnet_unknown},
    {"relay answer", form_t::vexnet, {1, 16}, {16}, {16}, vexnet_closed},
    {"relay answer cuts to the low byte", form_t::vexnet, {1, 0x1ff}, {0xff}, {0xff}, {1, 0xff}},
    {"session end", form_t::session_end, {5, 3}, {3}, {3}, {5, 3}},
    {"session end of another category is 0", form_t::session_end, {1, 3}, {0}, {0}, {5, 0}},
    {"session end cuts to the low byte",
     form_t::session_end,
     {5, 0x120},
     {0x20},
     {0x20},
     {5, 0x20}},
    {"packed",
     form_t::packed,
     {6, 104},
     {0, 0, 0, 6, 0, 0, 0, 104},
     {104, 0, 0, 0, 6, 0, 0, 0},
     {6, 104}},
    {"packed keeps all 32 bits of both",
     form_t::packed,
     {0xfffffffe, 0x80000001},
     {0xff, 0xff, 0xff, 0xfe, 0x80, 0, 0, 1},
     {1, 0, 0, 0x80, 0xfe, 0xff, 0xff, 0xff},
     {0xfffffffe, 0x80000001}},
};

TEST(result_t, wire_forms_write_and_read_back_in_both_byte_orders) {
    for (const wire_case_t& c : wire_cases) {
        for (bool big : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (big ? " big-endian" : " little-endian"));
            const bytes_t& expected = big ? c.big : c.little;
            EXPECT_EQ(written(c.result, c.form, big), expected);

            bytes_t wire = expected;
            wire.push_back(0xee);  // a following field stays unread
            auto reader = make_reader(big, wire);
            result_t r(7, 7);
            read_form(r, c.form, *reader);
            EXPECT_FALSE(reader->failed());
            EXPECT_EQ(r, c.read_back);
            EXPECT_EQ(reader->remaining(), 1u);
        }
    }
}

TEST(result_t, short_input_fails_the_reader_and_leaves_the_result_unchanged) {
    for (const wire_case_t& c : wire_cases) {
        for (bool big : {true, false}) {
            const bytes_t& full = big ? c.big : c.little;
            // Every truncation, from no byte at all to one byte short.
            for (size_t n = 0; n < full.size(); ++n) {
                SCOPED_TRACE(testing::Message()
                             << c.name << (big ? " big-endian " : " little-endian ") << n
                             << " bytes");
                bytes_t wire(full.begin(), full.begin() + long(n));
                const result_t before(7, 7);

                auto reader = make_reader(big, wire);
                result_t r = before;
                read_form(r, c.form, *reader);
                EXPECT_TRUE(reader->failed());
                EXPECT_EQ(r, before);

                auto throwing = make_reader(big, wire);
                throwing->set_throw_on_overflow(true);
                r = before;
                EXPECT_THROW(read_form(r, c.form, *throwing), base::prot::data_stream_exception_t);
                EXPECT_EQ(r, before);
            }
        }
    }
}

}  // namespace
