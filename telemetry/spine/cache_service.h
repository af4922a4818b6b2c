// telemetry/spine/cache_service.h: the cache service, which hands out the
// file-backed items of one folder, and its registration. The global
// service runs in the service process (registered by
// cache_service_component_t); a per-user one runs in a desktop user's tray
// and passes requests for global items on to the global service.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "quiver/msg_publisher.h"
#include "quiver/object.h"
#include "spine/cache_service.h"

namespace quiver {
class runtime_guard_t;
}

namespace telemetry {

// Where the cache folders go: the user's data folder and the global
// configuration folder of an installed system.
struct cache_folders_t {
    base::string_t user_data;
    base::string_t global_config;
};

// The longest item name taken.
constexpr uint32_t cache_name_limit = 200;
// Whether `name` may name an item: a plain file name of 1 to 200 bytes.
bool cache_name_allowed(const base::string_t& name);

class cache_service_t final : public quiver::object_t<spine::i_cache_service_t> {
public:
    // `scope` 0: per-user, 1: global. Chooses and makes the folder.
    cache_service_t(int32_t scope, bool is_system, const cache_folders_t& folders);
    ~cache_service_t() override;

    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    quiver::iface_ptr_t<spine::i_cache_t> cache_open(int32_t type,
                                                     const base::string_t& name) override;

    // Picks the scope's folder and makes it (0700, with its parents); true
    // when it exists afterwards. The constructor calls it.
    bool prepare_folder();
    // Empty when no folder could be made.
    const base::string_t& folder() const { return folder_; }
    int32_t scope() const { return scope_; }

private:
    struct node_t {
        base::string_t name;
        quiver::iface_ptr_t<spine::i_cache_t> cache;
    };

    base::logger_t logger_;
    int32_t scope_;
    bool is_system_;
    cache_folders_t folders_;
    base::string_t folder_;
    // Items live as long as the service; reached from several fibers of
    // one process, so the list has a lock.
    std::mutex lock_;
    std::vector<node_t> open_;
};

// Stores `service` for the desktop session's user (-1: the global scope)
// in the process's table and, when the caller has a framework runtime, in
// its in-process and inter-process object storages. False when a storage
// of the runtime refused it (the table holds it still).
bool register_cache_service(int64_t desktop_session,
                            const quiver::iface_ptr_t<spine::i_cache_service_t>& service);
// Withdraws the registration from the table and the caller's storages.
void unregister_cache_service(int64_t desktop_session);
// The process's table first, then the caller's storages (in-process, then
// inter-process); empty when none holds it.
quiver::iface_ptr_t<spine::i_cache_service_t> find_cache_service(int64_t desktop_session);

// The service's component that owns the global cache service: made and
// entered in the process's table by start (so the main fiber finds it at
// once), published in the object storages by the component's fiber, which
// has its own framework runtime, and withdrawn by stop.
class cache_service_component_t : public quiver::msg_publisher_t {
public:
    cache_service_component_t(bool is_system, const cache_folders_t& folders);
    ~cache_service_component_t() override;

    // Null when the folder could not be made.
    const quiver::iface_ptr_t<cache_service_t>& service() const { return service_; }

protected:
    void on_start() override;
    void on_fiber_start() override;
    void on_stop() override;
    void on_message(const fiber::msg_ref_t& message) override;

private:
    bool is_system_;
    cache_folders_t folders_;
    quiver::iface_ptr_t<cache_service_t> service_;
    std::unique_ptr<quiver::runtime_guard_t> runtime_;
};

}  // namespace telemetry
