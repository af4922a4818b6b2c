#include "session/file_transfer/elements.h"

#include <memory>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"

namespace file_transfer {

namespace {

prot::element_ref_t make_entry() { return std::make_shared<file_entry_t>(); }
prot::element_ref_t make_record() { return std::make_shared<transfer_record_element_t>(); }
prot::element_ref_t make_status_item() { return std::make_shared<transfer_status_item_t>(); }

}  // namespace

transfer_record_element_t::transfer_record_element_t() : record(new file_transfer_t()) {}

transfer_record_element_t::transfer_record_element_t(base::ref_ptr_t<file_transfer_t> record_)
    : record(std::move(record_)) {}

void transfer_record_element_t::write(base::prot::data_writer_t& writer) const {
    if (record)
        record->write(writer);
}

void transfer_record_element_t::read(base::prot::data_reader_t& reader) {
    record = new file_transfer_t();
    record->read(reader);
}

size_t fitting_end(const std::vector<file_entry_t>& entries, size_t begin, uint64_t budget,
                   uint64_t* used) {
    // One scratch buffer for the whole run: a listing has many entries.
    base::prot::byte_buffer_t scratch;
    uint64_t taken = 0;
    size_t end = begin;
    for (; end < entries.size(); ++end) {
        scratch.reset();
        base::prot::data_writer_be_t writer(scratch);
        entries[end].write(writer);
        if (taken + scratch.readable() > budget && end > begin)
            break;
        taken += scratch.readable();
    }
    if (used)
        *used += taken;
    return end;
}

void register_elements() {
    prot::set_element_factory(prot::element_kind_t::file_entry, &make_entry);
    prot::set_element_factory(prot::element_kind_t::transfer_record, &make_record);
    prot::set_element_factory(prot::element_kind_t::transfer_item, &make_status_item);
}

const file_entry_t* entry_of(const prot::element_t* element) {
    return dynamic_cast<const file_entry_t*>(element);
}

file_transfer_t* record_of(const prot::element_t* element) {
    const auto* typed = dynamic_cast<const transfer_record_element_t*>(element);
    return typed ? typed->record.get() : nullptr;
}

const transfer_status_item_t* status_item_of(const prot::element_t* element) {
    return dynamic_cast<const transfer_status_item_t*>(element);
}

}  // namespace file_transfer
