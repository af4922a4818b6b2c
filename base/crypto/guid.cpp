#include "base/crypto/guid.h"

#include "base/text/encoding.h"

namespace base {

guid_t guid_t::make(uint64_t first, uint64_t second) {
    guid_t id;
    id.first = first;
    id.second = second;
    return id;
}

guid_t guid_t::random() {
    guid_t id;
    id.first = random_u64();
    id.second = random_u64();
    return id;
}

void guid_t::clear() {
    first = 0;
    second = 0;
}

bool guid_t::is_set() const { return first != 0 || second != 0; }

bool guid_t::equals(const guid_t& other) const {
    return first == other.first && second == other.second;
}

bool guid_t::less(const guid_t& other) const {
    if (first != other.first)
        return first < other.first;
    return second < other.second;
}

}  // namespace base
