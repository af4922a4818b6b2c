#include "session/file_transfer/file_entry.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/errors/io_code.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/time/clock.h"

namespace file_transfer {

namespace {

// Mode bit k (0 others execute ... 11 set-user-ID) is attribute bit 22 - k.
uint32_t permission_attributes(mode_t mode) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < 12; ++k)
        if (mode & (1u << k))
            bits |= 1u << (22 - k);
    return bits;
}

uint32_t kind_attributes(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFBLK: return attr_block_device;
    case S_IFCHR: return attr_char_device;
    case S_IFIFO: return attr_fifo;
    case S_IFDIR: return attr_folder;
    case S_IFLNK: return attr_link;
    case S_IFSOCK: return attr_socket;
    default: return 0;
    }
}

void set_status_times(file_entry_t& entry, const struct stat& status) {
    entry.set_times(base::timespec_to_us(status.st_ctim), base::timespec_to_us(status.st_atim),
                    base::timespec_to_us(status.st_mtim));
}

int32_t last_index_of(const base::string_t& text, char ch) {
    for (int32_t i = int32_t(text.length()) - 1; i >= 0; --i)
        if (text.c_str()[i] == ch)
            return i;
    return -1;
}

}  // namespace

file_entry_t file_entry_t::from_directory(const base::string_t& folder,
                                          const base::string_t& name) {
    file_entry_t entry(name);
    base::string_t path = join_relative(name, folder);
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return entry;
    set_status_times(entry, status);
    entry.present_ = 0x77;
    entry.set_attributes_from_status(status, path);
    if (S_ISREG(status.st_mode))
        entry.set_size(uint64_t(status.st_size));
    return entry;
}

int32_t file_entry_t::refresh(const base::string_t& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return base::io_code_from_errno(errno);
    set_status_times(*this, status);
    present_ |= 0x77;
    set_attributes_from_status(status, path);
    size_ = uint64_t(status.st_size);
    if (size_ != 0)
        present_ |= present_size;
    return base::io_ok;
}

void file_entry_t::set_attributes_from_status(const struct stat& status,
                                              const base::string_t& path) {
    attributes_ = kind_attributes(status.st_mode);
    if (::access(path.c_str(), W_OK) != 0)
        attributes_ |= attr_read_only;
    attributes_ |= attr_permissions_valid | permission_attributes(status.st_mode & 07777);
    const int32_t slash = std::max(last_index_of(path, '/'), last_index_of(path, '\\'));
    if (path.c_str()[slash + 1] == '.')
        attributes_ |= attr_hidden;
}

void file_entry_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u32(present_);
    writer.write_u32(attributes_);
    base::string_t wire_name(name_);
    wire_name.replace_char('\\', '/');
    writer.write_u32(wire_name.length());
    writer.write_bytes(wire_name.c_str(), wire_name.length());
    if (present_ & present_size)
        writer.write_varint64(size_);
    if (present_ & present_aux_byte)
        writer.write_u8(aux_byte_);
    if (present_ & present_created)
        writer.write_varint64(created_);
    if (present_ & present_accessed)
        writer.write_varint64(accessed_);
    if (present_ & present_modified)
        writer.write_varint64(modified_);
    if (present_ & present_handle)
        writer.write_varint(handle_);
    if (present_ & present_aux_flag_b)
        writer.write_u8(aux_flag_b_);
    if (present_ & present_aux_flag_a)
        writer.write_u8(aux_flag_a_);
    if (present_ & present_aux_value)
        writer.write_varint64(aux_value_);
}

