#include "quiver/scope.h"

#include <atomic>

#include "quiver/except.h"

namespace quiver {

namespace {

std::atomic<uint32_t> scope_word{scope_unset};

}  // namespace

void set_scope(uint32_t scope) { scope_word.exchange(scope, std::memory_order_acq_rel); }

uint32_t get_scope() {
    const uint32_t scope = scope_word.load(std::memory_order_acquire);
    if (scope > scope_global)
        throw except_t(e_unexpected);
    return scope;
}

scope_guard_t::scope_guard_t(bool global) { set_scope(global ? scope_global : scope_local); }

scope_guard_t::~scope_guard_t() = default;

}  // namespace quiver
