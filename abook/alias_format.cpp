// abook/alias_format.cpp
#include "abook/alias_format.h"

#include <cstring>
#include <string>

namespace abook {

alias_format_t alias_check_format(const base::string_t& alias) {
    std::string name(alias.c_str(), alias.length());
    static const char suffix[] = "@qx";
    const size_t n = sizeof suffix - 1;
    if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0)
        name.resize(name.size() - n);
    if (name.size() >= 26)
        return alias_format_too_long;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok)
            return alias_format_invalid;
    }
    return alias_format_ok;
}

}  // namespace abook
