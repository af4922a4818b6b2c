// discovery/announcement.h: the content of one discovery datagram: a short
// header (revision, flags, program version, the sender's discovery port and
// network ID) and the sender's abook_entry_t.
#pragma once

#include <cstdint>

#include "abook/abook_entry.h"
#include "base/system/version.h"
#include "base/text/string.h"

namespace base {
class shared_buffer_t;
}
namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace discovery {

class discovery_announcement_t {
public:
    static constexpr uint32_t flag_hidden = 0x1;
    static constexpr uint32_t flag_response_needed = 0x2;

    // Revision 0, no flags, this program's version, port 0, no network ID
    // and an empty entry.
    discovery_announcement_t();
    // Read from the bytes; never throws. Fields past the end of the bytes
    // keep their empty values (the version is all zero), bytes after the
    // last field are ignored.
    static discovery_announcement_t from_bytes(const base::shared_buffer_t& bytes);

    void read(base::prot::data_reader_t& reader);
    void write(base::prot::data_writer_t& writer) const;
    // The written bytes.
    base::shared_buffer_t to_bytes() const;

    bool is_hidden() const { return flags & flag_hidden; }
    bool is_response_needed() const { return flags & flag_response_needed; }
    void set_hidden(bool on);
    // Returns the new flags word.
    uint32_t set_response_needed(bool on);

    uint16_t revision = 0;
    uint32_t flags = 0;
    base::version_t version;
    uint16_t port = 0;
    base::string_t network_id;
    abook::abook_entry_t entry;
};

// The log text of the header.
base::string_t discovery_announcement_to_string(const discovery_announcement_t& announcement);

}  // namespace discovery
