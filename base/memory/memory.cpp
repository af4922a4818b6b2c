#include "base/memory/memory.h"

#include <cstdlib>

#include "base/errors/exception.h"

namespace base {

void* mem_alloc_aligned(uint32_t size, uint32_t alignment) {
    size_t align = alignment < 8 ? 8 : alignment;
    // posix_memalign wants a power of two; round a stray value up.
    if (align & (align - 1))
        align = size_t(1) << (64 - __builtin_clzll(align));
    void* p = nullptr;
    if (posix_memalign(&p, align, size ? size : 1) != 0)
        return nullptr;
    return p;
}

void mem_free(void* pointer) { free(pointer); }

void* mem_alloc_block(uint32_t header_bytes, uint32_t capacity) {
    // In 64 bits the sum cannot wrap; a peer-supplied length near 2^32
    // must not turn into a tiny block that is then overrun.
    uint64_t total = uint64_t(header_bytes) + capacity;
    if (total > UINT32_MAX)
        throw out_of_memory_exception_t();
    void* p = mem_alloc_aligned(uint32_t(total), 8);
    if (!p)
        throw out_of_memory_exception_t();
    return p;
}

void zero_bytes(void* bytes, uint32_t count) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i)
        p[i] = 0;
}

}  // namespace base
