#include "spine/host_services.h"

#include <mutex>

#include "base/log/log.h"
#include "base/threads/thread.h"
#include "quiver/apartment.h"
#include "quiver/except.h"
#include "quiver/runtime.h"
#include "spine/spine.h"
#include "spine/translation_provider.h"

namespace spine {

struct host_services_t::state_t {
    const base::translation_table_t& translator;
    host_service_hooks_t hooks;
    base::logger_t logger{"host_services"};
    std::mutex lock;
    bool stopping = false;
    quiver::iface_ptr_t<quiver::i_runtime_t> running;
    std::unique_ptr<base::thread_t> thread;

    state_t(const base::translation_table_t& t, host_service_hooks_t h)
        : translator(t), hooks(std::move(h)) {}

    // The inter-process runtime, or an in-process one when the namespace
    // refuses it: the own process's callers still reach the services.
    std::unique_ptr<quiver::runtime_guard_t> make_runtime() {
        try {
            return std::make_unique<quiver::runtime_guard_t>(quiver::flag_interproc);
        } catch (const quiver::except_t& e) {
            logger.warning("the host services are not shared with other processes: %s", e.name());
        }
        try {
            return std::make_unique<quiver::runtime_guard_t>(0);
        } catch (const quiver::except_t& e) {
            logger.error("no framework runtime for the host services: %s", e.name());
        }
        return {};
    }

    void body() {
        std::unique_ptr<quiver::runtime_guard_t> guard = make_runtime();
        if (!guard)
            return;
        spine_module_register();
        quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
        // A peer that breaks the channel mid-call ends neither the thread
        // nor the tray.
        try {
            if (hooks.publish)
                hooks.publish();
            if (register_translation_provider(translator))
                logger.info("translation provider registered as \"%s\"", translation_provider_name);
            else
                logger.info("no localization service: no translation provider registered");
        } catch (const quiver::except_t& e) {
            logger.warning("the host services start incomplete: %s", e.name());
        }
        bool run_loop = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            run_loop = !stopping;
            if (run_loop)
                running = runtime;
        }
        // A quit between here and the wait leaves the wake-up set.
        if (run_loop)
            runtime->run();
        {
            std::lock_guard<std::mutex> hold(lock);
            running.clear();
        }
        if (hooks.withdraw)
            hooks.withdraw();
    }
};

host_services_t::host_services_t(const base::translation_table_t& translator,
                                 host_service_hooks_t hooks)
    : state_(std::make_shared<state_t>(translator, std::move(hooks))) {
    state_t* state = state_.get();
    state_->thread = std::make_unique<base::thread_t>([state] { state->body(); });
    state_->thread->start("host_services");
}

host_services_t::~host_services_t() {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->stopping = true;
        runtime = state_->running;
    }
    if (runtime)
        runtime->quit();
    state_->thread->join();
}

}  // namespace spine
