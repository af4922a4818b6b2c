#include "session/file_transfer/status_item.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/time/time_format.h"

namespace file_transfer {

void transfer_status_item_t::write(base::prot::data_writer_t& writer) const {
    writer.write_string(name);
    writer.write_u64(size);
    writer.write_u64(transferred);
}

void transfer_status_item_t::read(base::prot::data_reader_t& reader) {
    reader.read_sized_string(name);
    reader.read_u64(size);
    reader.read_u64(transferred);
}

base::string_t transfer_status_text(const transfer_status_item_t& item) {
    return base::string_t::format("'%s' (~%s out of %s)", item.name.c_str(),
                                  base::format_byte_size(item.transferred, false, false).c_str(),
                                  base::format_byte_size(item.size, false, false).c_str());
}

}  // namespace file_transfer
