#include "abook/roster_server_packets.h"

#include <cstring>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/session_packet.h"
#include "vexnet/relay_msgs.h"

namespace abook {

namespace {

// Least bytes of one element on the wire, for the count checks.
constexpr uint32_t min_roster = 8 + 4 + 2;
constexpr uint32_t min_item_full = 8 + 4 + 4 + 4 + 4 + 4;  // wire flags 3
constexpr uint32_t min_tag = 4 + 4;
constexpr uint32_t min_item_result = 8 + 1 + 4;

}  // namespace

void read_roster_list(base::prot::data_reader_t& reader, base::list_t<abook_roster_t>& list) {
    const uint32_t n = read_roster_count(reader, min_roster);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i)
        list.append(abook_roster_t()).read(reader);
}

void read_item_list(base::prot::data_reader_t& reader, base::list_t<abook_item_t>& list,
                    bool with_tags) {
    const uint32_t n = read_roster_count(reader, with_tags ? min_item_full + 4 : min_item_full);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i) {
        abook_item_t& item = list.append(abook_item_t());
        item.read(reader, item_wire_id | item_wire_extra);
        if (with_tags) {
            item.has_tags = 1;
            read_string_list(reader, item.tags);
        }
    }
}

namespace {

// Walks bytes without a reader: a reader fails for good at the first short
// read, and a list that is not taken whole is read again from its start.
struct byte_walk_t {
    const uint8_t* at;
    uint32_t left;

    bool u32(uint32_t& value) {
        if (left < 4)
            return false;
        value = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
        return skip(4);
    }
    bool skip(uint32_t n) {
        if (n > left)
            return false;
        at += n;
        left -= n;
        return true;
    }
    // A count that read_roster_count takes as it stands.
    bool count(uint32_t& n, uint32_t min_size) { return u32(n) && uint64_t(n) * min_size <= left; }
    // A text that reading keeps byte for byte.
    bool text(bool host) {
        uint32_t n = 0;
        if (!u32(n) || n > left)
            return false;
        if (n >= 3 && at[0] == 0xef && at[1] == 0xbb && at[2] == 0xbf)
            return false;
        if (n > 0 && at[n - 1] == 0)
            return false;
        if (host && std::memchr(at, '/', n) != nullptr)
            return false;
        return skip(n);
    }
};

}  // namespace

bool take_exact_item_list(base::prot::data_reader_t& reader, bool with_tags,
                          base::shared_buffer_t& bytes) {
    const uint8_t* start = reader.failed() ? nullptr : reader.current();
    if (start == nullptr)
        return false;
    byte_walk_t walk{start, reader.remaining()};
    uint32_t n = 0;
    if (!walk.count(n, with_tags ? min_item_full + 4 : min_item_full))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        // Item id, name, client ID, alias, host, extra text.
        if (!walk.skip(8) || !walk.text(false) || !walk.skip(4) || !walk.text(false) ||
            !walk.text(true) || !walk.text(false))
            return false;
        if (!with_tags)
            continue;
        uint32_t tags = 0;
        if (!walk.count(tags, 4))
            return false;
        for (uint32_t t = 0; t < tags; ++t)
            if (!walk.text(false))
                return false;
    }
    const uint32_t length = uint32_t(walk.at - start);
    bytes = base::shared_buffer_t::from_bytes(start, length);
    return reader.skip(length);
}

void read_tag_list(base::prot::data_reader_t& reader, base::list_t<abook_tag_t>& list,
                   uint64_t& tags_item_id) {
    const uint32_t n = read_roster_count(reader, min_tag);
    for (uint32_t i = 0; i < n && !reader.failed(); ++i) {
        abook_tag_t& t = list.append(abook_tag_t());
        reader.read_sized_string(t.name);
        reader.read_u32(t.value);
    }
    reader.read_u64(tags_item_id);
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
    const uint32_t n =
        read_roster_count(reader, full_result ? min_item_result + 4 : min_item_result);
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
    : relay_request_t(make_type_word(type_code, packet_revision)) {}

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
    write_body(writer, true);
}

roster_server_response_t::roster_server_response_t()
    : relay_response_t(make_type_word(type_code, packet_revision)) {}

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
    if (keep_item_bytes && take_exact_item_list(reader, item_flags & item_flag_tags, item_bytes))
        return;
    read_item_list(reader, items, item_flags & item_flag_tags);
}

void roster_server_response_t::read_body(base::prot::data_reader_t& reader) {
    switch (kind) {
    case req_get_rosters: read_roster_list(reader, rosters); break;
    case req_add_roster: reader.read_u64(rosters.append(abook_roster_t()).roster_id); break;
    case req_get_roster_items: read_item_block(reader); break;
    case req_add_roster_item: reader.read_u64(items.append(abook_item_t()).item_id); break;
    case req_get_roster_tags: read_tag_list(reader, tags, tags_item_id); break;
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
