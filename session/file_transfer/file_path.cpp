#include "session/file_transfer/file_path.h"

#include <algorithm>
#include <cstring>

namespace file_transfer {

namespace {

bool is_separator(char ch) { return ch == '/' || ch == '\\'; }

int compare_bytes(const base::string_t& a, const base::string_t& b) {
    const uint32_t n = std::min(a.length(), b.length());
    const int c = n ? std::memcmp(a.c_str(), b.c_str(), n) : 0;
    if (c != 0)
        return c;
    return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

}  // namespace

void file_path_t::set_from_path(const base::string_t& path) {
    int32_t last = -1;
    for (int32_t i = int32_t(path.length()) - 1; i >= 0; --i)
        if (is_separator(path.c_str()[i])) {
            last = i;
            break;
        }
    folder_ = last <= 0 ? base::string_t() : path.substr(0, last);
    name_ = path.substr(uint32_t(last + 1));
}

base::string_t file_path_t::full_path() const {
    base::string_t joined;
    if (folder_.empty() || name_.empty()) {
        joined = name_;
    } else {
        joined = folder_;
        joined.append("/");
        joined.append(name_);
    }
    joined.replace_char('\\', '/');
    return joined;
}

bool file_path_t::less(const file_path_t& other) const {
    if (int c = compare_bytes(folder_, other.folder_))
        return c < 0;
    if (int c = compare_bytes(name_, other.name_))
        return c < 0;
    return compare_bytes(extra_, other.extra_) < 0;
}

}  // namespace file_transfer
