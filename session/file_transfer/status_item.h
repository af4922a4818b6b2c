// session/file_transfer/status_item.h: name, size and bytes moved of one
// file, as the file-transfer trace events carry them, and its text.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "prot/session_records.h"

namespace file_transfer {

// Wire: u32 name length and bytes, u64 size, u64 bytes transferred.
class transfer_status_item_t final : public prot::element_t {
public:
    transfer_status_item_t() = default;
    transfer_status_item_t(const base::string_t& name_, uint64_t size_, uint64_t transferred_)
        : name(name_), size(size_), transferred(transferred_) {}

    void write(base::prot::data_writer_t& writer) const override;
    void read(base::prot::data_reader_t& reader) override;

    base::string_t name;
    uint64_t size = 0;
    uint64_t transferred = 0;
};

// "'name' (~moved out of size)", sizes in binary units.
base::string_t transfer_status_text(const transfer_status_item_t& item);

}  // namespace file_transfer
