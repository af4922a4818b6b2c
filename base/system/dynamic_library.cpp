#include "base/system/dynamic_library.h"

#include <dlfcn.h>

#include "base/log/log.h"
#include "base/text/string.h"

namespace base {

namespace {

const char* last_dl_error() {
    const char* text = dlerror();
    return text ? text : "";
}

}  // namespace

dynamic_library_t::dynamic_library_t() = default;

dynamic_library_t::~dynamic_library_t() { unload(); }

bool dynamic_library_t::load(const char* first, const char* second, const char* third,
                             bool do_not_load) {
    unload();
    version_ = 0;
    has_version_ = false;
    if (do_not_load || handle_)
        return false;
    for (const char* name : {first, second, third}) {
        if (name && (handle_ = dlopen(name, RTLD_LAZY)) != nullptr)
            return true;
    }
    const logger_t logger("dynamic_library");
    logger.error("cannot load %s: %s", first ? first : "(none)", last_dl_error());
    return false;
}

bool dynamic_library_t::load_versioned(const char* base_name, int32_t lowest, int32_t highest) {
    unload();
    version_ = 0;
    has_version_ = false;
    if (handle_)
        return false;
    for (int64_t version = highest; version >= lowest; --version) {
        const string_t name = string_t::format("%s.%i", base_name, int32_t(version));
        handle_ = dlopen(name.c_str(), RTLD_LAZY);
        if (handle_) {
            version_ = int32_t(version);
            has_version_ = true;
            return true;
        }
    }
    const logger_t logger("dynamic_library");
    logger.error("cannot load %s, versions %i to %i: %s", base_name, lowest, highest,
                 lowest > highest ? "empty range" : last_dl_error());
    return false;
}

void dynamic_library_t::unload() {
    if (!handle_)
        return;
    if (dlclose(handle_) != 0) {
        const logger_t logger("dynamic_library");
        logger.error("dlclose failed: %s", last_dl_error());
        return;
    }
    handle_ = nullptr;
}

void* dynamic_library_t::symbol(const char* name, bool optional) const {
    if (!handle_)
        return nullptr;
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address && !optional) {
        const logger_t logger("dynamic_library");
        logger.error("symbol %s not found: %s", name, last_dl_error());
    }
    return address;
}

bool dynamic_library_t::version(int32_t* out) const {
    if (!has_version_)
        return false;
    *out = version_;
    return true;
}

}  // namespace base
