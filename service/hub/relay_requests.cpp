// Relay requests of local processes: the dispatcher turns their IPC
// packets into requests on the main relay connection and the relay's
// answers, which come back to the fiber that asked, into IPC packets for
// the same process; notifications the process listens to go to it too.
#include "base/config/config_store.h"
#include "base/prot/data_reader.h"
#include "fiber/fiber.h"
#include "ipc/client_stats_packet.h"
#include "ipc/ipc_socket.h"
#include "ipc/message_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "service/hub/config_flag.h"
#include "service/hub/dispatcher.h"
#include "service/hub/hub_packets.h"
#include "service/hub/internal/relay_rows.h"
#include "service/hub/packet_msg.h"
#include "service/hub/service.h"
#include "service/hub/service_packets.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_services.h"

namespace service {

// Answers to a local process drop the result of ipc_socket_t::send: it
// fails only after the stream reported its close, and that close message
// ends the connection's loop, so the answer has no reader left.

namespace {

constexpr uint8_t category_relay = 1;

// IPC 0x32 from the relay's answer 0x26.
ipc::ipc_pkt_32_t list_answer(const vexnet::relay_pkt_26_t& answer) {
    ipc::ipc_pkt_32_t out;
    out.result = answer.result;
    for (const vexnet::relay_record_26_t& r : answer.records) {
        ipc::ipc_pkt_32_entry_t e;
        e.id = r.a;
        e.value_a = r.b;
        e.name = r.c;
        e.value_b = r.d;
        e.text = r.e;
        e.time_a = r.f;
        e.time_b = r.g;
        out.entries.push_back(e);
    }
    return out;
}

}  // namespace

void service_t::register_namespace(const base::string_t& name, ipc::ipc_socket_t& socket) {
    vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr;
    const base::string_t trimmed = trim_namespace(name);
    const bool removal = trimmed.empty();
    const char* what = removal ? "removal" : "registration";
    logger_.info("namespace %s", what);
    result_t r = result_relay_offline;
    base::string_t text;
    if (!relay)
        logger_.info("namespace %s without a relay connection", what);
    else if (!options_.store)
        logger_.info("namespace %s without a configuration", what);
    else
        r = relay->register_namespace(trimmed, *options_.store, text);
    if (r.succeeded())
        logger_.info("namespace %s done", what);
    else
        logger_.info("namespace %s failed: %s", what, r.to_name().c_str());
    // The asker left: a closed socket ends the connection.
    (void)socket.send(ipc_pkt_22_t(r, removal));
}

base::string_t trim_namespace(const base::string_t& name) {
    const char* bytes = name.c_str();
    uint32_t begin = 0, end = name.length();
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (begin < end && blank(bytes[begin]))
        ++begin;
    while (end > begin && blank(bytes[end - 1]))
        --end;
    return base::string_t::from_bytes(bytes + begin, end - begin);
}

void inapp_message_from(const vexnet::relay_pkt_30_t& a, ipc::ipc_inapp_message_pkt_t& out) {
    out.result = a.result;
    out.flags = a.answer_flags;
    out.kind = uint8_t(a.answer_mode);
    ipc::inapp_message_t& m = out.message;
    m.m1 = a.head_value;
    m.m2 = a.tail_value_1;
    m.m3 = a.head_text_1;
    m.m4 = a.head_text_2;
    m.m5 = a.mode_text_2;
    m.m6 = a.head_short;
    m.m7 = a.mode_text_1;
    m.m8 = a.mode_value_1;
    m.m9 = a.mode_value_2;
    m.m10 = a.mode_value_3;
    m.m11 = a.tail_text_1;
    m.m12 = a.tail_value_2;
    m.m13 = a.tail_value_3;
    m.m14 = a.tail_text_2;
    m.m15 = a.flag1_value;
    m.m16 = a.flag2_value;
    m.m17 = a.tail_short_1;
    m.m18 = a.tail_short_2;
    m.m19 = a.flag8_text;
    m.m20 = a.mode_token_text;
    m.m21 = a.mode_token_block;
}

bool service_t::on_relay_message(const fiber::msg_ref_t& m, connection_state_t& state,
                                 ipc::ipc_socket_t& socket) {
    vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr;
    const void* source = &socket;
    if (auto wake = packet_from<ipc_pkt_19_t>(source, m)) {
        if (!relay || !options_.store ||
            !config_flag_or(*options_.store, "qx.features.woa", false)) {
            logger_.info("wake request %u dropped: no relay connection or Wake-on-LAN off",
                         wake->op);
            return true;
        }
        result_t r = result_success;
        if (wake->op == ipc_pkt_19_t::op_wake_peer)
            r = relay->woa_wake_peer(wake->value);
        else if (wake->op == ipc_pkt_19_t::op_device_list)
            r = relay->woa_devices_request();
        else
            return true;
        logger_.info("wake request %u: %s", wake->op, r.to_name().c_str());
        return true;
    }
    if (auto list = packet_from<ipc::ipc_pkt_31_t>(source, m)) {
        if (!relay) {
            logger_.info("list request dropped: no relay connection");
            return true;
        }
        if (const uint32_t id = relay->request_25_async(list->account_block))
            expect_relay_answer(id, ipc::ipc_pkt_31_t::type_code);
        return true;
    }
    if (auto one = packet_from<ipc::ipc_pkt_33_t>(source, m)) {
        if (!relay) {
            logger_.info("request on id %llu dropped: no relay connection",
                         static_cast<unsigned long long>(one->id));
            return true;
        }
        if (const uint32_t id = relay->request_27_async(one->id))
            expect_relay_answer(id, ipc::ipc_pkt_33_t::type_code);
        return true;
    }
    if (auto stored = packet_from<ipc::ipc_pkt_23_t>(source, m)) {
        ipc::ipc_pkt_24_t answer;
        answer.kind = stored->kind;
        result_t r = result_not_supported;
        if (!relay)
            logger_.info("stored-value request dropped: no relay connection");
        else if (stored->kind == ipc::ipc_pkt_23_t::kind_get)
            r = relay->request_23_get(stored->id, stored->account_block, answer.text);
        else if (stored->kind == ipc::ipc_pkt_23_t::kind_set)
            r = relay->request_23_set(stored->id, stored->text, stored->account_block);
        // Only the relay's own answers go back; a local failure or a
        // time-out leaves the process without one.
        answer.result = r;
        if (stored->kind != 0 && r.category() == category_relay)
            // The asker left: a closed socket ends the connection.
            (void)socket.send(answer);
        return true;
    }
    if (auto time = packet_from<ipc::ipc_pkt_57_t>(source, m)) {
        uint64_t now = 0;
        if (!relay || !relay->query_value_1(now).succeeded())
            now = 0;
        // The asker left: a closed socket ends the connection.
        (void)socket.send(ipc::ipc_pkt_58_t(time->request, now));
        return true;
    }
    if (auto listener = packet_from<ipc_pkt_38_t>(source, m)) {
        const uint16_t key = uint16_t(listener->value);
        if (!relay) {
            logger_.info("listener change for key %u dropped: no relay connection", key);
            return true;
        }
        if (listener->flags & ipc_pkt_38_t::flag_stop) {
            relay->unsubscribe_notifications(fiber::current(), key);
            std::erase(state.notification_keys, uint32_t(key));
        } else {
            relay->subscribe_notifications(fiber::current(), key);
            state.notification_keys.push_back(key);
        }
        return true;
    }
    if (auto report = packet_from<ipc::ipc_client_stats_pkt_t>(source, m)) {
        logger_.debug("client statistics: %s", report->stats.to_text().c_str());
        if (!relay) {
            logger_.info("client statistics dropped: no relay connection");
            return true;
        }
        // Kept there and sent again after every connection, only when
        // the record changed since the relay last had it.
        relay->send_client_stats(report->stats);
        return true;
    }
    if (auto name = packet_from<ipc_pkt_21_t>(source, m)) {
        std::erase_if(state.registrations, [](const fiber::fiber_ref_t& f) {
            return fiber::state(f.get()) == fiber::state_ended;
        });
        base::ref_ptr_t<ipc::ipc_socket_t> held(&socket);
        const base::string_t text = name->name;
        state.registrations.push_back(fiber::spawn_child(
            *fiber::current_scheduler(), [this, text, held] { register_namespace(text, *held); },
            "namespace"));
        return true;
    }
    if (auto text = packet_from<ipc_pkt_2f_t>(source, m)) {
        if (!relay) {
            logger_.info("text request dropped: no relay connection");
            return true;
        }
        (void)relay->register_alias_async(text->text);
        return true;
    }
    if (auto message = packet_from<ipc::svc_message_pkt_t>(source, m)) {
        if (!relay) {
            logger_.info("message request %llu dropped: no relay connection",
                         static_cast<unsigned long long>(message->id));
            return true;
        }
        (void)relay->request_2f_async(message->title, message->body, message->kind, message->value,
                                      message->id, message->image);
        return true;
    }
    if (auto* motd = fiber::msg_as<vexnet::relay_ntf::motd_notify_msg_t>(m)) {
        if (base::ref_ptr_t<vexnet::relay_pkt_39_t> record = motd->get())
            (void)post_to_all_connections(uint32_t(ipc::process_kind_t::frontend),
                                          state.desktop_session,
                                          prot::packet_ref_t(new ipc::svc_message_state_pkt_t(
                                              record->motd_first, record->motd_second)));
        return true;
    }
    if (auto* note = fiber::msg_as<vexnet::relay_ntf::server_notification_msg_t>(m)) {
        if (base::ref_ptr_t<vexnet::relay_pkt_2e_t> pushed = note->get())
            // A push: a process gone needs none; a closed socket ends the connection.
            (void)socket.send(ipc_pkt_37_t(*pushed));
        return true;
    }
    auto* answer = fiber::msg_as<vexnet::conn::request_success_msg_t>(m);
    if (!answer || !answer->response)
        return false;
    const uint8_t type = answer->response->type_code();
    if (type == vexnet::relay_pkt_05_t::type_code) {
        const auto& taken = static_cast<const vexnet::relay_pkt_05_t&>(*answer->response);
        // The asker left: a closed socket ends the connection.
        (void)socket.send(ipc_pkt_30_t(taken.result, taken.alias));
        return true;
    }
    if (type == vexnet::relay_pkt_30_t::type_code) {
        ipc::ipc_inapp_message_pkt_t out;
        inapp_message_from(static_cast<const vexnet::relay_pkt_30_t&>(*answer->response), out);
        // The asker left: a closed socket ends the connection.
        (void)socket.send(out);
        return true;
    }
    if (type != vexnet::relay_pkt_26_t::type_code && type != vexnet::relay_pkt_28_t::type_code)
        return false;
    // Only an answer to this kind of request, once.
    auto pending = pending_relay_requests_.find(answer->request_id);
    const uint8_t asked = type == vexnet::relay_pkt_26_t::type_code ? ipc::ipc_pkt_31_t::type_code
                                                                    : ipc::ipc_pkt_33_t::type_code;
    if (pending == pending_relay_requests_.end() || pending->second != asked) {
        logger_.info("relay answer %u to request %u that nobody waits for", type,
                     answer->request_id);
        return true;
    }
    pending_relay_requests_.erase(pending);
    const auto& response = static_cast<const vexnet::relay_response_t&>(*answer->response);
    if (!response.result.succeeded())
        logger_.warning("relay request %u failed: %s", answer->request_id,
                        response.result.to_name().c_str());
    if (type == vexnet::relay_pkt_26_t::type_code) {
        // The asker left: a closed socket ends the connection.
        (void)socket.send(list_answer(static_cast<const vexnet::relay_pkt_26_t&>(response)));
    } else {
        ipc::ipc_pkt_34_t done;
        done.result = response.result;
        // The asker left: a closed socket ends the connection.
        (void)socket.send(done);
    }
    return true;
}

void service_t::expect_relay_answer(uint32_t request_id, uint8_t ipc_type) {
    pending_relay_requests_[request_id] = ipc_type;
}

}  // namespace service
