// session/file_transfer/file_entry.h: one file-system entry as the file
// manager and the file-transfer exchange see it (name, attributes, size,
// times, the handle given when a selection was expanded), its wire form,
// and the order of the file manager's columns.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "prot/session_records.h"

struct stat;

namespace file_transfer {

// Presence bits: which optional fields hold a value.
enum entry_present_t : uint32_t {
    present_fs_times = 0x07,  // set with the times whenever filled from the file system
    present_aux_byte = 0x08,
    present_created = 0x10,
    present_accessed = 0x20,
    present_modified = 0x40,
    present_size = 0x80,
    present_handle = 0x100,
    present_aux_flag_b = 0x200,
    present_aux_flag_a = 0x400,
    present_aux_value = 0x800,
};

// Attribute bits: kind, access and the twelve permission bits.
enum entry_attribute_t : uint32_t {
    attr_folder = 0x02,
    attr_read_only = 0x08,
    attr_hidden = 0x10,
    attr_link = 0x40,
    attr_block_device = 0x80,
    attr_char_device = 0x100,
    attr_fifo = 0x200,
    attr_socket = 0x400,
    attr_set_uid = 0x800,
    attr_set_gid = 0x1000,
    attr_sticky = 0x2000,
    attr_permissions_valid = 0x800000,
};

// A file, folder or device node. A plain value: copies carry every field,
// the extension cache included. As a packet element it writes and reads
// the wire form: u32 presence bits, u32 attributes, u32 name length and
// the name's bytes (backslashes sent as slashes), then the present fields
// in a fixed order (varints for numbers, single bytes for the aux flags).
class file_entry_t final : public prot::element_t {
public:
    // Handle of an entry that was not handed out in an expansion.
    static constexpr uint32_t no_handle = 0xffffffff;
    // aux_flag_b of an entry read from the wire without presence bit 0x200.
    static constexpr uint8_t wire_aux_flag_b = 9;

    file_entry_t() = default;
    explicit file_entry_t(const base::string_t& name) : name_(name) {}

    // The entry `name` of `folder`, followed through links with stat. When
    // stat fails only the name is set.
    static file_entry_t from_directory(const base::string_t& folder, const base::string_t& name);
    // Re-reads times, attributes and size of `path` (links followed); the
    // name stays. Returns 0 or the io code of the failure, which leaves the
    // entry unchanged. Size bit 0x80 only for a non-zero size.
    int32_t refresh(const base::string_t& path);
    // Kind, write access (tested on `path`), permissions and the hidden bit.
    void set_attributes_from_status(const struct stat& status, const base::string_t& path);

    void write(base::prot::data_writer_t& writer) const override;
    // Resets every field to the wire defaults first (aux_flag_b 9), so an
    // element read twice never mixes two entries. Short bytes fail the
    // reader; name bytes are kept exactly, except '\' stored as '/'.
    void read(base::prot::data_reader_t& reader) override;

    // The Linux mode (permission, set-group-ID and sticky bits; never
    // set-user-ID), or -1 when the attributes carry no permissions.
    int32_t mode() const;
    uint32_t handle_or_none() const { return present_ & present_handle ? handle_ : no_handle; }
    void set_handle(uint32_t handle) {
        handle_ = handle;
        present_ |= present_handle;
    }

    const base::string_t& name() const { return name_; }
    void set_name(const base::string_t& name);
    uint32_t present() const { return present_; }
    void set_present(uint32_t bits) { present_ = bits; }
    uint32_t attributes() const { return attributes_; }
    void set_attributes(uint32_t bits) { attributes_ = bits; }
    bool is_folder() const { return attributes_ & attr_folder; }
    bool is_read_only() const { return attributes_ & attr_read_only; }
    bool is_hidden() const { return attributes_ & attr_hidden; }

    uint64_t size() const { return size_; }
    void set_size(uint64_t bytes) {
        size_ = bytes;
        present_ |= present_size;
    }
    uint64_t created() const { return created_; }
    uint64_t accessed() const { return accessed_; }
    uint64_t modified() const { return modified_; }
    // Sets the three times (microseconds since 1970) with their bits.
    void set_times(uint64_t created, uint64_t accessed, uint64_t modified);
    uint8_t aux_byte() const { return aux_byte_; }
    uint64_t aux_value() const { return aux_value_; }
    void set_aux_value(uint64_t value) {
        aux_value_ = value;
        present_ |= present_aux_value;
    }
    uint8_t aux_flag_a() const { return aux_flag_a_; }
    uint8_t aux_flag_b() const { return aux_flag_b_; }
    void set_aux_flag_b(uint8_t value) {
        aux_flag_b_ = value;
        present_ |= present_aux_flag_b;
    }

    // Jobs skip entries that are not selected; not on the wire.
    bool selected() const { return selected_; }
    void set_selected(bool on) { selected_ = on; }

    // The text after the last '/' (the whole name when it has none or ends
    // with one).
    base::string_t display_name() const;
    // The text before the last '/' (the whole name when it has none).
    base::string_t folder_part() const;
    // From the last '.' on when that dot is not the first byte; computed
    // once and cached.
    const base::string_t& extension() const;

    // folder + "/" + path, without doubling a slash the folder ends with.
    static base::string_t join_relative(const base::string_t& path, const base::string_t& folder);

private:
    base::string_t name_;
    uint32_t present_ = 0;
    uint32_t attributes_ = 0;
    uint64_t size_ = 0;
    uint8_t aux_byte_ = 0;
    uint64_t created_ = 0;
    uint64_t accessed_ = 0;
    uint64_t modified_ = 0;
    uint32_t handle_ = 0;
    uint64_t aux_value_ = 0;
    uint8_t aux_flag_a_ = 0;
    uint8_t aux_flag_b_ = 0;
    bool selected_ = true;
    mutable bool extension_valid_ = false;
    mutable base::string_t extension_;
};

// The file manager's sort: ".." first, folders before files, then by the
// column (0 name, 1 size, 2 type, 3 modified) in the given direction.
// Names compare without case; equal keys keep no order.
struct entry_order_t {
    enum column_t : int32_t { by_name = 0, by_size = 1, by_type = 2, by_modified = 3 };

    bool operator()(const file_entry_t& a, const file_entry_t& b) const;

    int32_t column = by_name;
    bool ascending = true;
};

}  // namespace file_transfer
