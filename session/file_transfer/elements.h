// session/file_transfer/elements.h: the records of this layer as elements
// of the file packets 0x28 and 0x29, and their registration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"
#include "prot/session_records.h"
#include "session/file_transfer/file_entry.h"
#include "session/file_transfer/status_item.h"
#include "session/file_transfer/transfer_record.h"

namespace file_transfer {

// A job record as the element of 0x29 kind 0. The record is shared: the
// packet holds a reference, never a copy.
class transfer_record_element_t final : public prot::element_t {
public:
    transfer_record_element_t();
    explicit transfer_record_element_t(base::ref_ptr_t<file_transfer_t> record_);

    void write(base::prot::data_writer_t& writer) const override;
    // Reads into a fresh record (kind 0 before the kind is mapped).
    void read(base::prot::data_reader_t& reader) override;

    base::ref_ptr_t<file_transfer_t> record;
};

// Encoded entries one file packet carries at most: half the 64 MiB that
// the packet streams on its road take, leaving room for the frames it is
// wrapped in. A listing above it cannot be answered in one reply; a
// change report above it goes in several packets.
inline constexpr uint64_t max_packet_entry_bytes = 32u << 20;

// The end of the run of `entries` from `begin` whose wire forms fit in
// `budget` bytes, their bytes added to `used` when given; at least one
// entry past `begin` when any is left, so a caller that cuts a list in
// runs always advances.
size_t fitting_end(const std::vector<file_entry_t>& entries, size_t begin, uint64_t budget,
                   uint64_t* used = nullptr);

// Registers the factories of file entries, job records and status items.
// Every process that reads file packets calls it at start; any thread,
// repeatable.
void register_elements();

// The typed record behind an element; null for another kind or null.
const file_entry_t* entry_of(const prot::element_t* element);
file_transfer_t* record_of(const prot::element_t* element);
const transfer_status_item_t* status_item_of(const prot::element_t* element);

}  // namespace file_transfer
