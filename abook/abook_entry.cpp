#include "abook/abook_entry.h"

#include <cstring>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace abook {

void discovery_record_write(const abook_entry_t& entry, base::prot::data_writer_t& writer) {
    writer.write_u32(entry.word1);
    entry.item.write_with_id(writer);
    writer.write_shared_buffer(entry.data);
    writer.write_u8(uint8_t(entry.word2));
    writer.write_string(entry.text1);
    writer.write_string(entry.text2);
}

void discovery_peer_read(abook_entry_t& entry, base::prot::data_reader_t& reader) {
    reader.read_u32(entry.word1);
    entry.item.read_with_id(reader);
    reader.read_shared_buffer(entry.data);
    uint8_t os = 0;
    reader.read_u8(os);
    if (!reader.failed())
        entry.word2 = os;
    reader.read_sized_string(entry.text1);
    reader.read_sized_string(entry.text2);
}

namespace {

// By length and bytes: a picture without storage equals an empty one read
// from the wire.
bool same_bytes(const base::shared_buffer_t& a, const base::shared_buffer_t& b) {
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

bool discovery_peer_equal(const abook_entry_t& a, const abook_entry_t& b) {
    return a.item.client_id == b.item.client_id && a.item.name.equals(b.item.name) &&
           a.item.alias.equals(b.item.alias) && a.text1.equals(b.text1) &&
           same_bytes(a.data, b.data) && a.text2.equals(b.text2) && a.word2 == b.word2 &&
           a.word1 == b.word1;
}

const char* discovery_os_name(uint32_t os_kind) {
    static const char* const names[] = {"Windows", "Linux",   "FreeBSD", "macOS",
                                        "iOS",     "Android", "tvOS"};
    return os_kind >= 1 && os_kind <= 7 ? names[os_kind - 1] : "Unknown";
}

base::string_t discovery_peer_to_string(const abook_entry_t& entry) {
    return base::string_t::format(
        "cid: %u, alias: %s, os: %s, comp_name: %s, user_name: %s, prefix: %s, picture size: %u",
        entry.item.client_id, entry.item.alias.c_str(), discovery_os_name(entry.word2),
        entry.text1.c_str(), entry.item.name.c_str(), entry.text2.c_str(), entry.data.size());
}

}  // namespace abook
