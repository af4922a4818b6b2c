#include "spine/cache_service.h"

#include <mutex>

namespace spine {

namespace {
std::mutex slot_lock;
std::shared_ptr<i_cache_service_t> slot;
}  // namespace

i_cache_service_t::~i_cache_service_t() = default;

std::shared_ptr<i_cache_service_t> cache_service() {
    std::lock_guard<std::mutex> guard(slot_lock);
    return slot;
}

void register_cache_service(std::shared_ptr<i_cache_service_t> service) {
    std::shared_ptr<i_cache_service_t> previous;
    std::lock_guard<std::mutex> guard(slot_lock);
    previous.swap(slot);
    slot = std::move(service);
}

}  // namespace spine
