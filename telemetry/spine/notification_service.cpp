#include "telemetry/spine/notification_service.h"

#include "base/log/log.h"
#include "quiver/except.h"
#include "quiver/inproc_apartment.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/message.h"
#include "quiver/runtime.h"

namespace telemetry {

namespace {

using spine::i_notification_provider_t;
using spine::i_notification_service_t;
using spine::i_notification_subscriber_t;

// The process's hubs: the service's component fibers have no framework
// runtime of their own, so they find the hubs here. Never freed: hubs
// released at exit would log after the log is gone.
struct hub_table_t {
    std::mutex lock;
    std::map<uint32_t, quiver::iface_ptr_t<i_notification_service_t>> hubs;
    // The parent of the session hubs that ensure makes.
    quiver::iface_ptr_t<notification_service_t> global;
};
hub_table_t& hub_table() {
    static hub_table_t* const instance = new hub_table_t;
    return *instance;
}

template <typename T>
void append(std::map<quiver::iid_t, std::vector<quiver::iface_ptr_t<T>>>& table,
            const quiver::iid_t& type, const quiver::iface_ptr_t<T>& item) {
    if (item)
        table[type].push_back(item);
}

// Removes the first entry holding that very object; the reference goes
// to `gone`, released by the caller after the lock.
template <typename T>
void remove_first(std::map<quiver::iid_t, std::vector<quiver::iface_ptr_t<T>>>& table,
                  const quiver::iid_t& type, const quiver::iface_ptr_t<T>& item,
                  quiver::iface_ptr_t<T>& gone) {
    auto it = table.find(type);
    if (it == table.end())
        return;
    for (auto entry = it->second.begin(); entry != it->second.end(); ++entry)
        if (entry->peek() == item.peek()) {
            gone = std::move(*entry);
            it->second.erase(entry);
            return;
        }
}

template <typename T>
std::vector<quiver::iface_ptr_t<T>> copy_of(
    const std::map<quiver::iid_t, std::vector<quiver::iface_ptr_t<T>>>& table,
    const quiver::iid_t& type) {
    auto it = table.find(type);
    return it == table.end() ? std::vector<quiver::iface_ptr_t<T>>() : it->second;
}

// Moves the entries whose objects no longer reach their process into
// `gone` and erases lists that become empty.
template <typename T>
void sweep_table(std::map<quiver::iid_t, std::vector<quiver::iface_ptr_t<T>>>& table,
                 std::vector<quiver::iface_ptr_t<quiver::i_base_t>>& gone) {
    for (auto it = table.begin(); it != table.end();) {
        auto& list = it->second;
        for (auto entry = list.begin(); entry != list.end();) {
            quiver::iface_ptr_t<quiver::i_base_t> base = quiver::query<quiver::i_base_t>(*entry);
            if (!quiver::query_service(base)) {
                gone.push_back(std::move(base));
                entry = list.erase(entry);
            } else {
                ++entry;
            }
        }
        it = list.empty() ? table.erase(it) : std::next(it);
    }
}

quiver::iface_ptr_t<quiver::i_rpc_address_observer_registry_t> observer_registry() {
    return quiver::query<quiver::i_rpc_address_observer_registry_t>(quiver::get_runtime());
}

}  // namespace

// Watches for processes that go away, on behalf of a hub it does not hold.
class notification_service_t::observer_t final
    : public quiver::object_t<quiver::i_rpc_address_observer_t> {
public:
    explicit observer_t(notification_service_t* hub) : hub_(hub) {}
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == quiver::i_rpc_address_observer_t::iid || id == quiver::i_base_t::iid)
            return answer(static_cast<quiver::i_rpc_address_observer_t*>(this));
        return nullptr;
    }
    void on_rpc_address_logout(const quiver::rpc_address_logout_t&) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (hub_)
            hub_->sweep();
    }
    // The hub is going: waits for a sweep that runs.
    void detach() {
        std::lock_guard<std::mutex> guard(lock_);
        hub_ = nullptr;
    }

private:
    std::mutex lock_;
    notification_service_t* hub_;
};

