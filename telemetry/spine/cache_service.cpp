#include "telemetry/spine/cache_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "base/system/folders.h"
#include "quiver/apartment.h"
#include "quiver/except.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "telemetry/spine/file_cache.h"

namespace telemetry {

namespace {

bool same_bytes(const base::string_t& a, const base::string_t& b) {
    return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

// The process's registrations: the service's main fiber has no framework
// runtime, so it finds the global service here. Never freed: services
// released at exit would log after the log is gone.
struct table_t {
    std::mutex lock;
    std::map<int64_t, quiver::iface_ptr_t<spine::i_cache_service_t>> services;
};
table_t& table() {
    static table_t* const instance = new table_t;
    return *instance;
}

template <typename Storage>
quiver::iface_ptr_t<Storage> storage_of(const quiver::iface_ptr_t<quiver::i_base_t>& storage) {
    return quiver::query<Storage>(storage);
}

// A folder made by an earlier version or by hand may be open to others;
// the items hold secrets, so it is closed to the service's user. Never
// through a link.
void keep_private(const base::string_t& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        (void)fchmod(fd, 0700);
    close(fd);
}

}  // namespace

bool cache_name_allowed(const base::string_t& name) {
    const uint32_t n = name.length();
    if (n == 0 || n > cache_name_limit)
        return false;
    if (std::memchr(name.c_str(), '/', n) || std::memchr(name.c_str(), '\0', n))
        return false;
    return !(name == "." || name == "..");
}

cache_service_t::cache_service_t(int32_t scope, bool is_system, const cache_folders_t& folders)
    : logger_("cache_service"), scope_(scope), is_system_(is_system), folders_(folders) {
    prepare_folder();
}

cache_service_t::~cache_service_t() = default;

quiver::i_base_t* cache_service_t::query_interface(const quiver::iid_t& id) {
    if (id == spine::i_cache_service_t::iid || id == quiver::i_base_t::iid)
        return answer(static_cast<spine::i_cache_service_t*>(this));
    return nullptr;
}

bool cache_service_t::prepare_folder() {
    base::string_t folder;
    if (scope_ == spine::cache_per_user) {
        folder = folders_.user_data;
        if (!folder.empty())
            base::path_append(folder, "cache");
    } else if (scope_ == spine::cache_global) {
        folder = is_system_ ? folders_.global_config : folders_.user_data;
        if (!folder.empty())
            base::path_append(folder, is_system_ ? "cache" : "global_cache");
    }
    folder_ = base::string_t();
    if (folder.empty())
        return false;
    const base::io_code_t made = base::make_directories(folder);
    if (made != base::io_ok || !base::is_directory(folder)) {
        logger_.warning("the cache folder %s cannot be made (io code %d)", folder.c_str(),
                        int(made));
        return false;
    }
    keep_private(folder);
    folder_ = folder;
    return true;
}

quiver::iface_ptr_t<spine::i_cache_t> cache_service_t::cache_open(int32_t type,
                                                                  const base::string_t& name) {
    if (folder_.empty())
        return {};
    if (!cache_name_allowed(name)) {
        logger_.warning("a cache name that is no plain file name is refused (%u bytes)",
                        name.length());
        return {};
    }
    if (type != scope_) {
        if (type == spine::cache_global) {
            quiver::iface_ptr_t<spine::i_cache_service_t> global = find_cache_service(-1);
            // A per-user service registered by mistake as the global one
            // must not ask itself.
            if (!global || global.peek() == static_cast<spine::i_cache_service_t*>(this))
                return {};
            return global->cache_open(spine::cache_global, name);
        }
        if (type == spine::cache_per_user)
            return {};
    }
    std::lock_guard<std::mutex> guard(lock_);
    for (const node_t& node : open_)
        if (same_bytes(node.name, name))
            return node.cache;
    quiver::iface_ptr_t<spine::i_cache_t> cache(new file_cache_t(scope_, folder_, name));
    open_.push_back({name, cache});
    return cache;
}

bool register_cache_service(int64_t desktop_session,
                            const quiver::iface_ptr_t<spine::i_cache_service_t>& service) {
    if (!service)
        return false;
    {
        table_t& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        t.services[desktop_session] = service;
    }
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return true;
    const quiver::iid_t id = spine::cache_service_object_id(desktop_session);
    const quiver::iface_ptr_t<quiver::i_base_t> base = quiver::query<quiver::i_base_t>(service);
    auto local = storage_of<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage());
    auto shared =
        storage_of<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage());
    bool ok = local && local->set_object(id, spine::iid_cache_service, base);
    try {
        ok = shared && shared->set_object(id, spine::iid_cache_service, base) && ok;
    } catch (const quiver::except_t& e) {
        base::logger_t("cache_service").warning("the cache service is not shared: %s", e.name());
        ok = false;
    }
    return ok;
}

