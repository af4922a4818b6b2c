// Links and texts from peers on their way to the desktop's default
// application: what is accepted is one printable word of an allowed
// scheme, and encoded texts carry no byte that could end or split a link.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/frontend/connect_text.h"
#include "app/frontend/uri_launch.h"
#include "base/text/percent.h"
#include "base/text/string.h"

namespace {

class null_opener_t : public app::uri_opener_t {
public:
    void open(const base::string_t&) override {}
};

void check(bool ok) {
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static null_opener_t opener;
    static const bool installed = (app::set_uri_opener(&opener), true);
    (void)installed;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the texts of the system end at a zero byte
    const base::string_t input(text.c_str());

    if (app::uri_acceptable(input)) {
        for (unsigned char c : text)
            check(c > 0x20 && c != 0x7f);
        std::string lower;
        for (char c : text.substr(0, 8))
            lower += char(tolower(static_cast<unsigned char>(c)));
        check(lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
              lower.rfind("file://", 0) == 0 || lower.rfind("mailto:", 0) == 0);
    }
    const std::string file = base::file_uri(input).c_str();
    check(file.empty() == (text.empty() || text[0] != '/'));
    if (!file.empty()) {
        check(app::uri_acceptable(base::string_t(file.c_str())));
        check(file.find_first_of("#? \\\"\n") == std::string::npos);
    }
    app::launch_mailto(input, input, input);

    const app::connect_text_t connect = app::normalise_connect_text(input);
    const std::string address = connect.address.c_str();
    check(address.find_first_of(" \t\r\n/\\") == std::string::npos);
    return 0;
}
