// bench/support/scratch.h: what the transfer benchmarks share: the clock
// and its seconds, a scratch folder removed at the end, files of
// pseudo-random bytes and the median of a few runs.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A fresh folder under /tmp named after `name`, removed with all it holds.
class scratch_dir_t {
public:
    explicit scratch_dir_t(const std::string& name) {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    scratch_dir_t(const scratch_dir_t&) = delete;
    scratch_dir_t& operator=(const scratch_dir_t&) = delete;
    ~scratch_dir_t() {
        if (!path_.empty())
            (void)std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// `size` bytes that no compressor shrinks, the same for the same seed.
inline std::string pseudo_random(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245 + 12345;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

inline void write_bytes(const std::string& path, size_t size, uint32_t seed) {
    std::ofstream(path, std::ios::binary) << pseudo_random(size, seed);
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace bench
