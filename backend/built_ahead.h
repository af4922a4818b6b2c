// backend/built_ahead.h: one object built on a thread of its own
// ahead of the moment it is needed. A backend session builds its screen
// (encoder and capture take milliseconds) while the admission is still on
// its way, so the activation does not spend them on the GUI thread before
// the viewer hears its states.
//
// Threads: start and take on any thread; take waits for the builder and is
// never called from the build. One mutex guards builder_ and built_.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/threads/thread.h"

namespace session {

template <class T>
class built_ahead_t {
public:
    using build_t = std::function<std::unique_ptr<T>()>;

    built_ahead_t() = default;
    built_ahead_t(const built_ahead_t&) = delete;
    built_ahead_t& operator=(const built_ahead_t&) = delete;
    ~built_ahead_t() { (void)take(); }

    // Runs `build` on a thread named `name` unless a build runs or its
    // result waits to be taken.
    void start(const char* name, build_t build) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (builder_.joinable() || built_)
            return;
        builder_ = std::thread([this, name, build = std::move(build)] {
            base::set_thread_name(name);
            std::unique_ptr<T> value = build();
            std::lock_guard<std::mutex> built(mutex_);
            built_ = std::move(value);
        });
    }

    // What the build made once it is done; null when none was started (or
    // it made none). The next start builds again.
    std::unique_ptr<T> take() {
        std::thread builder;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            builder = std::move(builder_);
        }
        if (builder.joinable())
            builder.join();
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(built_);
    }

private:
    std::mutex mutex_;
    std::thread builder_;
    std::unique_ptr<T> built_;
};

}  // namespace session
