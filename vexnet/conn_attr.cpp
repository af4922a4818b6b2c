#include "vexnet/conn_attr.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"

namespace vexnet {

void conn_attr_t::write(base::prot::data_writer_t& writer) const { writer.write_u8(bits_); }

void conn_attr_t::read(base::prot::data_reader_t& reader) {
    uint8_t v = 0;
    reader.read_u8(v);
    bits_ = reader.failed() ? 0 : v;
}

base::string_t conn_attr_t::to_string() const {
    base::string_t out;
    for (uint32_t bit = 0; bit < 8; ++bit) {
        if (!(bits_ >> bit & 1))
            continue;
        if (bit == 0)
            out += "direct ";
        else if (bit == 1)
            out += "scam ";
        else
            out += base::string_t::format("%u ", bit);
    }
    return out.empty() ? base::string_t("none") : out;
}

void conn_opts_t::write(base::prot::data_writer_t& writer) const { writer.write_u64(word_); }

void conn_opts_t::read(base::prot::data_reader_t& reader) { reader.read_u64(word_); }

}  // namespace vexnet
