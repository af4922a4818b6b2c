// tests/support/temp_dir.h: a fresh folder under /tmp, removed with its
// contents when the fixture object dies.
#pragma once

#include <set>
#include <string>

namespace test {

class temp_dir_t {
public:
    temp_dir_t();
    temp_dir_t(const temp_dir_t&) = delete;
    temp_dir_t& operator=(const temp_dir_t&) = delete;
    ~temp_dir_t();

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// The folder of the helper executables the tests fork and exec:
// QX_TEST_HELPER_DIR (set by ctest), else <build>/tests found from the
// running binary's own path.
std::string helper_folder();
std::string helper_path(const std::string& name);

// Whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// Every name below `root`, relative to it, hidden ones included; folders
// end with '/'. Links are not followed.
std::set<std::string> tree_of(const std::string& root);

}  // namespace test
