#include "abook/roster_kinds.h"

#include <algorithm>
#include <cstdint>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/session_packet.h"

namespace abook {

namespace {

const char* const kind_names[roster_kind_count] = {
    "req_invalid",
    "req_get_rosters",
    "req_add_roster",
    "req_delete_roster",
    "req_update_roster",
    "req_get_roster_items",
    "req_add_roster_item",
    "req_delete_roster_item",
    "req_update_roster_item",
    "req_tag_roster_item",
    "req_untag_roster_item",
    "req_get_roster_tags",
    "req_delete_roster_tag",
    "req_rename_roster_tag",
    "req_add_multiple_roster_items",
    "req_delete_multiple_roster_items",
    "req_move_multiple_roster_items",
    "req_tag_multiple_roster_items",
    "req_untag_multiple_roster_items",
    "req_delete_multiple_roster_tags",
    "req_rename_multiple_roster_tags",
    "req_add_multiple_rosters",
    "req_delete_multiple_rosters",
    "req_update_multiple_rosters",
    "req_roster_batch_o",
};

}  // namespace

// Kinds outside the table come only from a caller's fault; a name still
// beats reading past the table in a trace line.
const char* roster_request_name(int32_t kind) {
    if (kind < 0 || uint32_t(kind) >= roster_kind_count)
        return "req_unknown";
    return kind_names[kind];
}

roster_id_array_t::roster_id_array_t() { ids_.reserve(initial_capacity); }

roster_id_array_t::roster_id_array_t(const roster_id_array_t& other) : roster_id_array_t() {
    reserve(other.count());
    for (uint64_t id : other)
        ids_.append(id);
}

roster_id_array_t& roster_id_array_t::operator=(const roster_id_array_t& other) {
    roster_id_list_assign(*this, other);
    return *this;
}

void roster_id_list_assign(roster_id_array_t& target, const roster_id_array_t& other) {
    if (&target == &other)
        throw base::invalid_argument_exception_t("other");
    target.ids_.clear();
    const uint32_t n = other.count();
    if (n > target.ids_.capacity()) {
        // Doubling in 64 bits: a count near 2^32 must not wrap the loop.
        uint64_t capacity =
            std::max<uint32_t>(target.ids_.capacity(), roster_id_array_t::initial_capacity);
        while (capacity < n)
            capacity *= 2;
        target.ids_.reserve(uint32_t(std::min<uint64_t>(capacity, UINT32_MAX)));
    }
    for (uint64_t id : other)
        target.ids_.append(id);
}

roster_id_array_t::~roster_id_array_t() = default;

void roster_id_array_t::reserve(uint32_t n) {
    if (n > ids_.capacity())
        ids_.reserve(n);
}

uint32_t read_roster_count(base::prot::data_reader_t& reader, uint32_t min_size) {
    uint32_t n = 0;
    reader.read_u32(n);
    return prot::count_fits(reader, n, min_size) ? n : 0;
}

void write_id_array(base::prot::data_writer_t& writer, const roster_id_array_t& ids) {
    writer.write_u32(ids.count());
    for (uint64_t id : ids)
        writer.write_u64(id);
}

void read_id_array(base::prot::data_reader_t& reader, roster_id_array_t& ids) {
    const uint32_t n = read_roster_count(reader, 8);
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
    const uint32_t n = read_roster_count(reader, 4);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i)
        reader.read_sized_string(list.append(base::string_t()));
}

namespace {

constexpr uint8_t item_block_revision = 1;
constexpr uint32_t default_limit = 500;
constexpr uint32_t min_item_added = 4 + 4 + 4 + 4 + 4;  // wire flags 2

void write_query(base::prot::data_writer_t& w, const roster_items_query_t& q, bool server_form) {
    w.write_u32(server_form ? q.flags | roster_items_query_t::flag_paged : q.flags);
    w.write_u8(q.filter_mode);
    w.write_string(q.filter_text);
    write_string_list(w, q.tags);
    if (q.flags & roster_items_query_t::flag_bytes) {
        w.write_u8(q.byte1);
        w.write_u8(q.byte2);
    }
    const bool paged = q.flags & roster_items_query_t::flag_paged;
    if (paged || server_form)
        w.write_u32(q.offset);
    if (paged)
        w.write_u32(q.limit);
    else if (server_form)
        w.write_u32(q.limit == 0 || q.limit > default_limit ? default_limit : q.limit);
}

void read_query(base::prot::data_reader_t& r, roster_items_query_t& q) {
    r.read_u32(q.flags);
    r.read_u8(q.filter_mode);
    r.read_sized_string(q.filter_text);
    read_string_list(r, q.tags);
    if (q.flags & roster_items_query_t::flag_bytes) {
        r.read_u8(q.byte1);
        r.read_u8(q.byte2);
    }
    if (q.flags & roster_items_query_t::flag_paged) {
        r.read_u32(q.offset);
        r.read_u32(q.limit);
    }
}

}  // namespace

