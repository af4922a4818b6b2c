// tests/support/lsan_pause.h: leak tracking off around GL work.
#pragma once

#include <cstdlib>

#if defined(QX_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace test {

// Mesa keeps small driver records for the life of the process in code
// without frame pointers, which LeakSanitizer cannot name: GL work runs
// with leak tracking off on this thread, and llvmpipe without threads
// (unless the environment already says otherwise).
struct lsan_pause_t {
    lsan_pause_t() {
        setenv("LP_NUM_THREADS", "0", 0);
#if defined(QX_ASAN)
        __lsan_disable();
#endif
    }
    ~lsan_pause_t() {
#if defined(QX_ASAN)
        __lsan_enable();
#endif
    }
    lsan_pause_t(const lsan_pause_t&) = delete;
    lsan_pause_t& operator=(const lsan_pause_t&) = delete;
};

}  // namespace test
