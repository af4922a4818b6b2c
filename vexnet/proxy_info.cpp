#include "vexnet/proxy_info.h"

#include <cstring>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {

namespace {

bool same_text(const base::string_t& a, const base::string_t& b) {
    return std::strcmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool proxy_info_t::operator==(const proxy_info_t& other) const {
    if (!is_set() || !other.is_set())
        return is_set() == other.is_set();
    return same_text(scheme, other.scheme) && same_text(host, other.host) && port == other.port &&
           same_text(detail, other.detail);
}

base::string_t proxy_info_t::to_string() const {
    if (!is_set())
        return base::string_t("[none]");
    base::string_t text =
        base::string_t::format("%s:%u (%s)", host.c_str(), unsigned(port), scheme.c_str());
    if (!detail.empty())
        text = base::string_t::format("%s [%s]", text.c_str(), detail.c_str());
    return text;
}

void proxy_info_t::write(base::prot::data_writer_t& writer) const {
    writer.write_string(scheme);
    writer.write_string(host);
    writer.write_u16(port);
    writer.write_string(detail);
}

void proxy_info_t::read(base::prot::data_reader_t& reader) {
    reader.read_sized_string(scheme);
    reader.read_sized_string(host);
    reader.read_u16(port);
    reader.read_sized_string(detail);
}

}  // namespace vexnet
