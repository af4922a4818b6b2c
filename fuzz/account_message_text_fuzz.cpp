// The stored text form of in-app messages, which any process of the user
// may have written into user.conf: reading must not crash, and a record
// read back from its own text form is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "ui/message_record.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A settings value holds no zero byte: the text ends at the first.
    const void* zero = std::memchr(data, 0, size);
    const size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
    const base::string_t text =
        base::string_t::from_bytes(reinterpret_cast<const char*>(data), uint32_t(length));
    ui::inapp_message_t message;
    try {
        message = ui::inapp_message_t::from_text(text);
    } catch (const base::exception_t&) {
        return 0;
    }
    const base::string_t written = message.to_text();
    try {
        if (!ui::inapp_message_t::from_text(written).same_text_form(message))
            abort();
    } catch (const base::exception_t&) {
        abort();
    }
    return 0;
}
