#include "abook/roster_server_packets.h"

#include "base/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/session_packet.h"
#include "vexnet/relay_msgs.h"

namespace abook {

namespace {

// Least bytes of one element on the wire, for the count checks.
constexpr uint32_t min_string = 4;
constexpr uint32_t min_roster = 8 + 4 + 2;
constexpr uint32_t min_item_full = 8 + 4 + 4 + 4 + 4 + 4;  // wire flags 3
constexpr uint32_t min_tag = 4 + 4;
constexpr uint32_t min_item_result = 8 + 1 + 4;

constexpr uint32_t default_limit = 500;

uint32_t read_count(base::prot::data_reader_t& reader, uint32_t min_size) {
    uint32_t n = 0;
    reader.read_u32(n);
    return prot::count_fits(reader, n, min_size) ? n : 0;
}

}  // namespace

void write_id_array(base::prot::data_writer_t& writer, const roster_id_array_t& ids) {
    writer.write_u32(ids.count());
    for (uint64_t id : ids)
        writer.write_u64(id);
}

void read_id_array(base::prot::data_reader_t& reader, roster_id_array_t& ids) {
    const uint32_t n = read_count(reader, 8);
    ids.reserve(ids.count() + n);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i) {
        uint64_t id = 0;
        reader.read_u64(id);
        ids.append(id);
    }
}

void write_string_list(base::prot::data_writer_t& writer, const base::string_list_t& list) {
    writer.write_u32(list.count());
    for (const base::string_t& s : list)
        writer.write_string(s);
}

void read_string_list(base::prot::data_reader_t& reader, base::string_list_t& list) {
    const uint32_t n = read_count(reader, min_string);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i)
        reader.read_sized_string(list.append(base::string_t()));
}

// The server form has a one-byte result code; the IPC form the full
// result (category byte and code).
void write_item_results(base::prot::data_writer_t& writer,
                        const base::list_t<roster_item_result_t>& list, bool full_result) {
    writer.write_u32(list.count());
    for (const roster_item_result_t& r : list) {
        writer.write_u64(r.id);
        if (full_result)
            r.result.write(writer);
        else
            r.result.write_vexnet(writer);
        writer.write_string(r.text);
    }
}

void read_item_results(base::prot::data_reader_t& reader, base::list_t<roster_item_result_t>& list,
                       bool full_result) {
    const uint32_t n = read_count(reader, full_result ? min_item_result + 4 : min_item_result);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i) {
        roster_item_result_t& r = list.append(roster_item_result_t());
        reader.read_u64(r.id);
        if (full_result)
            r.result.read(reader);
        else
            r.result.read_vexnet(reader);
        reader.read_sized_string(r.text);
    }
}

roster_server_request_t::roster_server_request_t()
    : packet_t(make_type_word(type_code, packet_revision)) {}

roster_server_request_t::roster_server_request_t(uint32_t request_kind, uint64_t roster_id)
    : roster_server_request_t() {
    kind = request_kind;
    roster.roster_id = roster_id;
}

roster_server_request_t::~roster_server_request_t() = default;

void roster_server_request_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_u8(uint8_t(kind));
    writer.write_u64(value);
    if (kind <= last_server_kind)
        write_body(writer);
}

void roster_server_request_t::write_query(base::prot::data_writer_t& writer) const {
    writer.write_u8(roster_item_block_revision);
    writer.write_u64(roster.roster_id);
    writer.write_u32(query.flags | roster_items_query_t::flag_paged);
    writer.write_u8(query.filter_mode);
    writer.write_string(query.filter_text);
    write_string_list(writer, query.tags);
    if (query.flags & roster_items_query_t::flag_bytes) {
        writer.write_u8(query.byte1);
        writer.write_u8(query.byte2);
    }
    writer.write_u32(query.offset);
    if (query.flags & roster_items_query_t::flag_paged)
        writer.write_u32(query.limit);
    else
        writer.write_u32(query.limit == 0 || query.limit > default_limit ? default_limit
                                                                         : query.limit);
}

