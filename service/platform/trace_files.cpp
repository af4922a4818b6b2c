#include "service/platform/trace_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/log/log.h"
#include "base/time/time_format.h"

namespace service {
namespace {

const base::logger_t& trace_files_logger() {
    static const base::logger_t log("trace_files");
    return log;
}

std::mutex folders_mutex;
base::string_t global_trace_folder;
base::string_t user_trace_folder;
std::atomic<time_t (*)()> trace_clock{nullptr};

time_t now() {
    time_t (*clock)() = trace_clock.load();
    return clock ? clock() : time(nullptr);
}

base::string_t time_text() {
    const time_t t = now();
    base::string_t text = base::format_local_date(t);
    text.append(", ");
    text.append(base::format_local_hm(t));
    return text;
}

// Characters of UTF-8 text (continuation bytes do not count).
uint32_t char_count(const base::string_t& text) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < text.length(); ++i)
        n += (uint8_t(text.at(i)) & 0xc0) != 0x80;
    return n;
}

const char* event_text(uint32_t kind, bool incoming) {
    switch (kind) {
    case conn_trace_token: return "Token              ";
    case conn_trace_password: return "Passwd             ";
    case conn_trace_user: return "User               ";
    case conn_trace_user_switch: return "UserSwitch         ";
    case conn_trace_restored: return "Restored           ";
    case conn_trace_rejected: return "REJECTED           ";
    case conn_trace_invitation: return incoming ? "Invitation Received" : "Invitation Sent    ";
    case conn_trace_invitation_rejected: return "Invitation REJECTED";
    case conn_trace_invitation_canceled: return "Invitation Canceled";
    default: return "?";
    }
}

bool write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        bytes += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

void set_trace_folders(const base::string_t& global_folder, const base::string_t& user_folder) {
    std::lock_guard<std::mutex> lock(folders_mutex);
    global_trace_folder = global_folder;
    user_trace_folder = user_folder;
}

void set_trace_clock(time_t (*clock)()) { trace_clock.store(clock); }

base::string_t trace_file_path(trace_location_t location, const char* name) {
    std::lock_guard<std::mutex> lock(folders_mutex);
    const base::string_t& folder = location.is_system ? global_trace_folder : user_trace_folder;
    if (folder.empty())
        return base::string_t();
    base::string_t path(folder);
    path.append("/");
    path.append(name);
    return path;
}

void append_trace_line(const base::string_t& path, const base::string_t& line) {
    if (path.empty()) {
        trace_files_logger().debug("no trace folder: a line is not written");
        return;
    }
    // Created here: exactly 0644 whatever the umask; an existing file keeps
    // its mode and only grows.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0)
        (void)fchmod(fd, 0644);
    else if (errno == EEXIST)
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        trace_files_logger().warning("%s cannot be opened: %s", path.c_str(), strerror(errno));
        return;
    }
    const bool locked = flock(fd, LOCK_EX) == 0;
    if (!locked)
        trace_files_logger().warning("%s cannot be locked: %s", path.c_str(), strerror(errno));
    if (lseek(fd, 0, SEEK_END) < 0)
        trace_files_logger().error("%s: seek failed: %s", path.c_str(), strerror(errno));
    else if (!write_all(fd, line.c_str(), line.length()))
        trace_files_logger().warning("%s: write failed: %s", path.c_str(), strerror(errno));
    if (locked)
        (void)flock(fd, LOCK_UN);
    close(fd);
}

base::string_t escape_trace_text(const base::string_t& text) {
    base::string_t out;
    for (uint32_t i = 0; i < text.length(); ++i) {
        const uint8_t ch = uint8_t(text.at(i));
        if (ch == '\n')
            out.append("\\n");
        else if (ch == '\r')
            out.append("\\r");
        else if (ch == '\t')
            out.append("\\t");
        else if (ch < 0x20 || ch == 0x7f)
            out.append(base::string_t::format("\\x%02x", ch));
        else
            out.append(reinterpret_cast<const char*>(&ch), 1);
    }
    return out;
}

