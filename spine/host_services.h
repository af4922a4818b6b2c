// spine/host_services.h: the plug-in host services a desktop user's control
// (tray) process offers while it runs, on a framework thread of their own.
#pragma once

#include <functional>
#include <memory>

namespace base {
class translation_table_t;
}

namespace spine {

// What the thread does at its start and at its end, besides the provider:
// the caller's services that go into the thread's object storages (the
// user's cache service). Both run on the services' thread; either may be
// empty.
struct host_service_hooks_t {
    std::function<void()> publish;
    std::function<void()> withdraw;
};

// A thread with a framework runtime (the inter-process apartment, else the
// in-process one alone) that, in this order: runs `publish`; finds the
// localization service and registers a translation_provider_t over
// `translator` with it; serves calls until the object goes; runs
// `withdraw`. The localization service is looked for once, at the start.
// `translator` must outlive the object; the provider is never withdrawn
// (the runtime's end leaves no caller). Made and destroyed by one thread.
class host_services_t {
public:
    host_services_t(const base::translation_table_t& translator, host_service_hooks_t hooks);
    host_services_t(const host_services_t&) = delete;
    host_services_t& operator=(const host_services_t&) = delete;
    // Ends the runtime's loop and joins the thread.
    ~host_services_t();

    struct state_t;  // shared with the thread

private:
    std::shared_ptr<state_t> state_;
};

}  // namespace spine
