// abook/roster_kinds.h: the numbered roster operations that every roster
// packet, sender and listener points to, and the records only the roster
// requests use: the per-entry result, the growable id array and one entry
// of an address-book batch.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "base/errors/result.h"
#include "base/memory/array.h"
#include "base/memory/list.h"
#include "base/text/string.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace abook {

// Kinds 1 to 20 reach the server; 24 is carried out by the service itself;
// 0 and 21 to 23 are names only.
enum roster_kind_t : uint32_t {
    req_invalid = 0,
    req_get_rosters = 1,
    req_add_roster = 2,
    req_delete_roster = 3,
    req_update_roster = 4,
    req_get_roster_items = 5,
    req_add_roster_item = 6,
    req_delete_roster_item = 7,
    req_update_roster_item = 8,
    req_tag_roster_item = 9,
    req_untag_roster_item = 10,
    req_get_roster_tags = 11,
    req_delete_roster_tag = 12,
    req_rename_roster_tag = 13,
    req_add_multiple_roster_items = 14,
    req_delete_multiple_roster_items = 15,
    req_move_multiple_roster_items = 16,
    req_tag_multiple_roster_items = 17,
    req_untag_multiple_roster_items = 18,
    req_delete_multiple_roster_tags = 19,
    req_rename_multiple_roster_tags = 20,
    req_add_multiple_rosters = 21,
    req_delete_multiple_rosters = 22,
    req_update_multiple_rosters = 23,
    req_roster_batch_o = 24,
};
inline constexpr uint32_t roster_kind_count = 25;
// The last kind a server packet carries a body for.
inline constexpr uint32_t last_server_kind = 20;

// The static name of kinds 0 to 24; "req_unknown" for any other value.
const char* roster_request_name(int32_t kind);

// One entry of the answer to kinds 14 to 20.
struct roster_item_result_t {
    uint64_t id = 0;
    result_t result;
    base::string_t text;
};

// Item ids of a request: room for 5 at first, doubling as it grows.
class roster_id_array_t {
public:
    static constexpr uint32_t initial_capacity = 5;
    roster_id_array_t();
    roster_id_array_t(const roster_id_array_t& other);
    // roster_id_list_assign.
    roster_id_array_t& operator=(const roster_id_array_t& other);
    ~roster_id_array_t();

    void append(uint64_t id) { ids_.append(id); }
    void clear() { ids_.clear(); }
    // Room for at least n ids (for a count already checked against the
    // input).
    void reserve(uint32_t n);
    uint32_t count() const { return ids_.count(); }
    uint32_t capacity() const { return ids_.capacity(); }
    uint64_t operator[](uint32_t i) const { return ids_[i]; }
    const uint64_t* begin() const { return ids_.begin(); }
    const uint64_t* end() const { return ids_.end(); }

private:
    friend void roster_id_list_assign(roster_id_array_t& target, const roster_id_array_t& other);

    base::array_t<uint64_t> ids_;
};

// Makes `target` a copy of `other`: emptied, then room for 5 ids when
// that suffices, else its capacity (or 5) doubled until `other` fits, and
// the ids in order. Assigning an array to itself is a fault of the
// caller: throws base::invalid_argument_exception_t("other").
void roster_id_list_assign(roster_id_array_t& target, const roster_id_array_t& other);

// One address-book operation of a batch (kind 24).
struct roster_batch_entry_t {
    static constexpr uint32_t op_add = 2;
    static constexpr uint32_t op_delete = 3;
    static constexpr uint32_t op_update = 4;

    uint64_t local_value = 0;  // never sent
    uint32_t op = 0;
    uint32_t status = 0;
    abook_roster_t previous;
    abook_roster_t requested;
};

// The fields of a roster request that the server packet and the IPC
// packet share, and their bodies by kind. Fields the kind does not use
// stay as constructed and are not written.
struct roster_request_fields_t {
    // The body after the header. The server form adds the item-block
    // revision before kinds 5, 6, 8 and 14 and sends the query's offset
    // and limit always (a limit of 0 or above 500 as 500 unless paged); the
    // IPC form sends them only for a paged query. Kinds above 20 have no
    // body.
    void write_body(base::prot::data_writer_t& writer, bool server_form) const;
    // The IPC form; counts are checked against the bytes left first.
    void read_body(base::prot::data_reader_t& reader);

    uint32_t kind = 0;
    uint64_t value = 0;
    abook_roster_t roster;
    abook_item_t item;
    roster_items_query_t query;
    abook_tag_t tag;
    uint64_t tags_item_id = 0;
    base::string_t new_tag_name;
    base::list_t<abook_item_t> items;
    roster_id_array_t item_ids;
    base::string_list_t tag_names;
    uint64_t source_roster_id = 0;
    uint64_t target_roster_id = 0;
    base::string_t rename_from;
    base::string_t rename_to;
};

// Shared by the server and IPC packets: a u32 count and that many ids, or
// strings, each count checked against the bytes left first.
void write_id_array(base::prot::data_writer_t& writer, const roster_id_array_t& ids);
void read_id_array(base::prot::data_reader_t& reader, roster_id_array_t& ids);
void write_string_list(base::prot::data_writer_t& writer, const base::string_list_t& list);
void read_string_list(base::prot::data_reader_t& reader, base::string_list_t& list);
// A u32 count read and checked against `min_size` bytes per element; 0
// when the read or the check failed (the reader is then failed).
uint32_t read_roster_count(base::prot::data_reader_t& reader, uint32_t min_size);

}  // namespace abook
