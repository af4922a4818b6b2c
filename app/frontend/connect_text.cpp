#include "app/frontend/connect_text.h"

#include <string>

namespace app {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

base::string_t strip_blanks(const base::string_t& typed) {
    std::string out;
    for (const char* p = typed.c_str(); *p; ++p)
        if (!is_blank(*p))
            out += *p;
    return base::string_t(out.c_str());
}

connect_text_t normalise_connect_text(const base::string_t& typed) {
    std::string text = strip_blanks(typed).c_str();
    for (char& c : text)
        if (c == '\\')
            c = '/';
    connect_text_t out;
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "/np") == 0) {
        out.no_prompt = true;
        text.resize(text.size() - 3);
    }
    const size_t slash = text.find('/');
    if (slash != std::string::npos)
        text.resize(slash);
    out.address = text.c_str();
    return out;
}

}  // namespace app
