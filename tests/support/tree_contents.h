// tests/support/tree_contents.h: what a folder tree holds, for tests that
// copy trees and compare both ends: relative path -> the file's bytes, "/"
// for a folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace test {

inline std::map<std::string, std::string> tree_contents(const std::string& root,
                                                        const std::string& rel = "") {
    std::map<std::string, std::string> out;
    DIR* dir = ::opendir((root + rel).c_str());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = rel + "/" + name;
        struct stat st;
        if (::stat((root + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out[path] = "/";
            for (auto& [k, v] : tree_contents(root, path))
                out[k] = v;
        } else {
            out[path] = read_file(root + path);
        }
    }
    ::closedir(dir);
    return out;
}

}  // namespace test