void roster_server_request_t::write_body(base::prot::data_writer_t& w) const {
    const uint64_t rid = roster.roster_id;
    switch (kind) {
    case req_get_rosters: break;
    case req_add_roster: w.write_string(roster.name); break;
    case req_delete_roster: w.write_u64(rid); break;
    case req_update_roster:
        w.write_u64(rid);
        w.write_string(roster.name);
        break;
    case req_get_roster_items: write_query(w); break;
    case req_add_roster_item:
    case req_update_roster_item:
        w.write_u8(roster_item_block_revision);
        w.write_u64(rid);
        item.write(w,
                   kind == req_add_roster_item ? item_wire_extra : item_wire_id | item_wire_extra);
        break;
    case req_delete_roster_item:
        w.write_u64(rid);
        w.write_u64(item.item_id);
        break;
    case req_tag_roster_item:
    case req_untag_roster_item:
        w.write_u64(rid);
        w.write_u64(item.item_id);
        w.write_string(tag.name);
        break;
    case req_get_roster_tags:
        w.write_u64(rid);
        w.write_u64(tags_item_id);
        break;
    case req_delete_roster_tag:
        w.write_u64(rid);
        w.write_string(tag.name);
        break;
    case req_rename_roster_tag:
        w.write_u64(rid);
        w.write_string(tag.name);
        w.write_string(new_tag_name);
        break;
    case req_add_multiple_roster_items:
        w.write_u8(roster_item_block_revision);
        w.write_u64(rid);
        w.write_u32(items.count());
        for (const abook_item_t& i : items)
            i.write(w, item_wire_extra);
        break;
    case req_delete_multiple_roster_items:
        w.write_u64(rid);
        write_id_array(w, item_ids);
        break;
    case req_move_multiple_roster_items:
        w.write_u64(source_roster_id);
        w.write_u64(target_roster_id);
        write_id_array(w, item_ids);
        break;
    case req_tag_multiple_roster_items:
    case req_untag_multiple_roster_items:
        w.write_u64(rid);
        write_id_array(w, item_ids);
        write_string_list(w, tag_names);
        break;
    case req_delete_multiple_roster_tags:
        w.write_u64(rid);
        write_string_list(w, tag_names);
        break;
    case req_rename_multiple_roster_tags:
        w.write_u64(rid);
        write_id_array(w, item_ids);
        w.write_string(rename_from);
        w.write_string(rename_to);
        break;
    default: break;
    }
}

roster_server_response_t::roster_server_response_t()
    : packet_t(make_type_word(type_code, packet_revision)) {}

roster_server_response_t::~roster_server_response_t() = default;

void roster_server_response_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
    reader.read_u32(request_id);
    uint8_t code = 0;
    reader.read_u8(code);
    result = result_t::make_vexnet(code);
    if (reader.failed() || !(result == vexnet_success))
        return;
    uint8_t k = 0;
    reader.read_u8(k);
    kind = k;
    reader.read_u64(value);
    if (!reader.failed() && kind <= last_server_kind)
        read_body(reader);
}

void roster_server_response_t::read_item_block(base::prot::data_reader_t& reader) {
    uint8_t revision = 0;
    reader.read_u8(revision);
    if (reader.failed() || revision != roster_item_block_revision)
        throw base::prot::invalid_revision_t("Invalid roster item revision",
                                             roster_item_block_revision, revision);
    reader.read_u32(item_flags);
    reader.read_u32(item_word);
    const bool with_tags = item_flags & item_flag_tags;
    const uint32_t n = read_count(reader, with_tags ? min_item_full + 4 : min_item_full);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i) {
        abook_item_t& item = items.append(abook_item_t());
        item.read(reader, item_wire_id | item_wire_extra);
        if (with_tags) {
            item.has_tags = 1;
            read_string_list(reader, item.tags);
        }
    }
}

void roster_server_response_t::read_body(base::prot::data_reader_t& reader) {
    switch (kind) {
    case req_get_rosters: {
        const uint32_t n = read_count(reader, min_roster);
        for (uint32_t i = 0; i < n && !reader.failed(); ++i)
            rosters.append(abook_roster_t()).read(reader);
        break;
    }
    case req_add_roster: reader.read_u64(rosters.append(abook_roster_t()).roster_id); break;
    case req_get_roster_items: read_item_block(reader); break;
    case req_add_roster_item: reader.read_u64(items.append(abook_item_t()).item_id); break;
    case req_get_roster_tags: {
        const uint32_t n = read_count(reader, min_tag);
        for (uint32_t i = 0; i < n && !reader.failed(); ++i) {
            abook_tag_t& t = tags.append(abook_tag_t());
            reader.read_sized_string(t.name);
            reader.read_u32(t.value);
        }
        reader.read_u64(tags_item_id);
        break;
    }
    case req_add_multiple_roster_items:
    case req_delete_multiple_roster_items:
    case req_move_multiple_roster_items:
    case req_tag_multiple_roster_items:
    case req_untag_multiple_roster_items:
    case req_delete_multiple_roster_tags:
    case req_rename_multiple_roster_tags:
        item_results.clear();
        read_item_results(reader, item_results, false);
        break;
    default: break;
    }
}

void register_roster_relay_packets(vexnet::relay_packet_table_t& table) {
    vexnet::register_relay_packet<roster_server_response_t>(table);
}

}  // namespace abook
