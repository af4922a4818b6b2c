#include "base/system/version.h"

#include <mutex>

#include "base/text/string.h"

namespace base {

version_t version_t::construct_empty() { return version_t(); }

version_t version_t::from_packed(uint64_t packed) {
    version_t v;
    v.major = uint32_t(packed >> 32) & 0xffff;
    v.minor = uint32_t(packed >> 16) & 0xffff;
    v.patch = uint32_t(packed) & 0xffff;
    return v;
}

version_t version_t::construct(uint32_t major, uint32_t minor, uint32_t patch, uint64_t build_stamp,
                               const char* commit, const char* branch, const char* note,
                               const char* suffix) {
    version_t v;
    v.major = major;
    v.minor = minor;
    v.patch = patch;
    v.build_stamp = build_stamp;
    v.commit = commit;
    v.branch = branch;
    v.note = note;
    v.suffix = suffix;
    return v;
}

namespace {

// Minor is shifted within 32 bits, so its bits above 15 are lost, as the
// packed form loses them.
uint64_t version_key(const version_t& v) {
    return uint64_t(v.major) << 32 | uint32_t(v.minor << 16) | v.patch;
}

}  // namespace

bool version_t::is_newer(const version_t& other) const {
    if (build_stamp != 0 && other.build_stamp != 0)
        return build_stamp > other.build_stamp;
    return version_key(*this) > version_key(other);
}

string_t version_t::to_string() const {
    return string_t::format("%u.%u.%u%s", major, minor, patch, suffix ? suffix : "");
}

bool version_t::is_set() const { return major != 0 || minor != 0 || patch != 0; }

namespace {

std::mutex program_version_mutex;
version_t program_version_value;

}  // namespace

void program_version_set(const version_t& version) {
    std::lock_guard<std::mutex> guard(program_version_mutex);
    if (!program_version_value.is_set())
        program_version_value = version;
}

const version_t& program_version() { return program_version_value; }

}  // namespace base
