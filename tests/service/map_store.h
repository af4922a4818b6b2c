// tests/service/map_store.h: the service tests' name for the map-backed
// configuration store of tests/support.
#pragma once

#include "tests/support/map_store.h"

namespace service::test {

using map_store_t = ::test::map_store_t;

}  // namespace service::test
