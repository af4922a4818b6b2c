// tests/service/helpers/files/job_line.h: a "job ..." line of the stand-in
// front end's file manager (frontend_files.h) read back by the tests that
// drive it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace standin {

struct job_line_t {
    int32_t id = -1;
    int32_t kind = 0;
    int32_t state = -1;
    int32_t failed = 0;
    int32_t error = 0;
    uint32_t handle = 0;
    std::string current;
};

inline job_line_t parse_job(const std::string& line) {
    job_line_t out;
    char current[512] = {0};
    int event = 0, done = 0, files = 0;
    (void)std::sscanf(line.c_str(),
                      "job %d kind %d event %d state %d done %d failed %d error %d files %d "
                      "current %u %511s",
                      &out.id, &out.kind, &event, &out.state, &done, &out.failed, &out.error,
                      &files, &out.handle, current);
    out.current = current;
    return out;
}

}  // namespace standin