void file_entry_t::read(base::prot::data_reader_t& reader) {
    *this = file_entry_t();
    aux_flag_b_ = wire_aux_flag_b;
    reader.read_u32(present_);
    reader.read_u32(attributes_);
    uint32_t length = 0;
    reader.read_u32(length);
    if (reader.failed())
        return;
    // The name's bytes exactly as sent: no byte-order mark or trailing NUL
    // is taken off, so the receiver's name checks see what the peer sent.
    if (length > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    name_ = base::string_t::from_bytes(reinterpret_cast<const char*>(reader.current()), length);
    if (!reader.skip(length))
        return;
    name_.replace_char('\\', '/');
    if (present_ & present_size)
        reader.read_varint64(size_);
    if (present_ & present_aux_byte)
        reader.read_u8(aux_byte_);
    if (present_ & present_created)
        reader.read_varint64(created_);
    if (present_ & present_accessed)
        reader.read_varint64(accessed_);
    if (present_ & present_modified)
        reader.read_varint64(modified_);
    if (present_ & present_handle)
        reader.read_varint(handle_);
    if (present_ & present_aux_flag_b)
        reader.read_u8(aux_flag_b_);
    if (present_ & present_aux_flag_a)
        reader.read_u8(aux_flag_a_);
    if (present_ & present_aux_value)
        reader.read_varint64(aux_value_);
}

int32_t file_entry_t::mode() const {
    if (!(attributes_ & attr_permissions_valid))
        return -1;
    int32_t mode = 0;
    // Bits 0 to 10: set-user-ID (bit 11) is never carried back.
    for (uint32_t k = 0; k < 11; ++k)
        if (attributes_ & (1u << (22 - k)))
            mode |= 1 << k;
    return mode;
}

void file_entry_t::set_name(const base::string_t& name) {
    name_ = name;
    extension_valid_ = false;
    extension_.clear();
}

void file_entry_t::set_times(uint64_t created, uint64_t accessed, uint64_t modified) {
    created_ = created;
    accessed_ = accessed;
    modified_ = modified;
    present_ |= present_created | present_accessed | present_modified;
}

base::string_t file_entry_t::display_name() const {
    const int32_t slash = last_index_of(name_, '/');
    if (slash < 0 || uint32_t(slash) + 1 == name_.length())
        return name_;
    return name_.substr(uint32_t(slash) + 1);
}

base::string_t file_entry_t::folder_part() const {
    const int32_t slash = last_index_of(name_, '/');
    if (slash < 0)
        return name_;
    return name_.substr(0, slash);
}

const base::string_t& file_entry_t::extension() const {
    if (!extension_valid_) {
        const int32_t dot = last_index_of(name_, '.');
        extension_ = dot >= 1 ? name_.substr(uint32_t(dot)) : base::string_t();
        extension_valid_ = true;
    }
    return extension_;
}

base::string_t file_entry_t::join_relative(const base::string_t& path,
                                           const base::string_t& folder) {
    base::string_t joined(folder);
    if (joined.empty() || joined.c_str()[joined.length() - 1] != '/')
        joined.append("/");
    joined.append(path);
    return joined;
}

bool entry_order_t::operator()(const file_entry_t& a, const file_entry_t& b) const {
    const bool a_up = a.name().equals(base::string_t(".."));
    const bool b_up = b.name().equals(base::string_t(".."));
    if (a_up || b_up)
        return a_up && !b_up;
    if (a.is_folder() != b.is_folder())
        return a.is_folder();
    auto by_number = [this](uint64_t x, uint64_t y) { return ascending ? x < y : x > y; };
    auto name_order = [this, &a, &b] {
        const int c = ::strcasecmp(a.name().c_str(), b.name().c_str());
        return ascending ? c < 0 : c > 0;
    };
    if (a.is_folder())
        return column == by_modified ? by_number(a.modified(), b.modified()) : name_order();
    switch (column) {
    case by_size: return by_number(a.size(), b.size());
    case by_modified: return by_number(a.modified(), b.modified());
    case by_type:
        // Smaller extension first in both directions.
        if (a.extension().empty() || b.extension().empty())
            return name_order();
        return ::strcasecmp(a.extension().c_str(), b.extension().c_str()) < 0;
    default: return name_order();
    }
}

}  // namespace file_transfer