notification_service_t::notification_service_t(uint32_t session)
    : session_(session), observer_(new observer_t(this)) {
    if (auto registry = observer_registry())
        registry->register_rpc_address_observer(
            quiver::iface_ptr_t<quiver::i_rpc_address_observer_t>(observer_.peek()));
}

notification_service_t::~notification_service_t() {
    observer_->detach();
    if (auto registry = observer_registry())
        registry->unregister_rpc_address_observer(
            quiver::iface_ptr_t<quiver::i_rpc_address_observer_t>(observer_.peek()));
}

quiver::i_base_t* notification_service_t::query_interface(const quiver::iid_t& id) {
    if (id == i_notification_service_t::iid || id == quiver::i_base_t::iid)
        return answer(static_cast<i_notification_service_t*>(this));
    if (id == quiver::i_rpc_address_observer_t::iid)
        return observer_->query_interface(id);
    return nullptr;
}

void notification_service_t::notification_subscribe(
    const quiver::iid_t& type, const quiver::iface_ptr_t<i_notification_subscriber_t>& subscriber) {
    std::lock_guard<std::mutex> guard(lock_);
    append(subscribers_, type, subscriber);
}

void notification_service_t::notification_unsubscribe(
    const quiver::iid_t& type, const quiver::iface_ptr_t<i_notification_subscriber_t>& subscriber) {
    quiver::iface_ptr_t<i_notification_subscriber_t> gone;
    std::lock_guard<std::mutex> guard(lock_);
    remove_first(subscribers_, type, subscriber, gone);
}

void notification_service_t::notification_register_provider(
    const quiver::iid_t& type, const quiver::iface_ptr_t<i_notification_provider_t>& provider) {
    std::lock_guard<std::mutex> guard(lock_);
    append(providers_, type, provider);
}

void notification_service_t::notification_unregister_provider(
    const quiver::iid_t& type, const quiver::iface_ptr_t<i_notification_provider_t>& provider) {
    quiver::iface_ptr_t<i_notification_provider_t> gone;
    std::lock_guard<std::mutex> guard(lock_);
    remove_first(providers_, type, provider, gone);
}

void notification_service_t::notify(const quiver::iface_ptr_t<quiver::i_base_t>& notification) {
    if (auto value = quiver::query<quiver::i_custom_marshal_t>(notification)) {
        const quiver::id_list_t types = value->class_ids();
        for (const quiver::iid_t& type : types) {
            std::vector<quiver::iface_ptr_t<i_notification_subscriber_t>> walk;
            {
                std::lock_guard<std::mutex> guard(lock_);
                walk = copy_of(subscribers_, type);
            }
            for (const auto& subscriber : walk)
                subscriber->on_notify(notification);
        }
    }
    if (session_ != spine::global_notification_session)
        return;
    std::vector<quiver::iface_ptr_t<notification_service_t>> children;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [session, child] : children_)
            children.push_back(child);
    }
    for (const auto& child : children)
        child->notify(notification);
}

void notification_service_t::request_notify(
    const quiver::iid_t& type, const quiver::iface_ptr_t<i_notification_subscriber_t>& subscriber) {
    std::vector<quiver::iface_ptr_t<i_notification_provider_t>> walk;
    {
        std::lock_guard<std::mutex> guard(lock_);
        walk = copy_of(providers_, type);
    }
    for (const auto& provider : walk)
        provider->on_request_notify(type, subscriber);
    if (session_ == spine::global_notification_session)
        return;
    // Published before any session hub exists; missing only when
    // publishing failed.
    quiver::iface_ptr_t<i_notification_service_t> global =
        find_notification_service(spine::global_notification_session);
    if (global && global.peek() != static_cast<i_notification_service_t*>(this))
        global->request_notify(type, subscriber);
}

void notification_service_t::add_child(uint32_t session,
                                       const quiver::iface_ptr_t<notification_service_t>& child) {
    quiver::iface_ptr_t<notification_service_t> replaced;
    std::lock_guard<std::mutex> guard(lock_);
    quiver::iface_ptr_t<notification_service_t>& slot = children_[session];
    replaced = std::move(slot);
    slot = child;
}

