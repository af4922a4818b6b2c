// bench/support/quiver_server.h: a thread whose framework runtime serves
// published objects until the server goes, for the call benchmarks.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "quiver/inproc_apartment.h"
#include "quiver/runtime.h"

namespace bench {

// One object the server publishes: `make` runs on the server's thread.
struct published_t {
    quiver::iid_t id;
    quiver::iid_t iid;
    std::function<quiver::iface_ptr_t<quiver::i_base_t>()> make;
};

class quiver_server_t {
public:
    explicit quiver_server_t(std::vector<published_t> objects) {
        thread_ = std::thread([this, objects = std::move(objects)] {
            quiver::runtime_guard_t guard;
            for (const published_t& o : objects)
                storage()->set_object(o.id, o.iid, o.make());
            runtime_.reset(quiver::get_runtime().peek());
            ready_ = true;
            runtime_.load()->run();
            for (const published_t& o : objects)
                storage()->unset_object(o.id);
        });
        while (!ready_)
            std::this_thread::yield();
    }
    ~quiver_server_t() {
        runtime_.load()->quit();
        thread_.join();
        runtime_.clear();
    }
    quiver_server_t(const quiver_server_t&) = delete;
    quiver_server_t& operator=(const quiver_server_t&) = delete;

    // The in-process storage of the calling thread's runtime.
    static quiver::iface_ptr_t<quiver::i_inproc_apartment_t> storage() {
        return quiver::query<quiver::i_inproc_apartment_t>(
            quiver::get_runtime()->get_inproc_object_storage());
    }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime_;
};

}  // namespace bench
