#include "base/text/text_fill.h"

namespace base {

std::string fill_placeholders(const std::string& pattern, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() &&
            (pattern[i + 1] == 's' || pattern[i + 1] == 'd' || pattern[i + 1] == 'i' ||
             pattern[i + 1] == 'u')) {
            if (next < args.size())
                out += args[next++];
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace base
