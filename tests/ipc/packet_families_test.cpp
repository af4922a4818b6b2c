// Golden bytes and rules of the account, service, message and session
// packets of the mailbox channels.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "ipc/account_packets.h"
#include "ipc/ipc_space.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "tests/ipc/ipc_samples.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/trace_capture.h"

namespace ipc {
namespace {

using ::test::body_of;
using ::test::bytes_t;
using ::test::read_body;
using ::test::wire_of;

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes_t zeros(size_t n) { return bytes_t(n, 0); }
bytes_t u32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
bytes_t text(const std::string& s) {
    bytes_t out = u32(uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}
// The default identity on the wire: flag 0, number 0, "-", "-", no picture.
const bytes_t default_identity = cat({zeros(5), text("-"), text("-"), {0}});

prot::packet_ref_t decode_at(ipc_receiver_t r, const bytes_t& wire) {
    base::prot::message_dispatcher_t d;
    install_decoders(r, d);
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    return d.dispatch(reader);
}

template <typename P>
base::ref_ptr_t<P> decoded(ipc_receiver_t r, const bytes_t& wire) {
    prot::packet_ref_t p = decode_at(r, wire);
    return base::ref_ptr_t<P>(p ? dynamic_cast<P*>(p.get()) : nullptr);
}

struct golden_t {
    const char* label;
    prot::packet_ref_t packet;
    bytes_t wire;
};

TEST(packet_families, golden_bytes) {
    using test::make;
    const golden_t cases[] = {
        {"shortest account request",
         new ipc_account_request_pkt_t(),
         {0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"account request kind 1 writes value64", make<ipc_account_request_pkt_t>([](auto& p) {
             p.kind = rt_account_info;
             p.value64 = 0x0102030405060708ull;
         }),
         cat({{0x64, 0, 1}, zeros(8), text(""), {1, 2, 3, 4, 5, 6, 7, 8}})},
        {"register with options low byte 0x40: no extra texts",
         make<ipc_account_request_pkt_t>([](auto& p) {
             p.kind = rt_register;
             p.options = 0x40;
             p.extra_1 = "x";
         }),
         cat({{0x64, 0, 5},
              zeros(8),
              zeros(16),
              {0},
              {0, 0, 0, 0, 0, 0, 0, 0x40},
              zeros(4),
              zeros(4),
              zeros(4)})},
        {"register with options low byte 0x04: all four extra texts",
         make<ipc_account_request_pkt_t>([](auto& p) {
             p.kind = rt_register;
             p.options = 0x04;
             p.extra_4 = "x";
         }),
         cat({{0x64, 0, 5},
              zeros(8),
              zeros(16),
              {0},
              {0, 0, 0, 0, 0, 0, 0, 4},
              zeros(4),
              zeros(12),
              text("x"),
              zeros(4),
              zeros(4)})},
        {"answer without request, result {1, 1}", make<ipc_account_answer_pkt_t>([](auto& p) {
             p.result = result_t(1, 1);
             p.state = 9;
         }),
         cat({{0x65, 0, 0},
              {0, 0, 0, 1, 0, 0, 0, 1},
              zeros(4 + 8 + 28 + 4),
              {0, 9},
              zeros(4),
              zeros(4),
              {0},
              zeros(8)})},
        {"0x32 with a failed result",
         make<ipc_pkt_32_t>([](auto& p) {
             p.result = result_t(6, 2);
             p.entries.resize(1);
         }),
         {0x32, 0, 0, 0, 0, 0, 6, 0, 0, 0, 2}},
        {"0x32 succeeded without entries",
         make<ipc_pkt_32_t>([](auto& p) { p.result = result_t(0, 1); }),
         {0x32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"0x29 with major 0 drops the stored version bit", make<ipc_caps_pkt_t>([](auto& p) {
             p.caps = 5;
             p.os_kind = 2;
             p.minor = 3;
             p.tail_flags = 1;
         }),
         cat({{0x29}, {0, 0, 0, 0, 0, 0, 0, 5}, {0, 2}, zeros(4)})},
        {"0x76", new ipc_delete_config_cache_pkt_t(), {0x76}},
        {"0x75", new ipc_pkt_75_t(), {0x75}},
        {"0x53", new ipc_wake_pkt_t(), {0x53}},
        {"0x2e both texts empty", new svc_text_pair_pkt_t(), {0x2e, 0, 0, 0, 0}},
        {"0x2e held bit 0 with an empty text",
         make<svc_text_pair_pkt_t>([](auto& p) { p.flags = 1; }),
         {0x2e, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"0x2e second text sets bit 1", make<svc_text_pair_pkt_t>([](auto& p) { p.second = "s"; }),
         cat({{0x2e}, u32(2), text("s")})},
        {"0x6b second 2", new svc_pair_flag_pkt_t(1, 2, true), cat({{0x6b}, u32(1), u32(2)})},
        {"0x6b second 1", new svc_pair_flag_pkt_t(1, 1, true), cat({{0x6b}, u32(1), u32(1), {1}})},
        {"0x6e kind 5 ends after second", new svc_session_notice_pkt_t(5, 1, 2),
         cat({{0x6e, 5}, u32(1), u32(2)})},
        {"in-app message with a failure result", make<ipc_inapp_message_pkt_t>([](auto& p) {
             p.result = result_t(6, 2);
             p.message.m1 = 1;
             p.message.m2 = 2;
             p.message.m3 = "unsent";
         }),
         cat({{0x36, 6}, u32(2), u32(1), u32(2)})},
        {"Wake-on-LAN reply from a category-0 result",
         make<ipc_wol_reply_pkt_t>([](auto& p) {
             p.kind = 3;
             p.result = result_t(0, 1);
         }),
         {0x4c, 3, 0, 0, 0, 0, 0, 0}},
        {"Wake-on-LAN request with two MAC addresses", make<ipc_wol_request_pkt_t>([](auto& p) {
             p.kind = 4;
             p.macs = {vexnet::mac_address_t::from_octets(1, 2, 3, 4, 5, 6),
                       vexnet::mac_address_t::from_octets(7, 8, 9, 10, 11, 12)};
         }),
         cat({{0x4b, 4},
              u32(2),
              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
              zeros(4),
              zeros(4),
              {0}})},
        {"kind-3 session request carries an invalid address", new ipc_session_request_pkt_t(3, "t"),
         cat({{0x00},
              {0},
              zeros(4),
              zeros(4),
              {0},
              {0, 0, 0, 0, 0},
              default_identity,
              u32(3),
              zeros(8),
              text("t"),
              zeros(4)})},
        {"session info with major 0: head only, no version",
         make<ipc_session_info_pkt_t>([](auto& p) {
             p.caps.caps = 1;
             p.caps.minor = 4;
             p.caps.patch = 5;
         }),
         cat({{0x01},
              zeros(4),
              {0, 0, 0, 0, 0, 0, 0, 1},
              {0, 0},
              zeros(4),
              default_identity,
              zeros(8),
              zeros(4)})},
        {"features: attribute bit 4 adds the option word",
         make<ipc_session_features_pkt_t>([](auto& p) {
             p.attributes.set(0x10);
             p.option_word.set(0x0102030405060708ull);
         }),
         cat({{0x0c},
              default_identity,
              zeros(10),
              u32(0x10),
              {1, 2, 3, 4, 5, 6, 7, 8},
              u32(2),
              zeros(4)})},
        {"features: no bit 4, the held option word stays home",
         make<ipc_session_features_pkt_t>([](auto& p) {
             p.attributes.set(0x01);
             p.option_word.set(7);
             p.caps.major = 1;
         }),
         cat({{0x0c}, default_identity, zeros(10), u32(1), u32(3), {0, 1, 0, 0, 0, 0}, zeros(4)})},
        {"0x17 command 12 from the plain constructor", new ipc_pkt_17_t(12),
         cat({{0x17}, u32(12), zeros(8), zeros(4)})},
        {"0x17 command 12: value before flags", make<ipc_pkt_17_t>([](auto& p) {
             p.command = 12;
             p.value = 9;
             p.flags = 1;
         }),
         cat({{0x17}, u32(12), {0, 0, 0, 0, 0, 0, 0, 9}, u32(1)})},
        {"0x17 command 15: third text after flags", make<ipc_pkt_17_t>([](auto& p) {
             p.command = 15;
             p.flags = 1;
             p.text_c = "c";
             p.text_a = "unsent";
         }),
         cat({{0x17}, u32(15), u32(1), text("c")})},
        {"0x17 command 6: the two texts first", new ipc_pkt_17_t(6, "a", "b"),
         cat({{0x17}, u32(6), text("a"), text("b"), zeros(4)})},
        {"0x17 command 3: flags only", make<ipc_pkt_17_t>([](auto& p) {
             p.command = 3;
             p.flags = 2;
             p.value = 5;
         }),
         cat({{0x17}, u32(3), u32(2)})},
        {"empty 0x2c", make<ipc_permissions_pkt_t>([](auto& p) { p.profile = "p"; }),
         cat({{0x2c, 0}, zeros(4), text("p")})},
        {"0x1e code 4 with empty texts", new ipc_pkt_1e_t("", ""), cat({{0x1e}, u32(4), zeros(8)})},
        {"0x1e code 1", make<ipc_pkt_1e_t>([](auto& p) {
             p.code = 1;
             p.text_a = "unsent";
         }),
         cat({{0x1e}, u32(1)})},
        {"0x43 kind 3",
         make<ipc_vpn_request_pkt_t>(
             [](auto& p) {
                 p.kind = 3;
                 p.address_a = vexnet::ip_address_t::v4(1, 2, 3, 4);
             }),
         {0x43, 3}},
        {"0x43 kind 0",
         make<ipc_vpn_request_pkt_t>(
             [](auto& p) {
                 p.kind = 0;
                 p.address_a = vexnet::ip_address_t::v4(10, 1, 2, 3);
                 p.address_b = vexnet::ip_address_t::v4(9, 9, 9, 9);
             }),
         {0x43, 0, 0, 10, 1, 2, 3, 0, 0, 0, 0, 0}},
        {"0x44 kind 5",
         make<ipc_vpn_state_pkt_t>(
             [](auto& p) {
                 p.kind = 5;
                 p.state = 1;
             }),
         {0x44, 5}},
        {"0x44 kind 0",
         make<ipc_vpn_state_pkt_t>(
             [](auto& p) {
                 p.kind = 0;
                 p.state = 1;
                 p.detail = 2;
                 p.flag = true;
             }),
         {0x44, 0, 1, 2, 1}},
        {"0x0d setting kind 3", make<ipc_session_setting_pkt_t>([](auto& p) {
             p.setting_kind = 3;
             p.block = test::buf("ab");
             p.text = "unsent";
         }),
         cat({{0x0d, 0}, zeros(4), u32(3), u32(2), {'a', 'b'}, {0}})},
        {"0x0d setting kind 7", make<ipc_session_setting_pkt_t>([](auto& p) {
             p.setting_kind = 7;
             p.text = "unsent";
         }),
         cat({{0x0d, 0}, zeros(4), u32(7), {0}})},
        {"0x0d setting kind 2: the profile as text", make<ipc_session_setting_pkt_t>([](auto& p) {
             p.setting_kind = 2;
             p.text = "pr";
         }),
         cat({{0x0d, 0}, zeros(4), u32(2), text("pr"), {0}})},
        {"0x15 without extra",
         new ipc_auth_pkt_t(1, base::shared_buffer_t(), base::shared_buffer_t()),
         cat({{0x15}, u32(1), zeros(4), {0}})},
    };
    test::use_blob_elements();
    for (const golden_t& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wire_of(*c.packet), c.wire);
    }
}

// 0x38 keeps its key in 16 bits; every cut body fails, so a short
// request never reaches the relay with a key of zeros.
TEST(packet_families, listener_change_key_is_16_bits_and_cut_bodies_fail) {
    const bytes_t wire = wire_of(ipc_pkt_38_t(0x10203, ipc_pkt_38_t::flag_stop));
    EXPECT_EQ(wire, cat({{0x38, 0x02, 0x03}, zeros(7), {1}}));
    base::ref_ptr_t<ipc_pkt_38_t> back =
        decoded<ipc_pkt_38_t>(ipc_receiver_t::service_general, wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, 0x203u);
    EXPECT_EQ(back->flags, ipc_pkt_38_t::flag_stop);
    for (size_t n = 1; n < wire.size(); ++n)
        EXPECT_FALSE(
            decode_at(ipc_receiver_t::service_general, bytes_t(wire.begin(), wire.begin() + n)))
            << n;
}

TEST(packet_families, account_request_decoding_rules) {
    // Kind 1: value64 stays unread at the end of the body.
    ipc_account_request_pkt_t one;
    one.kind = rt_account_info;
    one.value64 = 42;
    ipc_account_request_pkt_t back;
    uint32_t left = 0;
    ASSERT_TRUE(read_body(body_of(one), back, &left));
    EXPECT_EQ(back.value64, 0u);
    EXPECT_EQ(left, 8u);

    // A copy carries every member, value64 included.
    ipc_account_request_pkt_t copy(one);
    EXPECT_EQ(copy.value64, 42u);
    EXPECT_EQ(copy.kind, rt_account_info);

    // Kind 5 with an extra bit reads the four texts back.
    ipc_account_request_pkt_t reg;
    reg.kind = rt_register;
    reg.options = 0x20;
    reg.extra_3 = "three";
    reg.properties.entries.insert("k", "v");
    ipc_account_request_pkt_t reg_back;
    ASSERT_TRUE(read_body(body_of(reg), reg_back, &left));
    EXPECT_EQ(reg_back.extra_3, "three");
    EXPECT_EQ(reg_back.properties.entries.find("k")->value, "v");
    EXPECT_EQ(left, 0u);

    // A kind outside the table ends after data.
    const bytes_t odd = cat({{0, 13}, zeros(8), {1, 2, 3}});
    ipc_account_request_pkt_t odd_back;
    ASSERT_TRUE(read_body(odd, odd_back, &left));
    EXPECT_EQ(left, 3u);

    // Fuzz find: inside an answer a kind-1 request's value64 is read, so
    // the answer's later fields keep their places.
    ipc_account_answer_pkt_t with_info(rt_account_info);
    with_info.request = new ipc_account_request_pkt_t(one);
    with_info.state = 7;
    with_info.byte_list = {1, 2};
    auto info_back =
        decoded<ipc_account_answer_pkt_t>(ipc_receiver_t::account_info_cache, wire_of(with_info));
    ASSERT_TRUE(info_back);
    ASSERT_TRUE(info_back->request);
    EXPECT_EQ(info_back->request->value64, 42u);
    EXPECT_EQ(info_back->state, 7);
    EXPECT_EQ(info_back->byte_list, (std::vector<uint8_t>{1, 2}));

    // The answer's request is absent unless the presence byte says 1.
    auto answer = decoded<ipc_account_answer_pkt_t>(ipc_receiver_t::account_info_cache,
                                                    wire_of(ipc_account_answer_pkt_t(4)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, 4);
    EXPECT_FALSE(answer->request);
}

TEST(packet_families, account_request_kind_names) {
    const char* const names[] = {"rt_invalid",
                                 "rt_account_info",
                                 "rt_request_login",
                                 "rt_login",
                                 "rt_logout",
                                 "rt_register",
                                 "rt_user_action_req",
                                 "rt_abort",
                                 "rt_reset_password",
                                 "rt_request_otp_setup",
                                 "rt_provide_otp_setup",
                                 "rt_request_otp_remove",
                                 "rt_refresh_token"};
    for (uint8_t k = 0; k < 13; ++k)
        EXPECT_STREQ(account_request_kind_name(k), names[k]);
    EXPECT_EQ(account_request_kind_name(13), nullptr);
    EXPECT_EQ(account_request_kind_name(255), nullptr);
}

TEST(packet_families, capability_tails_of_older_senders) {
    // 0x29 ending after os_kind.
    auto caps = decoded<ipc_caps_pkt_t>(ipc_receiver_t::frontend_session,
                                        cat({{0x29}, zeros(7), {5}, {0, 3}}));
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->caps, 5u);
    EXPECT_EQ(caps->os_kind, 3);
    EXPECT_EQ(caps->tail_flags, 0u);
    EXPECT_EQ(caps->major + caps->minor + caps->patch, 0);
    EXPECT_EQ(caps->properties.entries.count(), 0u);

    // 0x01 stopping after value2, and after the option word.
    for (const bytes_t& wire :
         {cat({{0x01}, u32(2), zeros(10), u32(0), default_identity, zeros(8)}),
          cat({{0x01}, u32(2), zeros(10), u32(0x10), default_identity, zeros(8), zeros(8)})}) {
        auto info = decoded<ipc_session_info_pkt_t>(ipc_receiver_t::frontend_session, wire);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->code, 2u);
        EXPECT_EQ(info->tail_flags, 0u);
        EXPECT_EQ(info->caps.major, 0);
    }

    // The sender's minor and patch do not travel without a major.
    ipc_session_info_pkt_t sent;
    sent.caps.minor = 4;
    sent.caps.patch = 5;
    auto info = decoded<ipc_session_info_pkt_t>(ipc_receiver_t::frontend_session, wire_of(sent));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->caps.minor, 0);
    EXPECT_EQ(info->caps.patch, 0);

    // An attribute field of 0x000001ff keeps the byte ff, and so reads the
    // option word that bit 4 announces.
    auto features = decoded<ipc_session_features_pkt_t>(
        ipc_receiver_t::frontend_session,
        cat({{0x0c}, default_identity, zeros(10), u32(0x1ff), zeros(7), {9}}));
    ASSERT_TRUE(features);
    EXPECT_EQ(features->attributes.get(), 0xff);
    EXPECT_EQ(features->option_word.get(), 9u);

    // Session 0x20: bit 1 always, the properties with it.
    session_peer_features_pkt_t peer(test::caps(3), test::props());
    session_peer_features_pkt_t peer_back;
    uint32_t left = 1;
    ASSERT_TRUE(read_body(body_of(peer), peer_back, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(peer_back.tail_flags, 3u);
    EXPECT_EQ(peer_back.caps, test::caps(3));
    EXPECT_EQ(peer_back.properties.entries.count(), 2u);
    session_peer_features_pkt_t bare;
    EXPECT_EQ(body_of(bare), cat({zeros(10), u32(2), zeros(4)}));
}

TEST(packet_families, file_channel_notice_is_newer) {
    struct case_t {
        uint32_t last, sequence;
        bool newer;
    };
    const case_t cases[] = {
        {0xfffffffe, 2, true}, {7, 7, false}, {5, 3, false}, {3, 5, true}, {0, 0x80000001, true},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(is_newer_file_channel_notice(c.last, c.sequence), c.newer)
            << c.last << " then " << c.sequence;
}

TEST(packet_families, id_list_keeps_host_order) {
    svc_id_list_pkt_t p(1, 2, {1, 2, 0x0102030405060708ull});
    const bytes_t body = body_of(p);
    ASSERT_EQ(body.size(), 33u);
    uint64_t third = 0;
    std::memcpy(&third, body.data() + 9 + 16, 8);
    EXPECT_EQ(third, 0x0102030405060708ull);
    EXPECT_THROW(p.set_ids(p.ids), base::invalid_argument_exception_t);
    p.set_ids({4});
    EXPECT_EQ(p.ids, std::vector<uint64_t>{4});
}

TEST(packet_families, session_notice_defaults) {
    svc_session_notice_pkt_t p;
    EXPECT_EQ(p.kind, 0);
    EXPECT_EQ(p.first, 4294967295u);
    EXPECT_EQ(p.value, 4294967295u);
}

TEST(packet_families, inapp_message_content_by_flag) {
    ipc_inapp_message_pkt_t text_msg(result_t(0, 1), ipc_inapp_message_pkt_t::flag_text_content, 1,
                                     inapp_message_t());
    text_msg.message.m20 = "hi";
    ipc_inapp_message_pkt_t block_msg(result_t(0, 1), 0, 1, inapp_message_t());
    block_msg.message.m21 = test::buf("hi");
    // Same bytes either way ("hi" with a 32-bit length), so check the
    // decoder puts them where the flag says.
    auto t =
        decoded<ipc_inapp_message_pkt_t>(ipc_receiver_t::inapp_message_store, wire_of(text_msg));
    auto b =
        decoded<ipc_inapp_message_pkt_t>(ipc_receiver_t::inapp_message_store, wire_of(block_msg));
    ASSERT_TRUE(t && b);
    EXPECT_EQ(t->message.m20, "hi");
    EXPECT_EQ(t->message.m21.size(), 0u);
    EXPECT_EQ(b->message.m20, "");
    EXPECT_EQ(b->message.m21.size(), 2u);

    // A kind outside 0-2 goes on with m11.
    ipc_inapp_message_pkt_t odd(result_t(0, 1), 0, 7, inapp_message_t());
    odd.message.m11 = "eleven";
    auto o = decoded<ipc_inapp_message_pkt_t>(ipc_receiver_t::inapp_message_store, wire_of(odd));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->message.m11, "eleven");
}

TEST(packet_families, message_values_table) {
    base::string_map_t t = parse_message_values("a=1,,b=2=3,=c,d,a=9");
    EXPECT_EQ(t.count(), 2u);
    EXPECT_EQ(t.find("a")->value, "1");
    EXPECT_EQ(t.find("b")->value, "2=3");
    EXPECT_EQ(parse_message_values("").count(), 0u);
    base::string_map_t e = parse_message_values(" k =");
    ASSERT_TRUE(e.find(" k "));
    EXPECT_EQ(e.find(" k ")->value, "");
}

TEST(packet_families, wol_reply_result_reads_back_as_category_1) {
    ipc_wol_reply_pkt_t p(3);
    p.result = result_t(0, 1);
    auto back = decoded<ipc_wol_reply_pkt_t>(ipc_receiver_t::wol_client, wire_of(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->result.category(), 1u);
    EXPECT_EQ(back->result.code(), 0u);
}

TEST(packet_families, permissions_merge_by_id) {
    // id 5 twice: one entry at the first place with the second state.
    const bytes_t wire = cat({{0x2c, 1},
                              u32(3),
                              {0, 0, 0, 0, 0, 0, 0, 5},
                              u32(1),
                              {0, 0, 0, 0, 0, 0, 0, 6},
                              u32(2),
                              {0, 0, 0, 0, 0, 0, 0, 5},
                              u32(3),
                              text("p")});
    auto p = decoded<ipc_permissions_pkt_t>(ipc_receiver_t::backend_session, wire);
    ASSERT_TRUE(p);
    const std::vector<ipc_permissions_pkt_t::entry_t> expected = {{5, 3}, {6, 2}};
    EXPECT_EQ(p->entries, expected);
    EXPECT_EQ(p->profile, "p");
}

// Fuzz find: a text ending in NUL bytes loses one on each reading, so a
// re-encoded packet may be shorter than the bytes it came from, never
// longer, and still decodes.
TEST(packet_families, text_with_trailing_nuls_reencodes_shorter) {
    const bytes_t wire = {0x04, 0x41, 0, 0, 0, 7, 0x1e, 0x3a, 0x02, 0, 0, 0, 0};
    auto p = decoded<ipc_recording_outgoing_pkt_t>(ipc_receiver_t::service_session_record, wire);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->auto_start);
    const bytes_t again = wire_of(*p);
    EXPECT_EQ(again.size(), wire.size() - 1);
    EXPECT_TRUE(
        decoded<ipc_recording_outgoing_pkt_t>(ipc_receiver_t::service_session_record, again));
}

TEST(packet_families, vpn_kinds_read_only_their_fields) {
    auto req = decoded<ipc_vpn_request_pkt_t>(ipc_receiver_t::backend_session, {0x43, 3});
    ASSERT_TRUE(req);
    EXPECT_EQ(req->kind, 3);
    auto state = decoded<ipc_vpn_state_pkt_t>(ipc_receiver_t::backend_session,
                                              cat({{0x44, 1}, zeros(7), {1}, zeros(7), {2}}));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->count_a, 1u);
    EXPECT_EQ(state->count_b, 2u);
    EXPECT_EQ(state->state, 0);
}

}  // namespace
}  // namespace ipc
