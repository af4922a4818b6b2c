#include "abook/records.h"

#include <cstring>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/text_format.h"
#include "vexnet/address.h"

namespace abook {

namespace {

base::string_t decimal(uint32_t value) { return base::string_t::format("%u", value); }

base::string_t lowered(const base::string_t& text) {
    base::string_t copy = text;
    copy.to_lower();
    return copy;
}

bool contains(const base::string_t& text, const base::string_t& pattern) {
    return text.find(pattern) >= 0;
}

}  // namespace

abook_item_t::abook_item_t() = default;

abook_item_t abook_item_t::make(const base::string_t& item_name, const base::string_t& item_alias,
                                const base::string_t& item_host, const base::string_t& extra) {
    abook_item_t item;
    item.name = item_name;
    item.alias = item_alias;
    item.host = item_host;
    item.extra_text = extra;
    return item;
}

abook_item_t abook_item_t::from_peer(uint32_t peer_client_id, const base::string_t& address_text,
                                     const base::string_t& peer_name) {
    abook_item_t item;
    item.name = peer_name;
    item.client_id = peer_client_id;
    item.alias = address_text;
    if (peer_client_id == 0)
        item.host = address_text;
    return item;
}

base::string_t abook_item_t::address_with(const base::string_t& id_text) const {
    base::string_t out;
    if (!alias.empty())
        out = alias;
    else if (client_id != 0)
        out = id_text;
    else
        out = host;
    out += suffix;
    return out;
}

base::string_t abook_item_t::address() const { return address_with(decimal(client_id)); }

base::string_t abook_item_t::display_address() const {
    return address_with(base::format_thousands(client_id));
}

base::string_t abook_item_t::display_client_id() const {
    if (client_id == 0)
        return {};
    base::string_t out = base::format_thousands(client_id);
    out += suffix;
    return out;
}

base::string_t abook_item_t::display_name() const {
    return name.empty() ? display_address() : name;
}

bool abook_item_t::has_address() const { return !address().empty(); }

void abook_item_t::assign_address(const vexnet::address_t& a) {
    client_id = a.client_id();
    alias = a.alias();
    host = a.host_text();
    suffix = a.suffix_text();
}

bool abook_item_t::matches(const base::string_t& filter) const {
    if (filter.empty())
        return true;
    return contains(decimal(client_id), filter) || contains(lowered(alias), filter) ||
           contains(lowered(host), filter) || contains(lowered(name), filter) ||
           contains(suffix, filter);
}

bool abook_item_t::same_target(const abook_item_t& other) const {
    if (!suffix.equals(other.suffix))
        return false;
    if (client_id != 0 && other.client_id != 0)
        return client_id == other.client_id;
    if (!alias.empty() || !other.alias.empty())
        return alias.equals(other.alias);
    if (!host.empty() || !other.host.empty())
        return host.equals(other.host);
    return name.equals(other.name);
}

bool abook_item_t::equals(const abook_item_t& other) const {
    return client_id == other.client_id && address().equals(other.address()) &&
           alias.equals(other.alias) && host.equals(other.host) && name.equals(other.name) &&
           suffix.equals(other.suffix);
}

bool abook_item_t::less_by_display_name(const abook_item_t& other) const {
    const int c = display_name().compare(other.display_name(), base::compare_nocase);
    return c != 0 ? c < 0 : item_id < other.item_id;
}

void abook_item_t::write(base::prot::data_writer_t& writer, uint32_t wire_flags) const {
    if (wire_flags & item_wire_id)
        writer.write_u64(item_id);
    writer.write_string(name);
    if (suffix.empty()) {
        writer.write_u32(client_id);
        writer.write_string(alias);
        writer.write_string(host);
    } else {
        // An empty string and a client ID of 0 are the same four zero bytes.
        writer.write_u32(0);
        writer.write_string(base::string_t());
        writer.write_string(address());
    }
    if (wire_flags & item_wire_extra)
        writer.write_string(extra_text);
}

void abook_item_t::read(base::prot::data_reader_t& reader, uint32_t wire_flags) {
    if (wire_flags & item_wire_id)
        reader.read_u64(item_id);
    reader.read_sized_string(name);
    reader.read_u32(client_id);
    reader.read_sized_string(alias);
    reader.read_sized_string(host);
    const void* found = std::memchr(host.c_str(), '/', host.length());
    const int32_t slash = found ? int32_t(static_cast<const char*>(found) - host.c_str()) : -1;
    if (!reader.failed() && slash >= 0) {
        if (client_id == 0 && alias.empty()) {
            assign_address(vexnet::address_t::from_text(host));
        } else {
            suffix = host.substr(uint32_t(slash));
            host = host.substr(0, slash);
        }
    }
    if (wire_flags & item_wire_extra)
        reader.read_sized_string(extra_text);
}

void roster_entries_format(const abook_item_t& item, base::string_t& out, bool favourite) {
    if (!out.empty())
        out += ";";
    out += item.address();
    out += ",";
    if (item.client_id != 0)
        out += decimal(item.client_id);
    out += ",";
    out += item.name;
    out += ",";
    if (favourite)
        out += "fav";
}

base::string_t text_after_last_slash(const base::string_t& text) {
    const char* s = text.c_str();
    for (uint32_t i = text.length(); i > 0; --i)
        if (s[i - 1] == '/')
            return text.substr(i);
    return text;
}

abook_roster_t::abook_roster_t() = default;

abook_roster_t::abook_roster_t(const base::string_t& roster_name) : name(roster_name) {}

bool abook_roster_t::equals(const abook_roster_t& other) const {
    return roster_id == other.roster_id && name.equals(other.name);
}

bool abook_roster_t::less(const abook_roster_t& other) const {
    const int c = name.compare(other.name, base::compare_nocase);
    return c != 0 ? c < 0 : roster_id < other.roster_id;
}

void abook_roster_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u64(roster_id);
    writer.write_string(name);
    writer.write_u16(attributes);
}

void abook_roster_t::read(base::prot::data_reader_t& reader) {
    reader.read_u64(roster_id);
    reader.read_sized_string(name);
    reader.read_u16(attributes);
}

abook_tag_t::abook_tag_t() = default;

void abook_tag_t::write(base::prot::data_writer_t& writer) const {
    writer.write_string(name);
    writer.write_u32(value);
    writer.write_u8(flag);
}

void abook_tag_t::read(base::prot::data_reader_t& reader) {
    reader.read_sized_string(name);
    reader.read_u32(value);
    reader.read_u8(flag);
}

bool abook_tag_less(const abook_tag_t& a, const abook_tag_t& b) {
    return a.name.compare(b.name, base::compare_nocase) < 0;
}

}  // namespace abook
