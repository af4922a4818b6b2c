#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

temp_dir_t::temp_dir_t() {
    char pattern[] = "/tmp/qx_test_XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir_t::~temp_dir_t() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir_t::file(const std::string& name) const { return path_ + "/" + name; }

std::string helper_folder() {
    if (const char* dir = getenv("QX_TEST_HELPER_DIR"))
        return dir;
    // Run directly, a test binary finds the helpers in the nearest folder
    // named "tests" above it: they are built into <build>/tests and the
    // binaries into <build>/tests/<layer>.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return ".";
    for (folder = folder.parent_path(); folder.has_relative_path(); folder = folder.parent_path())
        if (folder.filename() == "tests")
            return folder.string();
    return ".";
}

std::string helper_path(const std::string& name) { return helper_folder() + "/" + name; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

namespace {

void add_tree(const std::string& root, const std::string& prefix, std::set<std::string>& out) {
    DIR* dir = ::opendir((root + "/" + prefix).c_str());
    if (!dir)
        return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        const std::string relative = prefix + name;
        if (::lstat((root + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out.insert(relative + "/");
            add_tree(root, relative + "/", out);
        } else {
            out.insert(relative);
        }
    }
    ::closedir(dir);
}

}  // namespace

std::set<std::string> tree_of(const std::string& root) {
    std::set<std::string> out;
    add_tree(root, "", out);
    return out;
}

}  // namespace test
