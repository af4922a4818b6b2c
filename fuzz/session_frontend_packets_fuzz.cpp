// Packets the service and the peer send a viewer's session controller:
// authentication requests and credentials (IPC 0x09, 0x15), the peer's
// description (IPC 0x0c), feature states (session 0x06), its keyboard
// layout (0x1d), on/off reports (0x14), monitor (0x49), display size (0x52)
// and option replies (0x3f), the service's VPN reports (IPC 0x44) and
// session options (IPC 0x2b) and its lists of the peer computer's desktop
// sessions (IPC 0x32), in any order and with any bytes, into the
// controller's authentication exchange, feature states, keyboard
// preferences and VPN status over an in-memory store. Whatever arrives,
// the exchange answers a challenge only from 8 bytes of salt and whole
// 16-byte challenges, with 32 bytes per challenge, every state stays one
// the controller knows, the VPN status follows its reports, and the
// service's packets read back as they were written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "frontend/session/auth_exchange.h"
#include "frontend/session/session_features.h"
#include "frontend/session/session_preferences.h"
#include "frontend/session/session_settings.h"
#include "frontend/session/vpn_status.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

class store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t* locked,
                  void*) const override {
        auto it = texts.find(key.c_str());
        if (it == texts.end())
            return false;
        value = base::string_t(it->second.c_str());
        if (locked)
            *locked = 0;
        return true;
    }
    bool set_text(int32_t, const base::string_t& key, const base::string_t& text) override {
        texts[key.c_str()] = text.c_str();
        return true;
    }
    std::map<std::string, std::string> texts;
};

class sink_t : public session::i_auth_sink_t {
public:
    void send_to_service(const prot::packet_t& packet) override {
        if (const auto* a = dynamic_cast<const ipc::ipc_password_answer_pkt_t*>(&packet)) {
            check(a->block_a.size() == 8);
            check(a->block_b.size() != 0 && a->block_b.size() % 32 == 0);
        }
    }
    void ask_password(bool, uint32_t) override {}
    void ask_two_factor_code() override {}
    void show_wait_for_accept() override {}
    void submit_password(const base::string_t& password, bool remember) override {
        if (exchange)
            (void)exchange->answer_password(password, remember);
    }
    session::auth_exchange_t* exchange = nullptr;
};

// The packet written again and read back through the same dispatcher.
prot::packet_ref_t round_trip(base::prot::message_dispatcher_t& dispatcher,
                              const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    base::prot::data_reader_be_t reader(buffer.read_pointer(), buffer.readable());
    prot::packet_ref_t again = dispatcher.dispatch(reader);
    check(again != nullptr);
    return again;
}

