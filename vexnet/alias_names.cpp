// vexnet/alias_names.cpp
#include "vexnet/alias_names.h"

#include <unistd.h>

#include <cctype>
#include <string>

#include "base/system/folders.h"

namespace vexnet {

base::string_t alias_namespace() { return base::product_prefix(); }

base::string_t suggested_alias(const base::string_t& host_name) {
    std::string name(host_name.c_str(), host_name.length());
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    if (name.empty())
        return base::string_t();
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-' && c != '_')
            return base::string_t();
        c = char(std::tolower(u));
    }
    return base::string_t((name + "@" + alias_namespace().c_str()).c_str());
}

base::string_t suggested_alias() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return base::string_t();
    return suggested_alias(base::string_t(host));
}

}  // namespace vexnet
