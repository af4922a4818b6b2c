#include "abook/roster_ipc_packets.h"

#include <utility>

#include "abook/roster_server_packets.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/session_packet.h"

namespace vexnet {

invalid_roster_operation_t::invalid_roster_operation_t(const base::string_t& message,
                                                       uint8_t expected, uint8_t received)
    : base::exception_t(message), expected_(expected), received_(received) {}

invalid_roster_operation_t::~invalid_roster_operation_t() = default;

}  // namespace vexnet

namespace abook {

namespace {

// Least bytes of one element on the wire, for the count checks.
constexpr uint32_t min_batch_entry = 4 + 4 + 8 + 4 + 8 + 4;

}  // namespace

void write_roster_batch(base::prot::data_writer_t& writer, const roster_batch_t& batch) {
    writer.write_u32(batch.count());
    for (const roster_batch_entry_t& e : batch) {
        writer.write_u32(e.op);
        writer.write_u32(e.status);
        writer.write_u64(e.previous.roster_id);
        writer.write_string(e.previous.name);
        writer.write_u64(e.requested.roster_id);
        writer.write_string(e.requested.name);
    }
}

void read_roster_batch(base::prot::data_reader_t& reader, roster_batch_t& batch) {
    const uint32_t n = read_roster_count(reader, min_batch_entry);
    batch.reserve(batch.count() + n);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i) {
        roster_batch_entry_t& e = batch.append(roster_batch_entry_t());
        reader.read_u32(e.op);
        reader.read_u32(e.status);
        reader.read_u64(e.previous.roster_id);
        reader.read_sized_string(e.previous.name);
        reader.read_u64(e.requested.roster_id);
        reader.read_sized_string(e.requested.name);
    }
}

roster_ipc_request_t::roster_ipc_request_t() : packet_t(make_type_word(type_code, 0)) {}

roster_ipc_request_t::roster_ipc_request_t(uint32_t request_kind) : roster_ipc_request_t() {
    kind = request_kind;
}

roster_ipc_request_t::~roster_ipc_request_t() = default;

void roster_ipc_request_t::serialise(base::prot::data_writer_t& w) const {
    w.write_u8(uint8_t(kind));
    w.write_u64(value);
    w.write_shared_buffer(token);
    if (kind == req_roster_batch_o)
        write_roster_batch(w, batch);
    else
        write_body(w, false);
}

void roster_ipc_request_t::deserialise(base::prot::data_reader_t& r) {
    uint8_t k = 0;
    r.read_u8(k);
    kind = k;
    r.read_u64(value);
    r.read_shared_buffer(token);
    if (r.failed())
        return;
    if (kind == req_roster_batch_o)
        read_roster_batch(r, batch);
    else
        read_body(r);
}

roster_ipc_result_t::roster_ipc_result_t() : packet_t(make_type_word(type_code, 0)) {}

roster_ipc_result_t::roster_ipc_result_t(uint32_t request_kind) : roster_ipc_result_t() {
    kind = request_kind;
}

roster_ipc_result_t::roster_ipc_result_t(const roster_batch_t& entries) : roster_ipc_result_t() {
    kind = req_roster_batch_o;
    result = result_success;
    batch = entries;
}

roster_ipc_result_t::roster_ipc_result_t(roster_server_response_t&& answer, uint32_t expected)
    : roster_ipc_result_t() {
    if (answer.kind != expected)
        throw vexnet::invalid_roster_operation_t(
            base::string_t::format(
                "Roster operation code mismatch: expected req_type=%u, received req_type=%u",
                expected & 0xffu, answer.kind & 0xffu),
            uint8_t(expected), uint8_t(answer.kind));
    kind = answer.kind;
    result = answer.result;
    value = answer.value;
    switch (kind) {
    case req_get_rosters:
    case req_add_roster: rosters = std::move(answer.rosters); break;
    case req_get_roster_items:
        item_word = answer.item_word;
        items = std::move(answer.items);
        item_bytes = std::move(answer.item_bytes);
        item_flags = answer.item_flags;
        query = std::move(answer.query);
        tags = std::move(answer.tags);
        break;
    case req_add_roster_item: items = std::move(answer.items); break;
    case req_get_roster_tags:
        tags = std::move(answer.tags);
        tags_item_id = answer.tags_item_id;
        break;
    case req_add_multiple_roster_items:
    case req_delete_multiple_roster_items:
    case req_move_multiple_roster_items:
    case req_tag_multiple_roster_items:
    case req_untag_multiple_roster_items:
    case req_delete_multiple_roster_tags:
    case req_rename_multiple_roster_tags: item_results = std::move(answer.item_results); break;
    case req_delete_roster:
    case req_update_roster:
    case req_delete_roster_item:
    case req_update_roster_item:
    case req_tag_roster_item:
    case req_untag_roster_item:
    case req_delete_roster_tag:
    case req_rename_roster_tag: break;
    default:
        throw vexnet::invalid_roster_operation_t(
            base::string_t::format("Invalid roster operation: req_type=%u", answer.kind & 0xffu), 0,
            0);
    }
}

