#include "session/clipboard/clip_entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "prot/transfer_packets.h"

namespace clipboard {

namespace {

// One logger for every entry: lists run to 100,000 entries and more.
const base::logger_t& clip_entry_logger() {
    static const base::logger_t log("clipboard entries");
    return log;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

clip_entry_t::clip_entry_t(const base::string_t& path) : path_(path) {}

void clip_entry_t::stat() {
    struct stat status;
    if (::stat(path_.c_str(), &status) != 0) {
        clip_entry_logger().error("%s cannot be read: errno %d", path_.c_str(), errno);
        return;
    }
    size_ = uint64_t(status.st_size);
    flags_ = S_ISDIR(status.st_mode) ? clip_flag_folder : 0;
    if (path_.length() > 0 && path_.c_str()[0] == '.')
        flags_ |= clip_flag_hidden;
}

void clip_entry_t::relativize() {
    base::string_t rest;
    if (name_start_ < 0)
        rest = path_;
    else if (uint32_t(name_start_) < path_.length())
        rest = path_.substr(uint32_t(name_start_) + 1);
    std::string text(rest.c_str(), rest.length());
    for (char& c : text)
        if (c == '\\')
            c = '/';
    path_ = base::string_t::from_bytes(text.data(), uint32_t(text.size()));
}

prot::clip_file_entry_t clip_entry_t::to_wire() const {
    prot::clip_file_entry_t wire;
    wire.name = path_;
    wire.size = size_;
    wire.attributes = flags_;
    wire.times = extra_;
    return wire;
}

clip_entry_t clip_entry_t::from_wire(const prot::clip_file_entry_t& wire) {
    clip_entry_t entry(wire.name);
    entry.size_ = wire.size;
    entry.flags_ = wire.attributes;
    entry.extra_ = wire.times;
    return entry;
}

int32_t top_level_name_start(const base::string_t& path) {
    const char* text = path.c_str();
    const int32_t length = int32_t(path.length());
    if (length == 0)
        return -1;
    if (is_separator(text[length - 1]))
        return length - 1;
    for (int32_t i = length - 2; i >= 0; --i)
        if (is_separator(text[i]))
            return i;
    return -1;
}

void clip_entry_list_copy(clip_entry_list_t& into, const clip_entry_list_t& other) {
    if (&into == &other)
        throw base::invalid_argument_exception_t(base::string_t("other"));
    into.entries.insert(into.entries.end(), other.entries.begin(), other.entries.end());
}

}  // namespace clipboard
