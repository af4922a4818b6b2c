// base/ids.cpp: identifiers, version record, back-off and the pure-virtual
// handler.
#include "base/ids.h"

#include <mutex>

#include "base/encoding.h"
#include "base/log.h"
#include "base/string.h"

namespace base {

guid_t guid_t::make(uint64_t first, uint64_t second) {
    guid_t id;
    id.first = first;
    id.second = second;
    return id;
}

guid_t guid_t::random() {
    guid_t id;
    id.first = random_u64();
    id.second = random_u64();
    return id;
}

void guid_t::clear() {
    first = 0;
    second = 0;
}

bool guid_t::is_set() const {
    return first != 0 || second != 0;
}

bool guid_t::equals(const guid_t& other) const {
    return first == other.first && second == other.second;
}

bool guid_t::less(const guid_t& other) const {
    if (first != other.first)
        return first < other.first;
    return second < other.second;
}

version_t version_t::construct_empty() {
    return version_t();
}

version_t version_t::from_packed(uint64_t packed) {
    version_t v;
    v.major = uint32_t(packed >> 32) & 0xffff;
    v.minor = uint32_t(packed >> 16) & 0xffff;
    v.patch = uint32_t(packed) & 0xffff;
    return v;
}

version_t version_t::construct(uint32_t major, uint32_t minor, uint32_t patch,
                               uint64_t build_stamp, const char* commit, const char* branch,
                               const char* note, const char* suffix) {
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

bool version_t::is_set() const {
    return major != 0 || minor != 0 || patch != 0;
}

namespace {

std::mutex program_version_mutex;
version_t program_version_value;

}  // namespace

void program_version_set(const version_t& version) {
    std::lock_guard<std::mutex> guard(program_version_mutex);
    if (!program_version_value.is_set())
        program_version_value = version;
}

const version_t& program_version() {
    return program_version_value;
}

backoff_t::backoff_t() = default;

void backoff_t::set_initial(uint32_t ms) {
    initial_ = ms;
    if (maximum_ < ms)
        maximum_ = ms;
}

void backoff_t::set_maximum(uint32_t ms) {
    maximum_ = ms;
    if (initial_ > ms)
        initial_ = ms;
}

uint32_t backoff_t::reset() {
    current_ = initial_;
    return current_;
}

void backoff_t::advance() {
    const double grown = double(current_) * factor_;
    // Compared as doubles first: a large factor would not fit 32 bits.
    if (!(grown > 0))   // a zero, negative or NaN factor
        current_ = 0;
    else
        current_ = grown >= double(maximum_) ? maximum_ : uint32_t(grown);
}

uint32_t backoff_t::jittered() const {
    const double spread = double(current_) * jitter_;
    if (!(spread >= 1.0))   // also catches a negative or NaN jitter
        return current_;
    // 2 * d fits 32 bits for any jitter up to 1; a larger one is clamped.
    const uint32_t d = spread >= double(UINT32_MAX / 2) ? UINT32_MAX / 2 : uint32_t(spread);
    const int64_t value = int64_t(current_) - d + random_below(2 * d);
    if (value < 0)
        return 0;
    return value > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(value);
}

uint32_t backoff_t::next() {
    const uint32_t delay = jittered();
    advance();
    return delay;
}

void crash_hook() {}

void pure_virtual_called() {
    crash_hook();
    const logger_t logger("runtime");
    logger.explode("pure virtual function called");
}

}  // namespace base

// The C++ runtime calls this for a call of a pure virtual function; this
// definition takes the place of the library's own.
extern "C" void __cxa_pure_virtual() {
    base::pure_virtual_called();
}
