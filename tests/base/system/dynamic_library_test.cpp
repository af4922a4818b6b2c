#include "base/system/dynamic_library.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/text/string.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace base {
namespace {

using test::trace_capture_t;

using value_fn_t = int (*)();

std::string built_library(int value) {
    return std::string(QX_TEST_LIBRARY_DIR) + "/libqx_test_library_" + std::to_string(value) +
           ".so";
}

// The library's value through its one symbol (0 when it has none).
int value_of(const dynamic_library_t& library) {
    auto fn = reinterpret_cast<value_fn_t>(library.symbol("qx_test_library_value"));
    return fn ? fn() : 0;
}

TEST(dynamic_library_t, loads_the_first_candidate_that_exists) {
    test::temp_dir_t dir;
    std::filesystem::copy_file(built_library(1), dir.file("libthird.so"));
    const std::string missing1 = dir.file("libfirst.so");
    const std::string missing2 = dir.file("libsecond.so.0");
    const std::string third = dir.file("libthird.so");

    trace_capture_t trace;
    dynamic_library_t library;
    EXPECT_TRUE(library.load(missing1.c_str(), missing2.c_str(), third.c_str()));
    EXPECT_NE(library.handle(), nullptr);
    EXPECT_EQ(value_of(library), 1);
    int32_t version = -1;
    EXPECT_FALSE(library.version(&version));
    EXPECT_EQ(version, -1);
    EXPECT_EQ(trace.lines(), 0u) << trace.contents();

    library.unload();
    EXPECT_EQ(library.handle(), nullptr);
    EXPECT_EQ(library.symbol("qx_test_library_value"), nullptr);
}

TEST(dynamic_library_t, failures_log_one_line_and_leave_no_handle) {
    test::temp_dir_t dir;
    const std::string missing = dir.file("libnothing.so");
    const std::string other = dir.file("libother.so");
    const std::string present = built_library(1);
    struct case_t {
        const char* name;
        const char* first;
        const char* second;
        bool do_not_load;
        size_t lines;
    };
    const case_t cases[] = {
        {"nothing loads", missing.c_str(), other.c_str(), false, 1},
        {"do not load", missing.c_str(), present.c_str(), true, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        trace_capture_t trace;
        dynamic_library_t library;
        EXPECT_FALSE(library.load(c.first, c.second, nullptr, c.do_not_load));
        EXPECT_EQ(library.handle(), nullptr);
        EXPECT_EQ(trace.lines(), c.lines);
        if (c.lines) {
            EXPECT_TRUE(trace.contains("libnothing.so")) << trace.contents();
        }
    }
}

// Versions are tried from the highest down; the first that loads wins.
TEST(dynamic_library_t, load_versioned_takes_the_highest_present) {
    struct case_t {
        const char* name;
        std::vector<std::pair<int, int>> present;  // {suffix, library value}
        int32_t lowest, highest;
        bool loads;
        int32_t version;
        int value;
    };
    const case_t cases[] = {
        {"3 and 2 present", {{3, 1}, {2, 2}}, 2, 4, true, 3, 1},
        {"only 2", {{2, 2}}, 2, 4, true, 2, 2},
        {"4 present", {{4, 2}, {3, 1}}, 2, 4, true, 4, 2},
        {"below the range", {{1, 1}}, 2, 4, false, 0, 0},
        {"empty range", {{3, 1}}, 4, 2, false, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir_t dir;
        for (const auto& [suffix, value] : c.present)
            std::filesystem::copy_file(built_library(value),
                                       dir.file("libqx.so." + std::to_string(suffix)));
        trace_capture_t trace;
        dynamic_library_t library;
        EXPECT_EQ(library.load_versioned(dir.file("libqx.so").c_str(), c.lowest, c.highest),
                  c.loads);
        int32_t version = -1;
        EXPECT_EQ(library.version(&version), c.loads);
        if (c.loads) {
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(value_of(library), c.value);
            EXPECT_EQ(trace.lines(), 0u);
        } else {
            EXPECT_EQ(library.handle(), nullptr);
            EXPECT_EQ(trace.lines(), 1u);
        }
    }
}

TEST(dynamic_library_t, missing_symbols_log_unless_optional) {
    dynamic_library_t library;
    ASSERT_TRUE(library.load(built_library(2).c_str()));
    {
        trace_capture_t trace;
        EXPECT_EQ(library.symbol("no_such_symbol", true), nullptr);
        EXPECT_EQ(trace.lines(), 0u);
    }
    trace_capture_t trace;
    EXPECT_EQ(library.symbol("no_such_symbol"), nullptr);
    EXPECT_EQ(trace.lines(), 1u);
    EXPECT_TRUE(trace.contains("no_such_symbol")) << trace.contents();
    EXPECT_EQ(value_of(library), 2);
}

}  // namespace
}  // namespace base
