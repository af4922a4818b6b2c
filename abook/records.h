// abook/records.h: the address-book entry that names a remote client
// everywhere (address books, recent sessions, discovered clients, lists of
// the user interface), and the small records that travel beside it in the
// roster packets: an address book, a tag and the get-items query.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "base/text/string_containers.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {
class address_t;
}

namespace abook {

// Wire-flag bits of abook_item_t::write and read.
inline constexpr uint32_t item_wire_id = 0x1;     // the 64-bit item id leads
inline constexpr uint32_t item_wire_extra = 0x2;  // the extra text closes

// A plain value; copies are deep. Addressed by its alias, else its client
// ID, else its host, followed by the suffix.
class abook_item_t {
public:
    abook_item_t();
    static abook_item_t make(const base::string_t& name, const base::string_t& alias,
                             const base::string_t& host, const base::string_t& extra);
    // A peer known by client ID (0: none), the address text it was found
    // under and its name: the text is the alias, and the host as well when
    // there is no client ID.
    static abook_item_t from_peer(uint32_t peer_client_id, const base::string_t& address_text,
                                  const base::string_t& peer_name);

    uint32_t get_client_id() const { return client_id; }
    // Alias, else the client ID in decimal, else the host; then the suffix.
    base::string_t address() const;
    // As address(), the client ID grouped by thousands.
    base::string_t display_address() const;
    // The grouped client ID and the suffix; empty without a client ID.
    base::string_t display_client_id() const;
    base::string_t display_name() const;
    bool has_address() const;
    // Client ID, alias, host and suffix from `a`; the rest untouched.
    void assign_address(const vexnet::address_t& a);
    // Substring search over the ID, the lower-cased alias, host and name,
    // and the suffix; an empty filter matches.
    bool matches(const base::string_t& filter) const;
    bool same_target(const abook_item_t& other) const;
    bool differs_in_target(const abook_item_t& other) const { return !same_target(other); }
    // Client ID, connect address, alias, host, name and suffix.
    bool equals(const abook_item_t& other) const;
    bool less_by_display_name(const abook_item_t& other) const;

    // With a suffix the entry travels as its connect address in the host
    // field (client ID and alias empty) and comes back through the
    // address parser.
    void write(base::prot::data_writer_t& writer, uint32_t wire_flags) const;
    // Into a fresh entry; a short input fails the reader and leaves the
    // entry partly filled for the caller to discard.
    void read(base::prot::data_reader_t& reader, uint32_t wire_flags);
    void write_with_id(base::prot::data_writer_t& writer) const { write(writer, item_wire_id); }
    void read_with_id(base::prot::data_reader_t& reader) { read(reader, item_wire_id); }

    uint64_t item_id = 0;
    base::string_t name;
    uint32_t client_id = 0;
    base::string_t alias;
    base::string_t host;
    base::string_t extra_text;
    base::string_t suffix;  // "" or from its first "/" on
    base::string_list_t tags;
    uint8_t has_tags = 0;

private:
    base::string_t address_with(const base::string_t& id_text) const;
};

// The text form of the recent-sessions and favourites settings:
// "address,client id,name," and "fav" for a favourite; entries joined by
// ";". Nothing is escaped.
void roster_entries_format(const abook_item_t& item, base::string_t& out, bool favourite);

// The part after the last "/"; the whole text without one.
base::string_t text_after_last_slash(const base::string_t& text);

// One address book.
class abook_roster_t {
public:
    abook_roster_t();
    explicit abook_roster_t(const base::string_t& roster_name);

    const base::string_t& get_name() const { return name; }
    bool equals(const abook_roster_t& other) const;
    bool not_equals(const abook_roster_t& other) const { return !equals(other); }
    // Case-insensitive names; on a tie the smaller id first.
    bool less(const abook_roster_t& other) const;
    // u64 id, string name, u16 attributes.
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    uint64_t roster_id = 0;
    base::string_t name;
    uint16_t attributes = 0;
};

// One tag of an address book; `flag` is local and never delivered.
class abook_tag_t {
public:
    abook_tag_t();
    // String name, u32 value, the flag as one byte.
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    bool operator==(const abook_tag_t& other) const { return name.equals(other.name); }
    bool operator!=(const abook_tag_t& other) const { return !(*this == other); }

    base::string_t name;
    uint32_t value = 0;
    uint8_t flag = 0;
};

// Case-insensitive order of tag names.
bool abook_tag_less(const abook_tag_t& a, const abook_tag_t& b);

// The parameters of a get-items request.
struct roster_items_query_t {
    static constexpr uint32_t flag_paged = 0x1;      // offset and limit sent unchanged
    static constexpr uint32_t flag_bytes = 0x2;      // byte1 and byte2 travel
    static constexpr uint32_t flag_with_tags = 0x4;  // every item with its tags

    uint32_t flags = flag_bytes;
    uint8_t filter_mode = 1;
    base::string_t filter_text;
    base::string_list_t tags;
    uint8_t byte1 = 0;
    uint8_t byte2 = 0;
    uint32_t offset = 0;
    uint32_t limit = 0;
};

}  // namespace abook
