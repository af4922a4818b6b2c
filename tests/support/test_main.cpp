// The main of every test binary: a UTF-8 locale first (the wide
// conversions depend on it), a private HOME and fonts, and death tests that
// re-execute the binary, since pools and timer threads may already run
// when one starts.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/text/string.h"
#include "tests/support/private_fonts.h"
#include "tests/support/process_tree_folder.h"

namespace {

// Every process of a test (and every child it starts without an
// environment of its own) keeps its data below a HOME of its own, never in
// the account's real home.
class private_home_t {
public:
    private_home_t()
        : folder_("HOME", "QX_TEST_OWN_HOME", "qx_home",
                  [](const std::string& folder) { return folder; }) {}

private:
    test::process_tree_folder_t folder_;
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
