// base/log/signal_safe_text.h: one text line built in a caller's buffer
// without locks or allocation, for signal handlers and the child of fork.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// Appends texts and decimal numbers to a fixed buffer, always keeping one
// byte for the closing newline; what does not fit is cut. Every call is
// async-signal-safe.
class signal_safe_text_t {
public:
    // `buffer` is borrowed for the object's life; `size` at least 1.
    signal_safe_text_t(char* buffer, std::size_t size);

    signal_safe_text_t& text(const char* text);
    signal_safe_text_t& number(int64_t value);

    // Ends the line with '\n' and writes it to `fd` with one write(2); a
    // failed write is ignored, as nothing could report it.
    void write_line(int fd);
    const char* data() const { return buffer_; }
    std::size_t length() const { return length_; }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

}  // namespace base
