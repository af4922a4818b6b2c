#include "session/file_transfer/file_system.h"

#include <algorithm>

#include "base/errors/io_code.h"

namespace file_transfer {

file_browse_callback_t::~file_browse_callback_t() = default;
file_transfer_callback_t::~file_transfer_callback_t() = default;
folder_watch_listener_t::~folder_watch_listener_t() = default;
registry_listener_t::~registry_listener_t() = default;
file_system_t::~file_system_t() = default;
properties_sink_t::~properties_sink_t() = default;

void file_system_t::request_properties(const base::ref_ptr_t<properties_sink_t>& sink,
                                       const name_list_t&) {
    if (sink)
        sink->on_properties(base::io_not_implemented, entry_list_t());
}

transfer_registry_t::transfer_registry_t() : registry_logger_("file registry") {}

transfer_registry_t::~transfer_registry_t() = default;

void transfer_registry_t::add_listener(registry_listener_t* listener) {
    base::mutex_guard_t lock(registry_mutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
        registry_logger_.debug("listener %p already registered", static_cast<void*>(listener));
        return;
    }
    listeners_.push_back(listener);
}

void transfer_registry_t::remove_listener(registry_listener_t* listener) {
    base::mutex_guard_t lock(registry_mutex_);
    std::erase(listeners_, listener);
    registry_logger_.debug("listener %p removed", static_cast<void*>(listener));
}

std::vector<record_ref_t> transfer_registry_t::lists() const {
    base::mutex_guard_t lock(registry_mutex_);
    return records_;
}

void transfer_registry_t::notify(uint8_t event, file_transfer_t& record) {
    base::mutex_guard_t lock(registry_mutex_);
    // A listener may remove itself while called: walk a copy.
    const std::vector<registry_listener_t*> listeners = listeners_;
    for (registry_listener_t* listener : listeners)
        listener->on_event(event, record);
}

bool transfer_registry_t::add_or_replace(const record_ref_t& record) {
    base::mutex_guard_t lock(registry_mutex_);
    for (record_ref_t& held : records_)
        if (held->id() == record->id()) {
            held = record;
            return true;
        }
    records_.push_back(record);
    return false;
}

}  // namespace file_transfer