roster_ipc_result_t::~roster_ipc_result_t() = default;

void roster_ipc_result_t::serialise(base::prot::data_writer_t& w) const {
    result.write(w);
    w.write_u64(value);
    w.write_u8(uint8_t(kind));
    if (!has_body())
        return;
    switch (kind) {
    case req_get_rosters:
        w.write_u32(rosters.count());
        for (const abook_roster_t& r : rosters)
            r.write(w);
        break;
    case req_add_roster: w.write_u64(rosters.first().roster_id); break;
    case req_get_roster_items: {
        const bool with_tags = item_flags & roster_server_response_t::item_flag_tags;
        w.write_u64(roster_id);
        w.write_u32(item_flags);
        w.write_u32(item_word);
        if (item_bytes.size() != 0) {
            w.write_bytes(item_bytes.data(), item_bytes.size());
        } else {
            w.write_u32(items.count());
            for (const abook_item_t& i : items) {
                i.write(w, item_wire_id | item_wire_extra);
                if (with_tags)
                    write_string_list(w, i.tags);
            }
        }
        w.write_u8(query.filter_mode);
        w.write_string(query.filter_text);
        write_string_list(w, query.tags);
        break;
    }
    case req_add_roster_item: w.write_u64(items.first().item_id); break;
    case req_get_roster_tags:
        w.write_u32(tags.count());
        for (const abook_tag_t& t : tags) {
            w.write_string(t.name);
            w.write_u32(t.value);
        }
        w.write_u64(tags_item_id);
        break;
    case req_add_multiple_roster_items:
    case req_delete_multiple_roster_items:
    case req_move_multiple_roster_items:
    case req_tag_multiple_roster_items:
    case req_untag_multiple_roster_items:
    case req_delete_multiple_roster_tags:
    case req_rename_multiple_roster_tags: write_item_results(w, item_results, true); break;
    case req_roster_batch_o: write_roster_batch(w, batch); break;
    default: break;
    }
}

void roster_ipc_result_t::deserialise(base::prot::data_reader_t& r) {
    result.read(r);
    r.read_u64(value);
    uint8_t k = 0;
    r.read_u8(k);
    kind = k;
    if (!r.failed() && has_body())
        read_body(r);
}

void roster_ipc_result_t::read_body(base::prot::data_reader_t& r) {
    switch (kind) {
    case req_get_rosters: read_roster_list(r, rosters); break;
    case req_add_roster: r.read_u64(rosters.append(abook_roster_t()).roster_id); break;
    case req_get_roster_items:
        r.read_u64(roster_id);
        r.read_u32(item_flags);
        r.read_u32(item_word);
        read_item_list(r, items, item_flags & roster_server_response_t::item_flag_tags);
        r.read_u8(query.filter_mode);
        r.read_sized_string(query.filter_text);
        read_string_list(r, query.tags);
        break;
    case req_add_roster_item: r.read_u64(items.append(abook_item_t()).item_id); break;
    case req_get_roster_tags: read_tag_list(r, tags, tags_item_id); break;
    case req_add_multiple_roster_items:
    case req_delete_multiple_roster_items:
    case req_move_multiple_roster_items:
    case req_tag_multiple_roster_items:
    case req_untag_multiple_roster_items:
    case req_delete_multiple_roster_tags:
    case req_rename_multiple_roster_tags: read_item_results(r, item_results, true); break;
    case req_roster_batch_o: read_roster_batch(r, batch); break;
    default: break;
    }
}

}  // namespace abook