void notification_service_t::sweep() {
    std::vector<quiver::iface_ptr_t<quiver::i_base_t>> gone;
    std::lock_guard<std::mutex> guard(lock_);
    sweep_table(subscribers_, gone);
    sweep_table(providers_, gone);
}

size_t notification_service_t::subscriber_count(const quiver::iid_t& type) {
    std::lock_guard<std::mutex> guard(lock_);
    return copy_of(subscribers_, type).size();
}

size_t notification_service_t::provider_count(const quiver::iid_t& type) {
    std::lock_guard<std::mutex> guard(lock_);
    return copy_of(providers_, type).size();
}

size_t notification_service_t::child_count() {
    std::lock_guard<std::mutex> guard(lock_);
    return children_.size();
}

bool publish_notification_service(uint32_t session,
                                  const quiver::iface_ptr_t<i_notification_service_t>& hub) {
    if (!hub)
        return false;
    {
        hub_table_t& t = hub_table();
        std::lock_guard<std::mutex> guard(t.lock);
        t.hubs[session] = hub;
    }
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return true;
    const quiver::iid_t key = spine::notification_service_object_id(session);
    const quiver::iface_ptr_t<quiver::i_base_t> base = quiver::query<quiver::i_base_t>(hub);
    auto local = quiver::query<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage());
    bool ok = local && local->set_object(key, spine::iid_notification_service, base);
    try {
        auto shared =
            quiver::query<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage());
        ok = shared && shared->set_object(key, spine::iid_notification_service, base) && ok;
    } catch (const quiver::except_t& e) {
        base::logger_t("notifications").warning("a notification hub is not shared: %s", e.name());
        ok = false;
    }
    return ok;
}

quiver::iface_ptr_t<i_notification_service_t> find_notification_service(uint32_t session) {
    {
        hub_table_t& t = hub_table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.hubs.find(session);
        if (it != t.hubs.end())
            return it->second;
    }
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return {};
    const quiver::iid_t key = spine::notification_service_object_id(session);
    try {
        if (auto local =
                quiver::query<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage()))
            if (auto found = quiver::query<i_notification_service_t>(local->get_object(key)))
                return found;
        if (auto shared = quiver::query<quiver::i_interproc_apartment_t>(
                runtime->get_interproc_object_storage()))
            return quiver::query<i_notification_service_t>(shared->get_object(key));
    } catch (const quiver::except_t&) {
        // No inter-process apartment in this runtime: nothing to find there.
    }
    return {};
}

void withdraw_notification_services() {
    std::map<uint32_t, quiver::iface_ptr_t<i_notification_service_t>> gone;
    quiver::iface_ptr_t<notification_service_t> global;
    hub_table_t& t = hub_table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        gone.swap(t.hubs);
        global = std::move(t.global);
    }
}

quiver::iface_ptr_t<notification_service_t> start_global_notification_service() {
    quiver::iface_ptr_t<notification_service_t> global(
        new notification_service_t(spine::global_notification_session));
    (void)publish_notification_service(
        spine::global_notification_session,
        quiver::iface_ptr_t<i_notification_service_t>(global.peek()));
    hub_table_t& t = hub_table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.global = global;
    return global;
}

quiver::iface_ptr_t<i_notification_service_t> ensure_notification_service(uint32_t session) {
    quiver::iface_ptr_t<notification_service_t> global;
    {
        hub_table_t& t = hub_table();
        std::lock_guard<std::mutex> guard(t.lock);
        global = t.global;
    }
    return ensure_notification_service(session, global);
}

quiver::iface_ptr_t<i_notification_service_t> ensure_notification_service(
    uint32_t session, const quiver::iface_ptr_t<notification_service_t>& global) {
    if (auto found = find_notification_service(session))
        return found;
    if (!global)
        return {};
    quiver::iface_ptr_t<notification_service_t> hub(new notification_service_t(session));
    global->add_child(session, hub);
    const quiver::iface_ptr_t<i_notification_service_t> face(hub.peek());
    (void)publish_notification_service(session, face);
    return face;
}

}  // namespace telemetry
