// base/memory/memory.h: aligned allocation and the checked block allocation behind
// shared buffers.
#pragma once

#include <cstdint>

namespace base {

// posix_memalign with the alignment raised to at least 8 (and to a power
// of two). Null when the allocation fails; never throws. Free with
// mem_free.
void* mem_alloc_aligned(uint32_t size, uint32_t alignment);

// free(); also for memory from malloc or strdup. Null is ignored.
void mem_free(void* pointer);

// One allocation of header_bytes + capacity bytes at alignment 8. The sum
// is formed without wrap-around: a size that does not fit 32 bits, or an
// allocation that fails, throws out_of_memory_exception_t.
void* mem_alloc_block(uint32_t header_bytes, uint32_t capacity);

// Zeroes byte by byte through a volatile pointer, so clearing a secret is
// not optimised away.
void zero_bytes(void* bytes, uint32_t count);

}  // namespace base
