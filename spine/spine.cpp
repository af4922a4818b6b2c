#include "spine/spine.h"

#include <atomic>

#include "base/log/log.h"

namespace spine {

namespace {
std::atomic<bool> registered{false};
}

void spine_module_register() {
    if (registered.exchange(true))
        return;
    base::logger_t("spine").debug("plug-in host interfaces registered (none are built)");
}

bool spine_module_registered() { return registered.load(); }

}  // namespace spine
