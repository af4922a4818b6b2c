// base/ids.h: the 128-bit identifier, the program's version record, the
// randomised exponential back-off, and the process's handler for a call
// of a pure virtual function.
#pragma once

#include <cstdint>

namespace base {

class string_t;

// A 128-bit identifier as two unsigned halves; all zero is the empty
// identifier. Plain data, ordered by the first half, then the second.
struct guid_t {
    uint64_t first = 0;
    uint64_t second = 0;

    static guid_t make(uint64_t first, uint64_t second);
    // Both halves from random_u64, first half first.
    static guid_t random();

    void clear();
    bool is_set() const;
    bool equals(const guid_t& other) const;
    // Unsigned order: first half, then second half.
    bool less(const guid_t& other) const;

    bool operator==(const guid_t& other) const { return equals(other); }
    bool operator!=(const guid_t& other) const { return !equals(other); }
    bool operator<(const guid_t& other) const { return less(other); }
};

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
    const char* suffix = "";       // appended to the number; null counts as ""

    // All numbers 0, texts null, suffix "".
    static version_t construct_empty();
    // Packed: major in bits 32..47, minor 16..31, patch 0..15; bits 48..63
    // are ignored. Build stamp 0, texts null, suffix "".
    static version_t from_packed(uint64_t packed);
    static version_t construct(uint32_t major, uint32_t minor, uint32_t patch,
                               uint64_t build_stamp, const char* commit, const char* branch,
                               const char* note, const char* suffix);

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

// Randomised exponential delay between connection attempts, in
// milliseconds. Not synchronised: one owner at a time.
class backoff_t {
public:
    backoff_t();   // factor 3, jitter 0.2, current = initial = 5000, maximum 60000

    void set_factor(double factor) { factor_ = factor; }
    void set_jitter(double jitter) { jitter_ = jitter; }
    // Also raises the maximum to `ms` when it is smaller.
    void set_initial(uint32_t ms);
    // Also lowers the initial delay to `ms` when it is larger.
    void set_maximum(uint32_t ms);

    // current = initial; returns it.
    uint32_t reset();
    // current = min(maximum, current * factor, truncated).
    void advance();
    // The current delay D moved by up to D * jitter either way (random),
    // without advancing; never below 0.
    uint32_t jittered() const;
    // jittered(), then advance().
    uint32_t next();

    double factor() const { return factor_; }
    double jitter() const { return jitter_; }
    uint32_t current() const { return current_; }
    uint32_t initial() const { return initial_; }
    uint32_t maximum() const { return maximum_; }

private:
    double factor_ = 3.0;
    double jitter_ = 0.2;
    uint32_t current_ = 5000;
    uint32_t initial_ = 5000;
    uint32_t maximum_ = 60000;
};

// Called first by the crash and fault handlers; does nothing here.
void crash_hook();

// What a call of a pure virtual function runs (the C++ runtime's entry is
// routed here): the crash hook, one line in the trace log, then the
// process aborts, since the caller could only go on with an undefined
// result.
[[noreturn]] void pure_virtual_called();

}  // namespace base
