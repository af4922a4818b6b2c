#include "tests/support/trace_capture.h"

#include <algorithm>

#include "base/log/log.h"

namespace test {

trace_capture_t::trace_capture_t() : path_(dir_.file("trace")), saved_(base::log_sink_path()) {
    base::log_sink_set_path(base::string_t(path_.c_str()));
}

trace_capture_t::~trace_capture_t() { base::log_sink_set_path(saved_); }

std::string trace_capture_t::contents() const { return read_file(path_); }

size_t trace_capture_t::lines() const {
    const std::string text = contents();
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

size_t trace_capture_t::count(const std::string& needle) const {
    const std::string text = contents();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

bool trace_capture_t::contains(const std::string& needle) const {
    return contents().find(needle) != std::string::npos;
}

}  // namespace test
