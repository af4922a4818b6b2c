// service/sessions/transfer_trace.h: the file-transfer trace lines of the records a
// running session passes between the local process and the peer: clipboard
// file requests (0x19) start a file, clipboard file closings (0x16 kind 3)
// finish one, and the file manager's trace events (0x29 kind 7) name the
// files of one action. The record is read from its bytes (type byte first)
// and nothing else is decoded; bytes that do not hold such a record write
// nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"
#include "service/platform/trace_files.h"

namespace prot {
class element_t;
}

namespace service {

// One file of a file-manager trace event as it travels: name, size and
// bytes transferred.
struct transfer_status_item_t {
    base::string_t name;
    uint64_t size = 0;
    uint64_t transferred = 0;
};
// The item of a received element, null when the element is another kind.
const transfer_status_item_t* transfer_status_item_of(const prot::element_t* element);
// Registers the element of the trace events' item list unless one is
// registered already, so that a session can decode 0x29 kind 7.
void register_transfer_status_items();

enum class transfer_event_kind_t { none, clipboard_start, clipboard_finish, file_manager };

// What one record traces.
struct transfer_event_t {
    transfer_event_kind_t kind = transfer_event_kind_t::none;
    uint32_t action = 0;  // file manager: the event's action number
    std::vector<ft_trace_entry_t> entries;
};

// The trace event of a record; kind none for other records and for bytes
// that do not hold a whole one.
transfer_event_t read_transfer_event(const uint8_t* bytes, uint32_t length);

// Writes the record's lines (direction 1 toward the peer, 2 from it).
void trace_transfer_record(trace_location_t location, const uint8_t* bytes, uint32_t length,
                           uint32_t direction);

}  // namespace service
