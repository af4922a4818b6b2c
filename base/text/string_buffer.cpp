// base/text/string_buffer.cpp: conversions between strings and shared buffers.
#include "base/text/string_buffer.h"

#include <climits>

#include "base/errors/exception.h"

namespace base {

string_t string_t::from_shared_buffer(const shared_buffer_t& buffer, encoding_t kind) {
    // Over INT32_MAX the length would read as "NUL-terminated".
    if (buffer.size() > uint32_t(INT32_MAX))
        throw invalid_argument_exception_t("length", buffer.size());
    return string_t(kind, buffer.data(), int32_t(buffer.size()));
}

shared_buffer_t shared_buffer_from_string(const string_t& text, encoding_t kind) {
    uint32_t size = text.encode_to(kind, nullptr, 0);
    shared_buffer_t buffer(size);
    if (size)
        text.encode_to(kind, buffer.data(), size);
    return buffer;
}

shared_buffer_t shared_buffer_wide_from_string(const string_t& text) {
    return shared_buffer_from_string(text, wide);
}

}  // namespace base
