// Address-book operations of local processes: the dispatcher sends the
// request a process names (IPC 0x1f) to the server over the main relay
// connection and turns the server's answer into the result (IPC 0x20) for
// the same process. Entries without a usable address are rejected here.
#include <algorithm>
#include <memory>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_senders.h"
#include "abook/roster_server_packets.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "ipc/ipc_socket.h"
#include "service/hub/dispatcher.h"
#include "service/hub/internal/roster_requests.h"
#include "service/hub/packet_msg.h"
#include "service/hub/service.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_conn.h"

namespace service {

// Answers to a local process drop the result of ipc_socket_t::send: it
// fails only after the stream reported its close, and that close message
// ends the connection's loop, so the answer has no reader left.

namespace {

constexpr uint32_t kind_get_roster_items = 5;
constexpr uint32_t kind_add_roster = 2;
constexpr uint32_t kind_add_multiple_items = 14;
constexpr uint32_t kind_batch = 24;
constexpr uint32_t last_server_kind = 20;
constexpr uint32_t batch_timeout_ms = 10000;
// The service only passes pages on: their entries go from the relay's
// answer into the IPC result as they came, unread (the local process
// reads them), wherever the result would carry the same bytes.
constexpr bool pass_pages_on = true;

// `result` gets each rejected entry with the rejection.
void add_rejected(abook::roster_ipc_result_t& result,
                  const base::list_t<abook::abook_item_t>& rejected) {
    for (const abook::abook_item_t& item : rejected) {
        result.items.append(item);
        abook::roster_item_result_t r;
        r.id = item.item_id;
        r.result = result_invalid_address;
        r.text = roster_rejection_text;
        result.item_results.append(r);
    }
}

}  // namespace

bool service_t::on_roster_message(const fiber::msg_ref_t& m, connection_state_t& state,
                                  ipc::ipc_socket_t& socket) {
    if (state.backoff && fiber::msg_as_from<fiber::backoff_timer_t::expired_msg_t>(
                             m, static_cast<fiber::timer_t*>(state.backoff.get()))) {
        logger_.warning("the address-book batch timed out: its result goes as it stands");
        send_roster_batch(socket);
        return true;
    }
    if (auto request = packet_from<abook::roster_ipc_request_t>(&socket, m)) {
        const uint32_t kind = request->kind > kind_batch ? 0 : request->kind;
        vexnet::relay_conn_t* relay = network_ ? network_->relay_conn() : nullptr;
        if (!relay) {
            logger_.info("%s dropped: no relay connection",
                         abook::roster_request_name(int32_t(kind)));
            return true;
        }
        if (kind == kind_batch) {
            if (state.backoff)
                state.backoff->start(batch_timeout_ms);
            start_roster_batch(*relay, *request);
            return true;
        }
        if (kind == 0 || kind > last_server_kind) {
            // The multiple-address-book operations have no server request.
            logger_.info("%s: nothing to send", abook::roster_request_name(int32_t(kind)));
            return true;
        }
        auto detail = std::make_shared<roster_pending_detail_t>();
        base::ref_ptr_t<abook::roster_server_request_t> server(new abook::roster_server_request_t);
        static_cast<abook::roster_request_fields_t&>(*server) = *request;
        if (kind == kind_get_roster_items)
            detail->query = request->query;
        if (kind == kind_add_multiple_items) {
            base::list_t<abook::abook_item_t> kept;
            for (const abook::abook_item_t& item : request->items)
                (item.has_address() ? kept : detail->rejected).append(item);
            if (kept.empty()) {
                logger_.info("every entry of %s lacks an address: rejected",
                             abook::roster_request_name(int32_t(kind)));
                abook::roster_ipc_result_t result(kind);
                result.result = result_success;
                add_rejected(result, detail->rejected);
                // The asker left: a closed socket ends the connection.
                (void)socket.send(result);
                return true;
            }
            server->items.swap(kept);
        }
        abook::roster_server_link_t link;
        (void)link.register_answer_filter(relay, pass_pages_on);
        const uint32_t id = link.send(*server, request->token);
        if (id == 0)
            return true;
        expect_roster_answer(id, kind, detail);
        return true;
    }

    auto* answered = vexnet::conn::answer_of_type(m, abook::roster_server_response_t::type_code);
    if (!answered)
        return false;
    auto& answer = static_cast<abook::roster_server_response_t&>(*answered->response);
    if (on_roster_batch_response(answer, socket, state.backoff.get()))
        return true;
    auto pending = std::find_if(
        pending_roster_requests_.begin(), pending_roster_requests_.end(),
        [&](const pending_roster_t& p) { return p.request_id == answered->request_id; });
    if (pending == pending_roster_requests_.end()) {
        logger_.error("address-book answer %u of kind %u answers no request", answered->request_id,
                      answer.kind);
        return true;
    }
    const uint32_t kind = pending->kind;
    const std::shared_ptr<const roster_pending_detail_t> detail = pending->detail;
    pending_roster_requests_.erase(pending);
    const char* name = abook::roster_request_name(int32_t(kind));
    if (kind == kind_get_roster_items && detail)
        answer.query = detail->query;
    if ((kind == kind_add_multiple_items && answer.result == vexnet_roster_contents_limit) ||
        (kind == kind_add_roster && answer.result == vexnet_roster_limit))
        answer.kind = kind;
    // A failed answer carries no kind of its own: the process still learns
    // that its request failed, as a result of the kind it asked for.
    std::unique_ptr<abook::roster_ipc_result_t> result;
    if (!answer.result.succeeded()) {
        result = std::make_unique<abook::roster_ipc_result_t>(kind);
        result->result = answer.result;
    } else {
        try {
            result = std::make_unique<abook::roster_ipc_result_t>(std::move(answer), kind);
        } catch (const vexnet::invalid_roster_operation_t& e) {
            logger_.warning("%s: %s", name, e.what());
            return true;
        }
    }
    if (kind == kind_add_multiple_items && detail && result->result.succeeded())
        add_rejected(*result, detail->rejected);
    if (!result->result.succeeded())
        logger_.warning("%s failed: %s", name, result->result.to_name().c_str());
    // The asker left: a closed socket ends the connection.
    (void)socket.send(*result);
    return true;
}

void service_t::start_roster_batch(vexnet::relay_conn_t& relay,
                                   const abook::roster_ipc_request_t& request) {
    auto batch = std::make_shared<roster_batch_state_t>();
    if (roster_batch_)
        batch->ids = roster_batch_->ids;
    batch->entries = request.batch;
    abook::roster_server_link_t link;
    (void)link.register_answer_filter(&relay, pass_pages_on);
    for (uint32_t i = 0; i < batch->entries.count(); ++i) {
        abook::roster_batch_entry_t& e = batch->entries[i];
        uint32_t id = 0;
        switch (e.op) {
        case abook::roster_batch_entry_t::op_add:
            id = abook::roster_send_add_roster(link, e.requested, request.token);
            break;
        case abook::roster_batch_entry_t::op_delete:
            id = abook::roster_send_delete_roster(link, e.previous.roster_id, request.token);
            break;
        case abook::roster_batch_entry_t::op_update:
            id = abook::roster_send_update_roster(link, e.requested, request.token);
            break;
        default: break;
        }
        if (id != 0)
            e.local_value = id;
        const std::pair<uint32_t, uint32_t> issued{uint32_t(e.local_value), e.op};
        if (std::find(batch->ids.begin(), batch->ids.end(), issued) == batch->ids.end())
            batch->ids.push_back(issued);
    }
    logger_.info("address-book batch of %u operations", batch->entries.count());
    replace_roster_batch(batch);
}

void service_t::replace_roster_batch(std::shared_ptr<roster_batch_state_t> batch) {
    roster_batch_ = std::move(batch);
}

void service_t::expect_roster_answer(uint32_t request_id, uint32_t kind,
                                     std::shared_ptr<const roster_pending_detail_t> detail) {
    for (const pending_roster_t& p : pending_roster_requests_)
        if (p.request_id == request_id)
            return;
    pending_roster_requests_.push_back({request_id, kind, std::move(detail)});
}

bool service_t::on_roster_batch_response(const abook::roster_server_response_t& answer,
                                         ipc::ipc_socket_t& socket, fiber::timer_t* timeout) {
    if (!roster_batch_)
        return false;
    abook::roster_batch_entry_t* entry = nullptr;
    for (uint32_t i = 0; i < roster_batch_->entries.count() && !entry; ++i)
        if (roster_batch_->entries[i].status == 0 &&
            roster_batch_->entries[i].local_value == answer.request_id)
            entry = &roster_batch_->entries[i];
    if (!entry)
        return false;
    std::erase(roster_batch_->ids, std::pair<uint32_t, uint32_t>{answer.request_id, entry->op});
    // A failed answer carries no kind: its entry is done without a result
    // rather than left to the time-out.
    if (!answer.result.succeeded()) {
        logger_.warning("address-book batch operation %u failed: %s", entry->op,
                        answer.result.to_name().c_str());
        entry->status = 2;
    } else if (entry->op == abook::roster_batch_entry_t::op_add) {
        // An add answered without an address book is done without one.
        if (answer.rosters.empty()) {
            entry->status = 2;
        } else {
            entry->requested = answer.rosters.first();
            entry->status = entry->requested.roster_id != 0 ? 1 : 2;
        }
    } else {
        entry->status = 1;
    }
    for (const abook::roster_batch_entry_t& e : roster_batch_->entries)
        if (e.status == 0)
            return true;
    if (timeout)
        timeout->stop();
    send_roster_batch(socket);
    return true;
}

void service_t::send_roster_batch(ipc::ipc_socket_t& socket) {
    if (!roster_batch_)
        return;
    abook::roster_ipc_result_t result(roster_batch_->entries);
    if (!result.result.succeeded())
        logger_.warning("address-book batch of %u operations: %s", roster_batch_->entries.count(),
                        result.result.to_name().c_str());
    // The asker left: a closed socket ends the connection.
    (void)socket.send(result);
    roster_batch_->entries.clear();
}

}  // namespace service
