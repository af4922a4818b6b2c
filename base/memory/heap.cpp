#include "base/memory/heap.h"

#include <malloc.h>

namespace base {

void set_heap_thresholds() {
    constexpr int trim_threshold = 16 << 20;
    constexpr int mmap_threshold = 4 << 20;
    (void)mallopt(M_TRIM_THRESHOLD, trim_threshold);
    (void)mallopt(M_MMAP_THRESHOLD, mmap_threshold);
}

}  // namespace base