void unregister_cache_service(int64_t desktop_session) {
    quiver::iface_ptr_t<spine::i_cache_service_t> gone;
    {
        table_t& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.services.find(desktop_session);
        if (it != t.services.end()) {
            gone = std::move(it->second);
            t.services.erase(it);
        }
    }
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return;
    const quiver::iid_t id = spine::cache_service_object_id(desktop_session);
    if (auto local = storage_of<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage()))
        local->unset_object(id);
    if (auto shared =
            storage_of<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage())) {
        try {
            shared->unset_object(id);
        } catch (const quiver::except_t&) {
            // Closing the runtime withdraws it as well.
        }
    }
}

quiver::iface_ptr_t<spine::i_cache_service_t> find_cache_service(int64_t desktop_session) {
    {
        table_t& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.services.find(desktop_session);
        if (it != t.services.end())
            return it->second;
    }
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return {};
    const quiver::iid_t id = spine::cache_service_object_id(desktop_session);
    try {
        if (auto local =
                storage_of<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage()))
            if (auto found = quiver::query<spine::i_cache_service_t>(local->get_object(id)))
                return found;
        if (auto shared = storage_of<quiver::i_interproc_apartment_t>(
                runtime->get_interproc_object_storage()))
            return quiver::query<spine::i_cache_service_t>(shared->get_object(id));
    } catch (const quiver::except_t& e) {
        base::logger_t("cache_service").warning("no cache service reachable: %s", e.name());
    }
    return {};
}

cache_service_component_t::cache_service_component_t(bool is_system, const cache_folders_t& folders)
    : msg_publisher_t(true, "", false), is_system_(is_system), folders_(folders) {}

cache_service_component_t::~cache_service_component_t() = default;

void cache_service_component_t::on_start() {
    quiver::iface_ptr_t<cache_service_t> made(
        new cache_service_t(spine::cache_global, is_system_, folders_));
    if (made->folder().empty()) {
        logger_.error("no global cache folder: the cache service is not registered");
        return;
    }
    service_ = made;
    register_cache_service(-1, quiver::iface_ptr_t<spine::i_cache_service_t>(made.peek()));
    logger_.info("global cache service in %s", made->folder().c_str());
}

void cache_service_component_t::on_fiber_start() {
    if (!service_)
        return;
    // The fiber's own runtime holds the service in both object storages.
    try {
        runtime_ = std::make_unique<quiver::runtime_guard_t>(quiver::flag_interproc);
    } catch (const quiver::except_t& e) {
        logger_.warning("the cache service is not shared with other processes: %s", e.name());
        try {
            runtime_ = std::make_unique<quiver::runtime_guard_t>(0);
        } catch (const quiver::except_t& again) {
            logger_.warning("no framework runtime for the cache service: %s", again.name());
            return;
        }
    }
    if (!register_cache_service(-1, quiver::iface_ptr_t<spine::i_cache_service_t>(service_.peek())))
        logger_.warning("the cache service is not in every object storage");
}

void cache_service_component_t::on_stop() {
    if (service_)
        unregister_cache_service(-1);
    runtime_.reset();
    logger_.info("cache service stopped");
}

void cache_service_component_t::on_message(const fiber::msg_ref_t& message) {
    logger_.debug("cache service: %s ignored", fiber::msg_name(message.get()).c_str());
}

}  // namespace telemetry
