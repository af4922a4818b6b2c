// tests/support/xclip.h: CLIPBOARD of an X display through xclip, for the
// clipboard tests and benchmarks: a copy owned by a background xclip
// until another owner comes, what the CLIPBOARD holds, and the file URIs
// copied files travel as.
#pragma once

#include <cstdio>
#include <string>

#include "base/text/percent.h"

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

// A "text/uri-list" line as file managers write it.
inline std::string file_uri(const std::string& path) {
    return ::base::file_uri(path.c_str()).c_str();
}

// The path of a "file://" URI with its escapes decoded.
inline std::string file_uri_path(const std::string& uri) {
    std::string out;
    for (size_t i = 7; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            out += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

}  // namespace test
