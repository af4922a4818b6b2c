#include "base/log/signal_safe_text.h"

#include <unistd.h>

namespace base {

signal_safe_text_t::signal_safe_text_t(char* buffer, std::size_t size)
    : buffer_(buffer), size_(size) {}

signal_safe_text_t& signal_safe_text_t::text(const char* text) {
    while (*text != 0 && length_ + 1 < size_)
        buffer_[length_++] = *text++;
    return *this;
}

signal_safe_text_t& signal_safe_text_t::number(int64_t value) {
    // The magnitude as unsigned, so INT64_MIN needs no negation of itself.
    uint64_t magnitude = value < 0 ? uint64_t(-(value + 1)) + 1u : uint64_t(value);
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        text("-");
    while (count > 0 && length_ + 1 < size_)
        buffer_[length_++] = digits[--count];
    return *this;
}

void signal_safe_text_t::write_line(int fd) {
    buffer_[length_] = '\n';
    ssize_t ignored = write(fd, buffer_, length_ + 1);
    (void)ignored;
}

}  // namespace base