void roster_request_fields_t::write_body(base::prot::data_writer_t& w, bool server_form) const {
    const uint64_t rid = roster.roster_id;
    const bool block =
        server_form && (kind == req_get_roster_items || kind == req_add_roster_item ||
                        kind == req_update_roster_item || kind == req_add_multiple_roster_items);
    if (block)
        w.write_u8(item_block_revision);
    switch (kind) {
    case req_add_roster: w.write_string(roster.name); break;
    case req_delete_roster: w.write_u64(rid); break;
    case req_update_roster:
        w.write_u64(rid);
        w.write_string(roster.name);
        break;
    case req_get_roster_items:
        w.write_u64(rid);
        write_query(w, query, server_form);
        break;
    case req_add_roster_item:
        w.write_u64(rid);
        item.write(w, item_wire_extra);
        break;
    case req_update_roster_item:
        w.write_u64(rid);
        item.write(w, item_wire_id | item_wire_extra);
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

void roster_request_fields_t::read_body(base::prot::data_reader_t& r) {
    uint64_t& rid = roster.roster_id;
    switch (kind) {
    case req_add_roster: r.read_sized_string(roster.name); break;
    case req_delete_roster: r.read_u64(rid); break;
    case req_update_roster:
        r.read_u64(rid);
        r.read_sized_string(roster.name);
        break;
    case req_get_roster_items:
        r.read_u64(rid);
        read_query(r, query);
        break;
    case req_add_roster_item:
        r.read_u64(rid);
        item.read(r, item_wire_extra);
        break;
    case req_update_roster_item:
        r.read_u64(rid);
        item.read(r, item_wire_id | item_wire_extra);
        break;
    case req_delete_roster_item:
        r.read_u64(rid);
        r.read_u64(item.item_id);
        break;
    case req_tag_roster_item:
    case req_untag_roster_item:
        r.read_u64(rid);
        r.read_u64(item.item_id);
        r.read_sized_string(tag.name);
        break;
    case req_get_roster_tags:
        r.read_u64(rid);
        r.read_u64(tags_item_id);
        break;
    case req_delete_roster_tag:
        r.read_u64(rid);
        r.read_sized_string(tag.name);
        break;
    case req_rename_roster_tag:
        r.read_u64(rid);
        r.read_sized_string(tag.name);
        r.read_sized_string(new_tag_name);
        break;
    case req_add_multiple_roster_items: {
        r.read_u64(rid);
        const uint32_t n = read_roster_count(r, min_item_added);
        for (uint32_t i = 0; i < n && !r.failed(); ++i)
            items.append(abook_item_t()).read(r, item_wire_extra);
        break;
    }
    case req_delete_multiple_roster_items:
        r.read_u64(rid);
        read_id_array(r, item_ids);
        break;
    case req_move_multiple_roster_items:
        r.read_u64(source_roster_id);
        r.read_u64(target_roster_id);
        read_id_array(r, item_ids);
        break;
    case req_tag_multiple_roster_items:
    case req_untag_multiple_roster_items:
        r.read_u64(rid);
        read_id_array(r, item_ids);
        read_string_list(r, tag_names);
        break;
    case req_delete_multiple_roster_tags:
        r.read_u64(rid);
        read_string_list(r, tag_names);
        break;
    case req_rename_multiple_roster_tags:
        r.read_u64(rid);
        read_id_array(r, item_ids);
        r.read_sized_string(rename_from);
        r.read_sized_string(rename_to);
        break;
    default: break;
    }
}

}  // namespace abook
