// The main of every test binary: a UTF-8 locale first (the wide
// conversions depend on it), and death tests that re-execute the binary,
// since pools and timer threads may already run when one starts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/text/string.h"

int main(int argc, char** argv) {
    umask(022);
    base::ensure_utf8_locale();
    base::log_sink_init(false);
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
