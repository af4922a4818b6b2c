// What the process tests learn of B's backends from the service's trace
// and /dev/shm.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "tests/service/two_services.h"

namespace test {

// The last backend the side's service started, as its trace tells; 0
// when none.
inline int32_t last_backend(service::two::side_t& side) {
    const std::string trace = side.trace();
    const std::string mark = "started --backend as ";
    const size_t at = trace.rfind(mark);
    return at == std::string::npos ? 0 : int32_t(std::stol(trace.substr(at + mark.size())));
}

// Shared-memory objects under `prefix`; of process `pid` only when it is
// not 0.
inline std::vector<std::string> shm_objects(const std::string& prefix, int32_t pid = 0) {
    std::vector<std::string> out;
    const std::string own = "_" + std::to_string(pid) + "_";
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0 && (pid == 0 || name.find(own) != std::string::npos))
                out.push_back(name);
        }
        closedir(dir);
    }
    return out;
}

}  // namespace test
