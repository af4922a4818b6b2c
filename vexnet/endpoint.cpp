// vexnet/endpoint.cpp: endpoint text and equality.
#include "vexnet/endpoint.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"

namespace vexnet {

base::string_t ip_endpoint_t::to_string() const { return address.to_string_with_port(port); }

bool ip_endpoint_t::equals(const ip_endpoint_t& other) const {
    return address.equals(other.address) && port == other.port && kind == other.kind;
}

void ip_endpoint_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u32(kind);
    address.write(writer);
    writer.write_u16(port);
}

void ip_endpoint_t::read(base::prot::data_reader_t& reader) {
    reader.read_u32(kind);
    address.read(reader);
    reader.read_u16(port);
}

}  // namespace vexnet
