// tests/ipc/ipc_samples.h: one packet of every IPC class with a value in
// every field that differs from its default and from its neighbours, the
// receiver that decodes it, and a stand-in element for the tunnel packet.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "abook/roster_ipc_packets.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "ipc/account_packets.h"
#include "ipc/client_stats_packet.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_space.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/session_records.h"
#include "tests/support/blob_element.h"

namespace ipc::test {

using ::test::blob_element_t;

// Registers the stand-in for both tunnel element kinds.
inline void use_blob_elements() {
    auto make = []() -> prot::element_ref_t { return std::make_shared<blob_element_t>(); };
    prot::set_element_factory(prot::element_kind_t::tunnel_rules, make);
    prot::set_element_factory(prot::element_kind_t::tunnel_scripts, make);
}

struct sample_t {
    const char* label;
    ipc_receiver_t receiver;
    prot::packet_ref_t packet;
};

inline base::shared_buffer_t buf(const char* text) {
    return base::shared_buffer_t::from_bytes(text, uint32_t(strlen(text)));
}

inline ipc_user_identity_t identity(uint32_t number) {
    ipc_user_identity_t id;
    id.flag = true;
    id.number = number;
    id.name = "ann";
    id.second_name = "ann b";
    id.picture = buf("\x89PNG");
    return id;
}

inline prot::client_caps_t caps(uint16_t major) {
    prot::client_caps_t c;
    c.caps = 0x0102030405060708ull;
    c.os_kind = 0x0a0b;
    c.major = major;
    c.minor = 7;
    c.patch = 9;
    return c;
}

inline ipc_properties_t props() {
    ipc_properties_t p;
    p.entries.insert("client.language", "de");
    p.entries.insert("k", "v");
    return p;
}

template <typename P, typename F>
prot::packet_ref_t make(F fill) {
    base::ref_ptr_t<P> p(new P());
    fill(*p);
    return prot::packet_ref_t(p.get());
}

inline std::vector<sample_t> ipc_samples() {
    using r = ipc_receiver_t;
    std::vector<sample_t> s;
    s.push_back({"0x64 kind 3", r::service_general, make<ipc_account_request_pkt_t>([](auto& p) {
                     p.kind = rt_login;
                     p.number = 77;
                     p.data = buf("acct");
                     p.text_a = "user";
                     p.text_b = "secret-password";
                     p.text_e = "e";
                     p.text_f = "f";
                     p.text_g = "g";
                 })});
    s.push_back({"0x64 kind 5", r::service_general, make<ipc_account_request_pkt_t>([](auto& p) {
                     p.kind = rt_register;
                     p.text_a = "a";
                     p.text_b = "b";
                     p.text_c = "c";
                     p.text_d = "d";
                     p.flag = true;
                     p.options = 0x14;
                     p.text_j = "j";
                     p.extra_1 = "x1";
                     p.extra_2 = "x2";
                     p.extra_3 = "x3";
                     p.extra_4 = "x4";
                     p.value = 5;
                     p.properties = props();
                 })});
    s.push_back({"0x64 kind 10", r::service_general, make<ipc_account_request_pkt_t>([](auto& p) {
                     p.kind = rt_provide_otp_setup;
                     p.block = buf("otp");
                     p.text_h = "h";
                     p.text_i = "i";
                 })});
    s.push_back({"0x65", r::account_info_cache, make<ipc_account_answer_pkt_t>([](auto& p) {
                     p.kind = rt_user_action_req;
                     p.number = 3;
                     p.result = result_t(1, 1);
                     p.value64 = 0x1122334455667788ull;
                     p.state = 4;
                     p.text_1 = "1";
                     p.text_2 = "2";
                     p.text_3 = "3";
                     p.text_4 = "4";
                     p.text_5 = "5";
                     p.text_6 = "6";
                     p.text_7 = "7";
                     p.data = buf("data");
                     p.value32 = 32;
                     p.byte_value = 8;
                     account_record_t a, b, c;
                     a.kind = 1;
                     a.text_1 = "t1";
                     a.text_2 = "t2";
                     b.kind = 2;
                     b.text = "t";
                     c.kind = 3;
                     c.block_1 = buf("b1");
                     c.block_2 = buf("b2");
                     p.records = {a, b, c};
                     p.request = new ipc_account_request_pkt_t();
                     p.request->kind = rt_request_login;
                     p.request->text_e = "inner";
                     p.text_list = {"x", "yy"};
                     p.byte_list = {1, 2, 3};
                 })});
    s.push_back({"0x31", r::service_general, make<ipc_pkt_31_t>([](auto& p) {
                     p.kind = 1;
                     p.number = 2;
                     p.flag_byte = 3;
                     p.account_block = buf("acct");
                 })});
    s.push_back({"0x32", r::roster_requester, make<ipc_pkt_32_t>([](auto& p) {
                     p.kind = 1;
                     p.number = 2;
                     p.result = result_t(0, 1);
                     ipc_pkt_32_entry_t e;
                     e.id = 10;
                     e.value_a = 11;
                     e.name = "n";
                     e.value_b = 12;
                     e.text = "t";
                     e.time_a = 13;
                     e.time_b = 14;
                     p.entries = {e, e};
                     p.entries[1].id = 20;
                 })});
    s.push_back({"0x07", r::service_general, new ipc_pkt_07_t(0x01020304)});
    s.push_back({"0x07 to a tray", r::tray, new ipc_pkt_07_t(13)});
    s.push_back({"0x38", r::service_general, new ipc_pkt_38_t(0x0102, 0x0304050607080901ull)});
    s.push_back({"0x33", r::service_general, make<ipc_pkt_33_t>([](auto& p) {
                     p.kind = 1;
                     p.number = 2;
                     p.id = 0x0102030405060708ull;
                 })});
    s.push_back({"0x34", r::roster_requester, make<ipc_pkt_34_t>([](auto& p) {
                     p.kind = 1;
                     p.number = 2;
                     p.result = result_t(6, 104);
                 })});
    s.push_back({"0x1f kind 17", r::service_general, make<abook::roster_ipc_request_t>([](auto& p) {
                     p.kind = abook::req_tag_multiple_roster_items;
                     p.token = buf("tok");
                     p.roster.roster_id = 9;
                     p.item_ids.append(3);
                     p.item_ids.append(4);
                     p.tag_names.append("t");
                 })});
    s.push_back({"0x20 kind 1", r::roster_requester, make<abook::roster_ipc_result_t>([](auto& p) {
                     p.kind = abook::req_get_rosters;
                     p.result = vexnet_success;
                     p.value = 7;
                     p.rosters.append(abook::abook_roster_t("home")).attributes = 3;
                 })});
    s.push_back({"0x23", r::service_general, make<ipc_pkt_23_t>([](auto& p) {
                     p.kind = 2;
                     p.account_block = buf("acct");
                     p.number = 5;
                     p.id = 6;
                     p.text = "t";
                 })});
    s.push_back({"0x29", r::frontend_session, make<ipc_caps_pkt_t>([](auto& p) {
                     p.caps = 1;
                     p.os_kind = 2;
                     p.major = 3;
                     p.minor = 4;
                     p.patch = 5;
                     p.tail_flags = 2;
                     p.properties = props();
                 })});
    s.push_back({"0x50", r::tray, new tray_pkt_50_t(1, 7, 0xfffffffe)});
    s.push_back({"0x24 tray", r::tray, new tray_pkt_24_t(0x01020304)});
    s.push_back({"0x13", r::service_general, make<ipc_client_stats_pkt_t>([](auto& p) {
                     p.stats.filled = 1;
                     p.stats.host_name = "box";
                     p.stats.user_name = "ann";
                     p.stats.os_desc = "os";
                     p.stats.os_bits = 64;
                     p.stats.installed = true;
                     p.stats.cpu_desc = "cpu";
                     p.stats.cpu_cores = 6;
                     p.stats.memory_mib = 0x01020304;
                     p.stats.gpu_desc = "gpu";
                     p.stats.colour_depth = 24;
                     p.stats.monitors = {{1, 1920, 1080}, {0, 800, 600}};
                     p.stats.reserved_texts[5] = "r";
                 })});
    s.push_back({"0x76", r::service_general, new ipc_delete_config_cache_pkt_t()});
    s.push_back({"0x75", r::service_general, new ipc_pkt_75_t()});
    s.push_back({"0x2d hub", r::service_general, new svc_value_pkt_t(0x01020304)});
    s.push_back({"0x67 service", r::service_general, new svc_account_value_pkt_t(9)});
    s.push_back({"0x67 account manager", r::account_manager, new svc_account_value_pkt_t(9)});
    s.push_back({"0x2e", r::service_general, make<svc_text_pair_pkt_t>([](auto& p) {
                     p.first = "f";
                     p.second = "s";
                     p.flags = 4;
                 })});
    s.push_back({"0x35", r::service_general, make<svc_message_pkt_t>([](auto& p) {
                     p.title = "t";
                     p.body = "b";
                     p.kind = 3;
                     p.value = 4;
                     p.id = 5;
                     p.image = buf("img");
                 })});
    s.push_back({"0x47", r::service_general, make<svc_message_event_pkt_t>([](auto& p) {
                     p.kind = svc_message_event_pkt_t::evt_accept;
                     p.value = 4;
                     p.text_a = "a";
                     p.text_b = "de";
                     p.text_c = "track";
                 })});
    s.push_back({"0x56", r::inapp_message_store, new svc_message_state_pkt_t(7, 8)});
    s.push_back({"0x66", r::service_general,
                 new svc_id_list_pkt_t(1, 2, {3, 0x0102030405060708ull, ~0ull})});
    s.push_back({"0x6a", r::service_general, make<svc_pair_pkt_t>([](auto& p) {
                     p.first = 1;
                     p.second = 2;
                 })});
    s.push_back({"0x6b", r::service_general, new svc_pair_flag_pkt_t(4, 1, true)});
    s.push_back({"0x6e kind 1", r::service_general, make<svc_session_notice_pkt_t>([](auto& p) {
                     p.kind = 1;
                     p.first = 2;
                     p.second = 3;
                     p.item.format = 4;
                     p.item.item_value = 5;
                     p.item.data = buf("clip");
                 })});
    s.push_back({"0x6e kind 2", r::service_general, make<svc_session_notice_pkt_t>([](auto& p) {
                     p.kind = 2;
                     p.first = 2;
                     p.second = 3;
                     p.value = 0x0102030405ull;
                 })});
    s.push_back({"0x36 kind 2", r::inapp_message_store, make<ipc_inapp_message_pkt_t>([](auto& p) {
                     p.result = result_t(0, 1);
                     p.flags = 0x1b;
                     p.kind = 2;
                     inapp_message_t& m = p.message;
                     m.m1 = 1;
                     m.m2 = 2;
                     m.m3 = "m3";
                     m.m4 = "m4";
                     m.m5 = "m5";
                     m.m6 = 6;
                     m.m7 = "m7";
                     m.m8 = 8;
                     m.m9 = 9;
                     m.m11 = "m11";
                     m.m12 = 12;
                     m.m13 = 13;
                     m.m14 = "m14";
                     m.m15 = 15;
                     m.m16 = 16;
                     m.m17 = 17;
                     m.m18 = 18;
                     m.m19 = "a=1";
                     m.m20 = "content";
                 })});
    s.push_back({"0x36 kind 0", r::inapp_message_store, make<ipc_inapp_message_pkt_t>([](auto& p) {
                     p.result = result_t(1, 1);
                     p.kind = 0;
                     p.message.m7 = "m7";
                     p.message.m10 = 10;
                 })});
    s.push_back({"0x4f", r::service_general, make<ipc_pkt_4f_t>([](auto& p) {
                     p.a = -2;
                     p.b = 3;
                     p.record.kind = 4;
                     p.record.code = 0x0506;
                     p.record.flag = 7;
                     p.record.value = 8;
                     p.record.data = buf("rec");
                 })});
    s.push_back({"0x6c", r::service_general, make<ipc_proxy_settings_pkt_t>([](auto& p) {
                     p.first.scheme = "http";
                     p.first.host = "proxy";
                     p.first.port = 3128;
                     p.second.scheme = "socks";
                     p.second.host = "s";
                     p.second.port = 1080;
                     p.second.detail = "d";
                 })});
    s.push_back({"0x57", r::service_general, new ipc_pkt_57_t(12)});
    s.push_back({"0x58", r::account_manager, new ipc_pkt_58_t(12, 0x0102030405060708ull)});
    s.push_back({"0x5d", r::service_general, make<ipc_telemetry_event_pkt_t>([](auto& p) {
                     p.event = new telemetry_event_t();
                     p.event->time_us = 1;
                     p.event->seq = 2;
                     p.event->cid = 3;
                     p.event->user_tag = 4660;
                     p.event->process_tag = 5;
                     p.event->category = 6;
                     p.event->subcategory = 7;
                     p.event->name = "wol";
                     p.event->params = "state=start";
                     p.origin = 1;
                 })});
    s.push_back({"0x4b", r::service_general, make<ipc_wol_request_pkt_t>([](auto& p) {
                     p.kind = 3;
                     p.macs = {vexnet::mac_address_t::from_octets(1, 2, 3, 4, 5, 6)};
                     p.numbers = {7, 8};
                     p.value = 9;
                     p.option = true;
                 })});
    s.push_back({"0x4c", r::wol_client, make<ipc_wol_reply_pkt_t>([](auto& p) {
                     p.kind = 3;
                     p.numbers = {7};
                     p.option = true;
                     p.result = result_t(1, 12);
                 })});
    s.push_back({"0x00 kind 1", r::first_packet, make<ipc_session_request_pkt_t>([](auto& p) {
                     p.address = vexnet::address_t::from_client_id(123456789);
                     p.identity = identity(5);
                     p.kind = 1;
                     p.flags = 1;
                     p.value = 61;
                     p.account_data = buf("acct");
                 })});
    s.push_back(
        {"0x00 kind 3", r::service_session_record, new ipc_session_request_pkt_t(3, "target")});
    s.push_back({"0x01", r::frontend_session, make<ipc_session_info_pkt_t>([](auto& p) {
                     p.code = 6;
                     p.caps = caps(2);
                     p.attributes.set(0x11);
                     p.identity = identity(7);
                     p.value2 = 0x0102030405060708ull;
                     p.option_word.set(0xabcdef);
                 })});
    s.push_back({"0x02", r::backend_session, make<ipc_incoming_session_pkt_t>([](auto& p) {
                     p.identity = identity(8);
                     p.attributes.set(0x10);
                     p.caps = caps(1);
                     p.value = 9;
                     p.option_word.set(10);
                     p.properties = props();
                 })});
    s.push_back({"0x0c", r::service_session_record, make<ipc_session_features_pkt_t>([](auto& p) {
                     p.identity = identity(8);
                     p.caps = caps(4);
                     p.attributes.set(0x31);
                     p.option_word.set(11);
                     p.properties = props();
                 })});
    s.push_back(
        {"0x04", r::service_session_record, new ipc_recording_outgoing_pkt_t(true, "/rec")});
    s.push_back({"0x0f", r::service_session_record, new ipc_recording_incoming_pkt_t(true, "/in")});
    s.push_back({"0x09 kind 2", r::frontend_session,
                 new ipc_auth_request_pkt_t(2, 3, true, buf("a"), buf("bb"), buf("ccc"))});
    s.push_back({"0x09 kind 1", r::frontend_session, new ipc_auth_request_pkt_t(buf("a"), true)});
    s.push_back({"0x0a", r::service_session_record,
                 new ipc_password_answer_pkt_t(buf("proof"), buf("salt"), true)});
    s.push_back({"0x0b", r::backend_session, new ipc_result_pkt_t(result_t(5, 9))});
    s.push_back({"0x0d profile", r::backend_session, make<ipc_session_setting_pkt_t>([](auto& p) {
                     p.kind = 3;
                     p.value = 4;
                     p.setting_kind = ipc_session_setting_pkt_t::profile;
                     p.text = "profile text";
                     p.flag = true;
                 })});
    s.push_back({"0x0d bytes", r::backend_session, make<ipc_session_setting_pkt_t>([](auto& p) {
                     p.kind = 4;
                     p.setting_kind = ipc_session_setting_pkt_t::bytes;
                     p.block = buf("blk");
                 })});
    s.push_back({"0x0e", r::service_session_record, new ipc_pkt_0e_t(-5)});
    s.push_back({"0x14", r::frontend_session, new ipc_pkt_14_t(10)});
    s.push_back({"0x15", r::frontend_session, new ipc_auth_pkt_t(1, buf("blk"), buf("extra"))});
    s.push_back({"0x17 command 6", r::backend_session, new ipc_pkt_17_t(6, "a", "b")});
    s.push_back({"0x17 command 12", r::service_session_record,
                 new ipc_pkt_17_t(12, uint64_t(0x0102030405060708ull))});
    s.push_back({"0x17 command 15", r::frontend_session, make<ipc_pkt_17_t>([](auto& p) {
                     p.command = 15;
                     p.flags = 3;
                     p.text_c = "c";
                 })});
    s.push_back({"0x1e", r::service_session_record, new ipc_pkt_1e_t("a", "b")});
    s.push_back({"0x2b", r::frontend_session, new ipc_session_option_pkt_t(5, true, 6, 7)});
    s.push_back({"0x2c", r::backend_session, make<ipc_permissions_pkt_t>([](auto& p) {
                     p.kind = 2;
                     p.set_state(5, 1);
                     p.set_state(6, 2);
                     p.profile = "profile";
                 })});
    s.push_back(
        {"0x2d session end", r::frontend_session, new ipc_session_end_pkt_t(result_t(5, 6), 3)});
    s.push_back({"0x32 terminal sessions", r::frontend_session,
                 make<ipc_terminal_session_pkt_t>([](auto& p) {
                     p.kind = ipc_terminal_session_pkt_t::kind_choice_needed;
                     p.number = 2;
                     p.user_name = "jane";
                     p.user_domain = "office";
                     p.user_extra = "x";
                     p.user_value = 5;
                     p.password = "pw";
                     p.feature_bits = 125;
                     p.sessions = {{1, "jane", "office", 2}, {7, "", "", 0}};
                 })});
    s.push_back(
        {"0x42", r::service_session_record,
         new ipc_tunnel_rules_pkt_t(std::make_shared<blob_element_t>(std::vector<uint8_t>{1, 2}),
                                    std::make_shared<blob_element_t>(std::vector<uint8_t>{3}))});
    s.push_back({"0x43 kind 1", r::vpn_endpoint, make<ipc_vpn_request_pkt_t>([](auto& p) {
                     p.kind = 1;
                     p.address_b = vexnet::ip_address_t::v4(10, 0, 0, 1);
                     p.address_c = vexnet::ip_address_t::v4(255, 255, 255, 0);
                     uint8_t six[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
                     p.address_d = vexnet::ip_address_t::v6(six);
                 })});
    s.push_back({"0x43 kind 0", r::backend_session, make<ipc_vpn_request_pkt_t>([](auto& p) {
                     p.kind = 0;
                     p.address_a = vexnet::ip_address_t::v4(10, 0, 0, 2);
                     p.address_d = vexnet::ip_address_t::v4(10, 0, 0, 3);
                 })});
    s.push_back({"0x44 kind 0", r::frontend_session, make<ipc_vpn_state_pkt_t>([](auto& p) {
                     p.kind = 0;
                     p.state = 1;
                     p.detail = 2;
                     p.flag = true;
                 })});
    s.push_back({"0x44 kind 1", r::backend_session, make<ipc_vpn_state_pkt_t>([](auto& p) {
                     p.kind = 1;
                     p.count_a = 1ull << 40;
                     p.count_b = 3;
                 })});
    s.push_back({"0x44 kind 2", r::backend_session, make<ipc_vpn_state_pkt_t>([](auto& p) {
                     p.kind = 2;
                     p.address_a = vexnet::ip_address_t::v4(1, 2, 3, 4);
                     p.address_b = vexnet::ip_address_t::v4(5, 6, 7, 8);
                 })});
    s.push_back({"0x4e", r::frontend_session, new ipc_pkt_4e_t(0, true)});
    s.push_back({"0x51", r::service_session_record, new ipc_pkt_51_t("text")});
    s.push_back({"0x53", r::service_session_record, new ipc_wake_pkt_t()});
    s.push_back({"0x5a", r::frontend_session, new ipc_pkt_5a_t(1, 2)});
    s.push_back({"0x60", r::backend_session,
                 new ipc_invitation_pkt_t(base::shared_buffer_t::from_bytes("token", 5))});
    return s;
}

}  // namespace ipc::test
