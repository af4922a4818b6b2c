// quiver/scope.h: the process-wide scope word of the component framework:
// whether this process belongs to the machine-wide installation or to a
// portable copy. Set once the IPC namespace is open.
#pragma once

#include <cstdint>

namespace quiver {

enum scope_t : uint32_t {
    scope_unset = 0,
    scope_local = 1,   // a portable copy ("lsystem")
    scope_global = 2,  // the installed system ("gsystem")
};

// Stores the word atomically; any value is stored, never refused. Any
// thread.
void set_scope(uint32_t scope);
// 0, 1 or 2; any other stored value throws quiver::except_t e_unexpected.
// Any thread.
uint32_t get_scope();

// Sets scope_global when `global`, else scope_local; its end does nothing.
class scope_guard_t {
public:
    explicit scope_guard_t(bool global);
    scope_guard_t(const scope_guard_t&) = delete;
    scope_guard_t& operator=(const scope_guard_t&) = delete;
    ~scope_guard_t();
};

}  // namespace quiver
