// tests/service/standin_lines.h: what the stand-in local processes
// (tests/service/helpers/service_standin_backend.cpp) say, read by the
// in-process session tests through a file of their own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fiber/timer.h"
#include "tests/service/served_service.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"

namespace service {

// A quiet period on the viewing side's fiber (its socket keeps working) or
// on the calling thread.
inline void pause_here(uint32_t ms) {
    if (fiber::current())
        ::test::fiber_pause_ms(ms);
    else
        pause_ms(ms);
}

inline size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The stand-in's whole path; "" when it was not built.
inline std::string standin_program() {
    std::string program;
    if (char* path = realpath(::test::helper_path("service_standin_backend").c_str(), nullptr)) {
        program = path;
        free(path);
    }
    return program;
}

// The stand-ins started while it lives append their lines to its file.
class standin_lines_t {
public:
    standin_lines_t() : file_(folder_.file("standin.log")) {
        setenv("QX_STANDIN_LOG", file_.c_str(), 1);
    }
    ~standin_lines_t() { unsetenv("QX_STANDIN_LOG"); }
    std::string text() const { return ::test::read_file(file_); }
    // Whether a stand-in said `line` (the whole line) within `ms`.
    bool heard(const std::string& line, uint32_t ms = ::test::wait_ceiling_ms) const {
        const std::string whole = "standin: " + line + "\n";
        return ::test::wait_here([&] { return text().find(whole) != std::string::npos; }, ms);
    }

private:
    ::test::temp_dir_t folder_;
    std::string file_;
};

}  // namespace service
