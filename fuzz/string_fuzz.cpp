// Text parsers fed with arbitrary bytes: escapes, wildcards, the UTF-8
// cursor, the tokenizer, number texts and the encodings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/text/string.h"
#include "base/text/string_view.h"

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::ensure_utf8_locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const base::string_t text = base::string_t::from_bytes(bytes, uint32_t(size));

    // Escaping then unescaping gives the text back; unescape never grows.
    base::string_t escaped = text.escape();
    base::string_t round = escaped.unescape();
    check(round.length() == text.length() && memcmp(round.c_str(), text.c_str(), size) == 0);
    check(text.unescape().length() <= text.length());

    // The first half as a pattern against the second half.
    const size_t half = size / 2;
    const base::string_t pattern = base::string_t::from_bytes(bytes, uint32_t(half));
    const base::string_t subject = base::string_t::from_bytes(bytes + half, uint32_t(size - half));
    bool matched = subject.match_wildcard(pattern);
    if (strchr(pattern.c_str(), '*') == nullptr && strchr(pattern.c_str(), '?') == nullptr)
        check(matched == (strcmp(pattern.c_str(), subject.c_str()) == 0));
    int32_t at = subject.find(pattern, 0);
    int32_t last = subject.rfind(pattern, 0);
    check((at < 0) == (last < 0) && at <= last);
    (void)subject.substr(uint32_t(half), int32_t(size) - 7);

    // The cursor always ends: advance moves forward or reports false.
    base::utf8_cursor_t cursor(text);
    for (;;) {
        try {
            (void)cursor.current();
        } catch (const base::invalid_argument_exception_t&) {}
        int32_t before = cursor.position();
        if (!cursor.advance())
            break;
        check(cursor.position() > before);
    }

    base::string_tokenizer_t tokens(text, ",; ", size % 2 == 0);
    uint64_t covered = 0;
    for (; tokens.has_token(); tokens.next())
        covered += tokens.token_view().length();
    check(covered <= size);

    uint32_t number = 0;
    (void)base::string_to_u32(text, number);

    // Wide round trip through the locale and case mapping never fail.
    base::string_t lowered = text;
    lowered.to_lower();
    base::string_t wide_back(base::wide, nullptr, 0);
    uint32_t need = text.encode_to(base::wide, nullptr, 0);
    std::wstring buffer(need / sizeof(wchar_t), L'\0');
    text.encode_to(base::wide, buffer.data(), need);
    wide_back = buffer.c_str();
    base::string_t bom(base::utf8_bom, bytes, int32_t(size));
    (void)bom;

    base::string_view_t view = base::string_view_t::from_data(bytes, uint32_t(size));
    view.trim();
    (void)view.find(base::string_view_t::from_data(bytes, uint32_t(half)), 0);
    return 0;
}
