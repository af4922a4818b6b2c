// The main of every test binary: a UTF-8 locale first (the wide
// conversions depend on it), a private HOME and fonts, and death tests that
// re-execute the binary, since pools and timer threads may already run
// when one starts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/text/string.h"
#include "tests/support/private_fonts.h"

namespace {

// Every process of a test (and every child it starts without an
// environment of its own) keeps its data below a HOME of its own, never in
// the account's real home. A re-executed death test keeps its parent's.
class private_home_t {
public:
    private_home_t() {
        const char* own = getenv("QX_TEST_OWN_HOME");
        const char* home = getenv("HOME");
        if (own && home && std::string(own) == home)
            return;
        char pattern[] = "/tmp/qx_home_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        path_ = pattern;
        setenv("HOME", pattern, 1);
        setenv("QX_TEST_OWN_HOME", pattern, 1);
    }
    ~private_home_t() {
        if (path_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;  // empty when this process did not make it
};

}  // namespace

int main(int argc, char** argv) {
    umask(022);
    base::ensure_utf8_locale();
    base::log_sink_init(false);
    private_home_t home;
    test::private_fonts_t fonts;
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