base::string_t conn_trace_line(const base::string_t& peer, uint32_t number, uint32_t kind,
                               bool incoming) {
    const base::string_t shown = escape_trace_text(peer);
    base::string_t line(incoming ? "Incoming" : "Outgoing");
    line.append("    ");
    line.append(time_text());
    line.append("    ");
    line.append(event_text(kind, incoming));
    line.append("    ");
    for (uint32_t n = char_count(shown); n < 20; ++n)
        line.append(" ");
    line.append(shown);
    line.append(base::string_t::format("    %i\r\n", int32_t(number)));
    return line;
}

void conn_trace_write(trace_location_t location, const base::string_t& peer, uint32_t number,
                      uint32_t kind, bool incoming) {
    append_trace_line(trace_file_path(location, "connection_trace.txt"),
                      conn_trace_line(peer, number, kind, incoming));
}

const char* ft_trace_action_text(uint32_t action) {
    switch (action) {
    case 0: return "start ";
    case 1: return "cancel";
    case 2: return "abort ";
    case 3: return "finish";
    default: return "";
    }
}

const char* ft_trace_direction_text(uint32_t direction) {
    switch (direction) {
    case 1: return "download";
    case 2: return "upload  ";
    default: return "";
    }
}

base::string_t ft_trace_file_text(const ft_trace_entry_t& entry) {
    return base::string_t::format("'%s' (~%s out of %s)", escape_trace_text(entry.name).c_str(),
                                  base::format_byte_size(entry.transferred, false, false).c_str(),
                                  base::format_byte_size(entry.total, false, false).c_str());
}

void ft_trace_write(trace_location_t location, const base::string_t& line) {
    append_trace_line(trace_file_path(location, "file_transfer_trace.txt"), line);
}

void ft_trace_clipboard_start(trace_location_t location, const ft_trace_entry_t* entry,
                              uint32_t direction) {
    if (!entry || entry->name.empty())
        return;
    ft_trace_write(location, base::string_t::format("Clipboard\t\t%s\t%s\t%s\t%s\n",
                                                    time_text().c_str(), ft_trace_action_text(0),
                                                    ft_trace_direction_text(direction),
                                                    ft_trace_file_text(*entry).c_str()));
}

void ft_trace_clipboard_finish(trace_location_t location, uint8_t state,
                               const ft_trace_entry_t* entry, uint32_t direction) {
    if (state != 3 || !entry || entry->name.empty())
        return;
    ft_trace_write(location, base::string_t::format("Clipboard\t\t%s\t%s\t%s\t%s\n",
                                                    time_text().c_str(), ft_trace_action_text(3),
                                                    ft_trace_direction_text(direction),
                                                    ft_trace_file_text(*entry).c_str()));
}

void ft_trace_file_manager(trace_location_t location, uint8_t operation, const uint32_t* action,
                           const std::vector<ft_trace_entry_t>& entries, uint32_t direction) {
    if (operation != 7 || !action)
        return;
    const base::string_t time = time_text();
    for (const ft_trace_entry_t& entry : entries)
        ft_trace_write(location, base::string_t::format("File Manager\t%s\t%s\t%s\t%s\n",
                                                        time.c_str(), ft_trace_action_text(*action),
                                                        ft_trace_direction_text(direction),
                                                        ft_trace_file_text(entry).c_str()));
}

void ft_trace_printer(trace_location_t location, uint8_t state,
                      const base::shared_buffer_t& name_bytes, uint32_t direction) {
    const char* action = state == 5 ? ft_trace_action_text(3) : "";
    if (name_bytes.size() == 0)
        return;
    const base::string_t name = base::string_t::from_bytes(
        reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
    if (name.empty() || !*action)
        return;
    ft_trace_write(location,
                   base::string_t::format("Printer\t\t%s\t%s\t%s\t'%s'\n", time_text().c_str(),
                                          action, ft_trace_direction_text(direction),
                                          escape_trace_text(name).c_str()));
}

}  // namespace service
