// Proxy response header blocks: the parser either fills the record or
// throws its parse exception; nothing else, and never a read past the end.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/errors/exception.h"
#include "base/text/http_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    // An exact-size copy, so that any over-read is caught.
    std::vector<uint8_t> block(data, data + size);
    base::http_parser_t parser(block.data(), uint32_t(block.size()));
    base::http_response_t response;
    try {
        parser.parse_response(response);
        (void)response.connection_close();
        if (parser.remaining() == 0)
            abort();  // success stops on the empty line
    } catch (const base::http_parse_exception_t&) {}
    return 0;
}
