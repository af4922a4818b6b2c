// service/platform/trace_files.h: the service's two journals for the administrator,
// "connection_trace.txt" (admitted, refused and invited sessions; lines
// end "\r\n") and "file_transfer_trace.txt" (files through the clipboard,
// the file manager and finished print jobs; lines end "\n"). Each line is
// one append under an exclusive flock, so several processes may write one
// file; a file is created 0644 and never truncated or rotated.
//
// The files live in the global configuration folder for the system-wide
// service and in the user's data folder otherwise; the names are fixed, so
// nothing a peer sends can steer the path. Control characters in texts a
// peer chose (names of peers, files, documents) are written escaped ("\n"
// as backslash and n, others as "\xHH") so that one line stays one event.
// File errors lose the line and nothing else.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace service {

// Which folder a writer uses: the system service's or the user's. Each
// writer copies its service's flag when it is constructed.
struct trace_location_t {
    bool is_system = false;
};

// The two folders (absolute; an empty folder disables its files). Set once
// at start by the program before any writer runs.
void set_trace_folders(const base::string_t& global_folder, const base::string_t& user_folder);
// The clock of the time column (tests); null restores time().
void set_trace_clock(time_t (*clock)());

// The file `name` in the folder of `location`; "" when that folder is unset.
base::string_t trace_file_path(trace_location_t location, const char* name);
// One locked append of `line` to `path` (created 0644 when missing).
void append_trace_line(const base::string_t& path, const base::string_t& line);
// Control characters escaped as described above.
base::string_t escape_trace_text(const base::string_t& text);

// --- Connection trace.
enum conn_trace_kind_t : uint32_t {
    conn_trace_token = 0,
    conn_trace_password = 1,
    conn_trace_user = 2,
    conn_trace_user_switch = 3,
    conn_trace_restored = 4,
    conn_trace_rejected = 6,
    conn_trace_invitation = 7,
    conn_trace_invitation_rejected = 8,
    conn_trace_invitation_canceled = 9,
};
// "Incoming|Outgoing    YYYY-MM-DD, HH:MM    <event>    <peer right-aligned
// in 20 characters>    <number as signed>\r\n".
base::string_t conn_trace_line(const base::string_t& peer, uint32_t number, uint32_t kind,
                               bool incoming);
void conn_trace_write(trace_location_t location, const base::string_t& peer, uint32_t number,
                      uint32_t kind, bool incoming);

// --- File-transfer trace.
// One transfer entry of a clipboard or file-manager packet.
struct ft_trace_entry_t {
    base::string_t name;
    uint64_t transferred = 0;  // bytes
    uint64_t total = 0;        // bytes
};
// "start ", "cancel", "abort ", "finish" for 0..3, else "".
const char* ft_trace_action_text(uint32_t action);
// "download" for 1, "upload  " for 2, else "".
const char* ft_trace_direction_text(uint32_t direction);
// "'<name>' (~<transferred> out of <total>)".
base::string_t ft_trace_file_text(const ft_trace_entry_t& entry);
void ft_trace_write(trace_location_t location, const base::string_t& line);
// Clipboard packet 0x19: a "start " line when it carries a named entry.
void ft_trace_clipboard_start(trace_location_t location, const ft_trace_entry_t* entry,
                              uint32_t direction);
// Clipboard packet 0x16: a "finish" line when its state is 3 and it
// carries a named entry.
void ft_trace_clipboard_finish(trace_location_t location, uint8_t state,
                               const ft_trace_entry_t* entry, uint32_t direction);
// File-manager packet 0x29: with operation 7 and a transfer record, one
// line per entry with the record's action.
void ft_trace_file_manager(trace_location_t location, uint8_t operation, const uint32_t* action,
                           const std::vector<ft_trace_entry_t>& entries, uint32_t direction);
// IPC packet 0x4f: a "finish" line for state 5 and a non-empty name.
void ft_trace_printer(trace_location_t location, uint8_t state,
                      const base::shared_buffer_t& name_bytes, uint32_t direction);

}  // namespace service