void check_vpn(session::vpn_status_t& status, const ipc::ipc_vpn_state_pkt_t& report,
               base::prot::message_dispatcher_t& dispatcher) {
    const session::vpn_status_t before = status;
    status.apply(report);
    switch (report.kind) {
    case ipc::ipc_vpn_state_pkt_t::kind_counters:
        check(status.sent == before.sent + report.count_a);
        check(status.received == before.received + report.count_b);
        break;
    case ipc::ipc_vpn_state_pkt_t::kind_addresses:
        check(status.local.to_string() == report.address_b.to_string() &&
              status.remote.to_string() == report.address_a.to_string());
        check(status.sent == before.sent);
        break;
    case ipc::ipc_vpn_state_pkt_t::kind_state:
        check(status.connected == (report.state == session::vpn_connected));
        if (report.state <= session::vpn_reset)
            check(status.sent == 0 && status.received == 0 && !status.local.is_set() &&
                  !status.remote.is_set());
        if (report.state == session::vpn_addresses_dropped)
            check(!status.local.is_set() && !status.remote.is_set() && status.sent == before.sent);
        break;
    default: check(status.sent == before.sent && status.connected == before.connected); break;
    }
    const prot::packet_ref_t held = round_trip(dispatcher, report);
    auto* again = dynamic_cast<ipc::ipc_vpn_state_pkt_t*>(held.get());
    check(again != nullptr && again->kind == report.kind);
    if (report.kind == ipc::ipc_vpn_state_pkt_t::kind_state)
        check(again->state == report.state && again->detail == report.detail &&
              again->flag == report.flag);
    if (report.kind == ipc::ipc_vpn_state_pkt_t::kind_counters)
        check(again->count_a == report.count_a && again->count_b == report.count_b);
    if (report.kind == ipc::ipc_vpn_state_pkt_t::kind_addresses)
        check(again->address_a.family == report.address_a.family &&
              again->address_b.family == report.address_b.family &&
              again->address_a.to_string() == report.address_a.to_string() &&
              again->address_b.to_string() == report.address_b.to_string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16))
        return 0;
    store_t store;
    store.texts = {{"qx.vexnet.auth_tokens", "a1b2:0102"},
                   {"qx.vexnet.connect_volatile_tokens", "a1b2:0304"},
                   {"qx.session.remember_settings", "true"},
                   {"qx.session.kbd_mode", ""},
                   {"qx.features.two_factor_auth", (data[0] & 1) ? "true" : "false"}};
    sink_t sink;
    session::auth_exchange_t auth(
        store, sink, (data[0] & 2) ? "pw" : "",
        (data[0] & 4) ? base::shared_buffer_t::from_bytes("b", 1) : base::shared_buffer_t());
    sink.exchange = &auth;
    session::session_features_t features(session::road_connect, data[0] & 8);
    auth.set_restart_mode(data[0] >> 4 & 3);
    session::session_settings_t settings(store);
    settings.set_client_id(7);
    session::session_preferences_t preferences(settings, store);
    preferences.set_keyboard_mode(data[0] >> 6 & 3);
    preferences.set_local_keyboard_layout(data[0] & 0x3f);

    base::prot::message_dispatcher_t ipc;
    ipc.register_decoder(0x09, &base::prot::decode_packet<ipc::ipc_auth_request_pkt_t>);
    ipc.register_decoder(0x15, &base::prot::decode_packet<ipc::ipc_auth_pkt_t>);
    ipc.register_decoder(0x0c, &base::prot::decode_packet<ipc::ipc_session_features_pkt_t>);
    ipc.register_decoder(0x06, &base::prot::decode_packet<prot::sess_feature_state_pkt_t>);
    ipc.register_decoder(0x1d, &base::prot::decode_packet<prot::sess_keyboard_layout_pkt_t>);
    ipc.register_decoder(0x14, &base::prot::decode_packet<prot::sess_state_notice_pkt_t>);
    ipc.register_decoder(0x49, &base::prot::decode_packet<prot::sess_monitor_index_pkt_t>);
    ipc.register_decoder(0x52, &base::prot::decode_packet<prot::sess_display_size_pkt_t>);
    ipc.register_decoder(0x3f, &base::prot::decode_packet<prot::sess_option_reply_pkt_t>);
    ipc.register_decoder(0x44, &base::prot::decode_packet<ipc::ipc_vpn_state_pkt_t>);
    ipc.register_decoder(0x2b, &base::prot::decode_packet<ipc::ipc_session_option_pkt_t>);
    ipc.register_decoder(0x32, &base::prot::decode_packet<ipc::ipc_terminal_session_pkt_t>);
    session::vpn_status_t vpn;

    // Frames: a 16-bit length, then a packet (type byte and body).
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            break;
        const base::shared_buffer_t bytes =
            base::shared_buffer_t::from_bytes(data + at, uint32_t(length));
        at += length;
        base::prot::data_reader_be_t reader(bytes);
        prot::packet_ref_t p = ipc.dispatch(reader);
        if (!p)
            continue;
        if (auto* request = dynamic_cast<ipc::ipc_auth_request_pkt_t*>(p.get())) {
            auth.on_auth_request(*request);
            (void)auth.answer_password("typed", false);
        } else if (auto* credential = dynamic_cast<ipc::ipc_auth_pkt_t*>(p.get())) {
            auth.on_credential(*credential);
        } else if (auto* info = dynamic_cast<ipc::ipc_session_features_pkt_t*>(p.get())) {
            auth.set_peer_caps(info->caps.caps);
            preferences.set_caps(info->caps.caps);
        } else if (auto* layout = dynamic_cast<prot::sess_keyboard_layout_pkt_t*>(p.get())) {
            (void)preferences.set_remote_keyboard_layout(layout->layout);
            check(preferences.remote_keyboard_layout() == layout->layout);
            // Never translated for a peer that cannot take it.
            if (!preferences.peer_takes_translated_keys())
                check(!preferences.translates_keys());
        } else if (auto* notice = dynamic_cast<prot::sess_state_notice_pkt_t*>(p.get())) {
            check(notice->kind == prot::sess_state_notice_pkt_t::kind_with_pair ||
                  (notice->first == 0 && notice->second == 0));
        } else if (auto* reply = dynamic_cast<prot::sess_option_reply_pkt_t*>(p.get())) {
            check(reply->has_detail() || reply->detail == 0);
        } else if (auto* report = dynamic_cast<ipc::ipc_vpn_state_pkt_t*>(p.get())) {
            check_vpn(vpn, *report, ipc);
        } else if (auto* option = dynamic_cast<ipc::ipc_session_option_pkt_t*>(p.get())) {
            const prot::packet_ref_t held = round_trip(ipc, *option);
            auto* again = dynamic_cast<ipc::ipc_session_option_pkt_t*>(held.get());
            check(again && again->kind == option->kind && again->flag == option->flag &&
                  again->value == option->value && again->value64 == option->value64);
        } else if (auto* list = dynamic_cast<ipc::ipc_terminal_session_pkt_t*>(p.get())) {
            // A list never holds more entries than its bytes could carry.
            check(list->sessions.size() <= length / 16);
            const prot::packet_ref_t held = round_trip(ipc, *list);
            auto* again = dynamic_cast<ipc::ipc_terminal_session_pkt_t*>(held.get());
            check(again && again->kind == list->kind && again->number == list->number &&
                  again->user_value == list->user_value &&
                  again->feature_bits == list->feature_bits &&
                  again->sessions.size() == list->sessions.size());
        } else if (auto* state = dynamic_cast<prot::sess_feature_state_pkt_t*>(p.get())) {
            const int32_t kind = features.on_peer_state(state->feature, state->state, true);
            check(kind >= -1 && kind < 17);
            if (kind >= 0)
                check(features.feature_state(uint32_t(kind)).bits() == state->state);
        }
        const uint32_t s = auth.state();
        check(s == 0 || s == 2 || s == 3 || s == 4 || s == 5);
    }
    check(features.feature_states().size() == 17);
    return 0;
}
