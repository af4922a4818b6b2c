// tests/support/trace_capture.h: sends the process's trace lines to a file
// in a fresh temporary folder while the object lives, so a test can read
// back what the code under test logged.
#pragma once

#include <cstddef>
#include <string>

#include "base/text/string.h"
#include "tests/support/temp_dir.h"

namespace test {

class trace_capture_t {
public:
    // Points the process sink at the capture file.
    trace_capture_t();
    trace_capture_t(const trace_capture_t&) = delete;
    trace_capture_t& operator=(const trace_capture_t&) = delete;
    // Gives the sink back the path it had before.
    ~trace_capture_t();

    // Everything written so far ("" before the first line).
    std::string contents() const;
    // Number of complete lines written so far.
    size_t lines() const;
    // Occurrences of `needle` in contents(), overlapping ones included.
    size_t count(const std::string& needle) const;
    bool contains(const std::string& needle) const;

private:
    temp_dir_t dir_;
    std::string path_;
    base::string_t saved_;
};

}  // namespace test
