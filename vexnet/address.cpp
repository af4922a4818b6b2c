// vexnet/address.cpp: the peer address value.
#include "vexnet/address.h"

namespace vexnet {

address_t::address_t() = default;
address_t::address_t(const address_t& other) = default;
address_t& address_t::operator=(const address_t& other) = default;
address_t::~address_t() = default;

}  // namespace vexnet
