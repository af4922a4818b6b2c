// base/system/dynamic_library.h: a shared library loaded at run time with dlopen,
// by one of several candidate names or by a range of version suffixes.
#pragma once

#include <cstdint>

namespace base {

// Not loaded or loaded. Failures of dlopen, dlsym and dlclose are logged at
// level error; nothing throws. The library is closed on destruction, so
// symbols must not be used after the object dies. No lock: one thread at a
// time.
class dynamic_library_t {
public:
    dynamic_library_t();
    dynamic_library_t(const dynamic_library_t&) = delete;
    dynamic_library_t& operator=(const dynamic_library_t&) = delete;
    ~dynamic_library_t();

    // Closes a library already loaded, then tries the names in order
    // (dlopen, RTLD_LAZY) until one loads; null names are skipped. With
    // `do_not_load` nothing is loaded and nothing logged. When none loads,
    // one error line names the first candidate. True when loaded.
    [[nodiscard]] bool load(const char* first, const char* second = nullptr,
                            const char* third = nullptr, bool do_not_load = false);
    // Tries "<base_name>.<version>" from `highest` down to `lowest` and
    // remembers the version that loads. True when one loaded.
    [[nodiscard]] bool load_versioned(const char* base_name, int32_t lowest, int32_t highest);
    // dlclose; a failure is logged and keeps the handle.
    void unload();

    // The symbol, or null when not loaded or missing (a missing symbol that
    // is not `optional` is logged).
    void* symbol(const char* name, bool optional = false) const;
    // The dlopen handle, null when not loaded.
    void* handle() const { return handle_; }
    // Stores the version that load_versioned found and returns true; false
    // when no version was found.
    [[nodiscard]] bool version(int32_t* out) const;

private:
    int32_t version_ = 0;
    bool has_version_ = false;
    void* handle_ = nullptr;
};

}  // namespace base
