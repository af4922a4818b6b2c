// vexnet/endpoint.cpp: endpoint text and equality.
#include "vexnet/endpoint.h"

#include "base/string.h"

namespace vexnet {

base::string_t ip_endpoint_t::to_string() const {
    return address.to_string_with_port(port);
}

bool ip_endpoint_t::equals(const ip_endpoint_t& other) const {
    return address.equals(other.address) && port == other.port && kind == other.kind;
}

}  // namespace vexnet
