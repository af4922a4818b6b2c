// tests/support/xclip.h: CLIPBOARD of an X display through xclip, for the
// clipboard tests and benchmarks: a copy owned by a background xclip
// until another owner comes, and what the CLIPBOARD holds.
#pragma once

#include <cstdio>
#include <string>

namespace test {

// `text` of `target` in `display`'s CLIPBOARD, owned by xclip until
// another owner comes.
inline bool xclip_copy(const std::string& display, const std::string& text,
                       const std::string& target = "UTF8_STRING") {
    const std::string command = "DISPLAY=" + display + " xclip -selection clipboard -t " + target +
                                " -i -loops 0 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe)
        return false;
    (void)std::fwrite(text.data(), 1, text.size(), pipe);
    return ::pclose(pipe) == 0;
}

// What `display`'s CLIPBOARD holds as a text (or as `target`); "" when it
// holds none.
inline std::string xclip_read(const std::string& display, const std::string& target = "") {
    // An owner that goes in the middle of an answer would hold xclip for
    // ever.
    const std::string command = "DISPLAY=" + display + " timeout 20 xclip -selection clipboard" +
                                (target.empty() ? "" : " -t " + target) + " -o 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "";
    std::string out;
    char piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, pipe)) > 0;)
        out.append(piece, n);
    (void)::pclose(pipe);
    return out;
}

}  // namespace test
