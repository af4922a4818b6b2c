// abook/abook_entry.h: a client found on the local network: its discovered
// record with the address-book item (client ID, alias and user name), the
// picture, the platform, the computer name and the product prefix. The
// same bytes travel in the discovery datagrams and the front ends' IPC.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace abook {

// Platforms of os_kind (word2); this system announces linux.
enum discovery_os_t : uint32_t {
    discovery_os_unset = 0,
    discovery_os_windows = 1,
    discovery_os_linux = 2,
    discovery_os_freebsd = 3,
    discovery_os_macos = 4,
    discovery_os_ios = 5,
    discovery_os_android = 6,
    discovery_os_tvos = 7,
};

struct abook_entry_t {
    uint32_t word1 = 0;          // reserved: 0 from us, a received value is kept
    abook_item_t item;           // client ID, alias, user name (item.name)
    base::shared_buffer_t data;  // the user's picture, raw bytes; empty: none
    uint32_t word2 = 0;          // the platform (discovery_os_t), one byte on the wire
    base::string_t text1;        // computer name
    base::string_t text2;        // product prefix ("qx")
};

// Reserved word, the item with its id and without the extra text, the
// picture as a byte block, the platform byte, computer name and prefix.
void discovery_record_write(const abook_entry_t& entry, base::prot::data_writer_t& writer);
// The same fields in the same order. A field that does not fit fails the
// reader and leaves that field and every later one as they were.
void discovery_peer_read(abook_entry_t& entry, base::prot::data_reader_t& reader);

// Client IDs, user names, aliases, computer names, pictures, prefixes,
// platforms and reserved words equal; the item id, host, suffix, tags and
// extra text take no part.
bool discovery_peer_equal(const abook_entry_t& a, const abook_entry_t& b);
inline bool discovery_peer_differs(const abook_entry_t& a, const abook_entry_t& b) {
    return !discovery_peer_equal(a, b);
}

// "Windows", "Linux", ... or "Unknown".
const char* discovery_os_name(uint32_t os_kind);
// The log text of an entry.
base::string_t discovery_peer_to_string(const abook_entry_t& entry);

}  // namespace abook
