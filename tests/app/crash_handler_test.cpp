#include "app/crash_handler.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/text/string.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

// The death-test child runs this test again from the start: it learns the
// trace path the parent chose from the environment.
constexpr const char* trace_variable = "QX_CRASH_TEST_TRACE";

int action_fd = -1;

void release_input() {
    const char line[] = "input released\n";
    ssize_t ignored = write(action_fd, line, sizeof(line) - 1);
    (void)ignored;
}

// Opens the process's trace at `path`, as main does, and crashes.
[[noreturn]] void crash_with_trace(const std::string& path, int signo, bool with_action) {
    base::log_sink_set_path(base::string_t(path.c_str()));
    base::logger_t("test").info("before the crash");
    install_crash_handlers(base::log_sink().descriptor());
    if (with_action) {
        action_fd = base::log_sink().descriptor();
        set_crash_action(release_input);
    }
    raise(signo);
    _exit(99);
}

TEST(install_crash_handlers, writes_its_own_line_to_the_trace_and_ends_as_asked) {
    struct case_t {
        const char* name;
        int signo;
        bool with_action;
        const char* line;
    };
    const case_t cases[] = {
        {"fault", SIGSEGV, false, " - fatal signal 11 (segmentation fault)\n"},
        {"abort", SIGABRT, false, " - fatal signal 6 (abort)\n"},
        {"fault with the role's action", SIGSEGV, true,
         " - fatal signal 11 (segmentation fault)\n"},
    };
    std::unique_ptr<::test::temp_dir_t> dir;
    std::string folder;
    if (const char* given = getenv(trace_variable)) {
        folder = given;
    } else {
        dir = std::make_unique<::test::temp_dir_t>();
        folder = dir->path();
        setenv(trace_variable, folder.c_str(), 1);
    }
    int index = 0;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/crash" + std::to_string(index++) + ".trace";
        if (c.with_action)
            EXPECT_EXIT(crash_with_trace(path, c.signo, true), testing::ExitedWithCode(1), "");
        else
            EXPECT_EXIT(crash_with_trace(path, c.signo, false), testing::KilledBySignal(c.signo),
                        "");
        const std::string trace = ::test::read_file(path);
        const size_t before = trace.find("before the crash");
        const size_t crash = trace.find(c.line);
        ASSERT_NE(before, std::string::npos) << trace;
        ASSERT_NE(crash, std::string::npos) << trace;
        EXPECT_LT(before, crash);
        EXPECT_NE(trace.find("  crash quenlix "), std::string::npos) << trace;
        // The role's action comes after the line, and only when set.
        const size_t released = trace.find("input released\n");
        if (c.with_action)
            EXPECT_GT(released, crash);
        else
            EXPECT_EQ(released, std::string::npos);
    }
    unsetenv(trace_variable);
}

}  // namespace
}  // namespace app
