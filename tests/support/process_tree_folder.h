// tests/support/process_tree_folder.h: a folder under /tmp made once for a
// tree of test processes and named by an environment variable (HOME,
// FONTCONFIG_FILE). The process that makes it removes it when it dies; a
// process whose parent made one (a re-executed death test, a test binary
// started by a test) finds the variable still naming the parent's and
// keeps that.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace test {

class process_tree_folder_t {
public:
    // `fill` gets the new folder and returns the value `variable` is set
    // to; `marker` records that value, so that a changed variable (a test
    // that sets HOME itself) is not taken for the parent's. Nothing is set
    // when the folder cannot be made. Not thread-safe (setenv): construct
    // before any thread starts.
    process_tree_folder_t(const char* variable, const char* marker, const char* name,
                          const std::function<std::string(const std::string&)>& fill) {
        const char* own = getenv(marker);
        const char* value = getenv(variable);
        if (own && value && std::string(own) == value)
            return;
        std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        path_ = pattern;
        const std::string set = fill(path_);
        setenv(variable, set.c_str(), 1);
        setenv(marker, set.c_str(), 1);
    }
    process_tree_folder_t(const process_tree_folder_t&) = delete;
    process_tree_folder_t& operator=(const process_tree_folder_t&) = delete;
    ~process_tree_folder_t() {
        if (path_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;  // empty when this process did not make it
};

}  // namespace test
