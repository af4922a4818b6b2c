#include "base/log/crash_hook.h"

#include <csignal>

#include <gtest/gtest.h>

namespace base {
namespace {

struct abstract_t {
    abstract_t() { call_through_base(); }
    virtual ~abstract_t() = default;
    virtual int value() = 0;
    // During construction the object is still an abstract_t, so this
    // reaches the pure virtual entry.
    void call_through_base() { value(); }
};

struct concrete_t : abstract_t {
    int value() override { return 1; }
};

TEST(pure_virtual_called, logs_and_ends_the_process) {
    EXPECT_EXIT({ concrete_t object; }, testing::KilledBySignal(SIGABRT),
                "pure virtual function called");
}

}  // namespace
}  // namespace base
