// abook/alias_format.cpp
#include "abook/alias_format.h"

#include <cstring>
#include <string>

namespace abook {

alias_format_t alias_check_format(const base::string_t& alias) {
    std::string name(alias.c_str(), alias.length());
    static const char suffix[] = "@qx";
    const size_t n = sizeof suffix - 1;
    // Only a suffix that is the name's first "@qx": one that also occurs
    // earlier stays, and its "@" makes the name invalid.
    if (name.size() >= n && name.find(suffix) == name.size() - n)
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
