// base/system/version.h: the program's version record and the process-wide
// program version.
#pragma once

#include <cstdint>

namespace base {

class string_t;

// A program version. The texts are not owned: they point to constant
// strings that outlive the record.
struct version_t {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    uint64_t build_stamp = 0;      // YYYYMMDDhhmmss as a decimal number, 0 unknown
    const char* commit = nullptr;  // 40 hex digits of the source revision
    const char* branch = nullptr;
    const char* note = nullptr;
    const char* suffix = "";  // appended to the number; null counts as ""

    // All numbers 0, texts null, suffix "".
    static version_t construct_empty();
    // Packed: major in bits 32..47, minor 16..31, patch 0..15; bits 48..63
    // are ignored. Build stamp 0, texts null, suffix "".
    static version_t from_packed(uint64_t packed);
    static version_t construct(uint32_t major, uint32_t minor, uint32_t patch, uint64_t build_stamp,
                               const char* commit, const char* branch, const char* note,
                               const char* suffix);

    // With both build stamps set, the later stamp is newer; otherwise the
    // numbers decide. Equal versions are not newer than each other.
    bool is_newer(const version_t& other) const;
    // "major.minor.patch" followed by the suffix.
    string_t to_string() const;
    // Set when major, minor and patch are not all 0.
    bool is_set() const;
};

// The program version: copied in by the first call that finds it unset;
// later calls change nothing. Set by main before any other thread runs.
void program_version_set(const version_t& version);
// All zero until set.
const version_t& program_version();

}  // namespace base
