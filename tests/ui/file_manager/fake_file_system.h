// tests/ui/file_manager/fake_file_system.h: a file system for the file
// manager's tests that keeps folders as lists in memory, records every
// request, and answers from a thread of its own: at once, after a delay,
// or never. A callback that is reference counted is held while its answer
// waits, as a peer's client holds what it will answer; with
// `honour_cancel` off the fake answers even after cancel_requests, as a
// source racing with the pane's end does.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/memory/ref_counted.h"
#include "session/file_transfer/file_system.h"

namespace test {

class fake_file_system_t final : public file_transfer::file_system_t {
public:
    using entry_list_t = file_transfer::entry_list_t;
    struct call_t {
        std::string op;
        std::string a;
        std::string b;
    };

    fake_file_system_t() : worker_([this] { run(); }) {}
    ~fake_file_system_t() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    // Folder contents by path; "home" is where special folder 1 leads.
    void set_folder(const std::string& path, entry_list_t entries) {
        std::lock_guard lock(mutex_);
        folders_[path] = std::move(entries);
    }
    void set_home(const std::string& path) {
        std::lock_guard lock(mutex_);
        home_ = path;
    }
    void set_delay_ms(int ms) {
        std::lock_guard lock(mutex_);
        delay_ms_ = ms;
    }
    void set_silent(bool silent) {
        std::lock_guard lock(mutex_);
        silent_ = silent;
    }
    void set_honour_cancel(bool honour) {
        std::lock_guard lock(mutex_);
        honour_cancel_ = honour;
    }
    // The next listing fails with `code` (once).
    void fail_next_listing(int32_t code) {
        std::lock_guard lock(mutex_);
        listing_failure_ = code;
    }
    // While held, listings are taken when asked for but answered only at
    // release: a peer's later change may overtake them.
    void hold_listings(bool hold) {
        std::lock_guard lock(mutex_);
        hold_listings_ = hold;
        if (hold)
            return;
        for (held_t& h : held_)
            queue_locked(h.callback, std::move(h.run));
        held_.clear();
    }
    // Results of make_folder and rename.
    void set_result(int32_t code) {
        std::lock_guard lock(mutex_);
        result_ = code;
    }
    // Reports a change to the watcher, from the fake's thread.
    void push_changes(entry_list_t added, entry_list_t removed, entry_list_t changed) {
        std::lock_guard lock(mutex_);
        file_transfer::folder_watch_listener_t* listener = watcher_;
        if (!listener)
            return;
        queue_locked(listener, [listener, added, removed, changed] {
            listener->on_changes(added, removed, changed);
        });
    }

    std::vector<call_t> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t count(const std::string& op) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const call_t& c : calls_)
            n += c.op == op;
        return n;
    }
    size_t answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    bool idle() const {
        std::lock_guard lock(mutex_);
        return queue_.empty() && !running_;
    }
    bool watching() const {
        std::lock_guard lock(mutex_);
        return watcher_ != nullptr;
    }

    // --- file_system_t ---------------------------------------------------
    void add_listener(file_transfer::registry_listener_t* listener) override {
        std::lock_guard lock(mutex_);
        record_locked("add_listener", "", "");
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
            listeners_.push_back(listener);
    }
    void remove_listener(file_transfer::registry_listener_t* listener) override {
        std::unique_lock lock(mutex_);
        record_locked("remove_listener", "", "");
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener),
                         listeners_.end());
        // As a registry does: no call to the listener after this returns.
        drop_locked(lock, listener);
    }
    std::vector<file_transfer::record_ref_t> lists() const override {
        std::lock_guard lock(mutex_);
        return jobs_;
    }
    bool conflict_decision(int32_t job_id, uint32_t handle, uint32_t decision,
                           bool apply_to_all) override {
        std::lock_guard lock(mutex_);
        record_locked(
            "conflict_decision", std::to_string(job_id),
            std::to_string(handle) + " " + std::to_string(decision) + (apply_to_all ? " all" : ""));
        return true;
    }
    bool delete_decision(int32_t job_id, uint32_t decision, bool apply_to_all) override {
        std::lock_guard lock(mutex_);
        record_locked("delete_decision", std::to_string(job_id),
                      std::to_string(decision) + (apply_to_all ? " all" : ""));
        return true;
    }
    bool cancel_job(int32_t job_id) override {
        std::lock_guard lock(mutex_);
        record_locked("cancel_job", std::to_string(job_id), "");
        return true;
    }

    // Jobs as lists() gives them; the records stay the test's to change
    // (before it raises an event).
    void add_job(const file_transfer::record_ref_t& job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
    }
    // Tells every registry listener from the fake's thread, as a job does.
    void raise(uint8_t event) {
        std::lock_guard lock(mutex_);
        if (jobs_.empty())
            return;
        file_transfer::record_ref_t job = jobs_.front();
        for (file_transfer::registry_listener_t* listener : listeners_)
            queue_locked(
                listener, [listener, event, job] { listener->on_event(event, *job); }, false);
    }
    size_t listener_count() const {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }
    void stop_all() override {}
    void cancel_requests(file_transfer::file_browse_callback_t* callback) override {
        std::unique_lock lock(mutex_);
        record_locked("cancel_requests", "", "");
        // Held answers are not counted holds: always dropped with their target.
        held_.erase(std::remove_if(held_.begin(), held_.end(),
                                   [callback](const held_t& h) { return h.callback == callback; }),
                    held_.end());
        if (honour_cancel_)
            drop_locked(lock, callback);
    }
    void forget_requests(file_transfer::file_transfer_callback_t*) override {}
    void current_folder(file_transfer::file_browse_callback_t* callback) override {
        std::lock_guard lock(mutex_);
        const std::string at = current_;
        queue_locked(callback, [callback, at] { callback->on_current_folder(at.c_str()); });
    }
    void change_folder(file_transfer::file_browse_callback_t* callback,
                       const base::string_t& path) override {
        std::lock_guard lock(mutex_);
        record_locked("change_folder", path.c_str(), "");
        arrive_locked(callback, path.c_str());
    }
    void special_folder(file_transfer::file_browse_callback_t* callback,
                        int32_t location) override {
        std::lock_guard lock(mutex_);
        record_locked("special_folder", std::to_string(location), "");
        std::string target = home_;
        if (location == 0) {
            const size_t slash = current_.find_last_of('/');
            target = slash == 0 || slash == std::string::npos ? "/" : current_.substr(0, slash);
        }
        arrive_locked(callback, target);
    }
    void list_folder(file_transfer::file_browse_callback_t* callback,
                     const base::string_t&) override {
        std::lock_guard lock(mutex_);
        record_locked("list_folder", current_, "");
        const int32_t code = listing_failure_;
        listing_failure_ = 0;
        entry_list_t entries = code ? entry_list_t() : folders_[current_];
        std::function<void()> answer = [callback, code, entries] {
            callback->on_listing(code, entries);
        };
        if (hold_listings_)
            held_.push_back({callback, std::move(answer)});
        else
            queue_locked(callback, std::move(answer));
    }
    void make_folder(file_transfer::file_browse_callback_t* callback,
                     const base::string_t& name) override {
        std::lock_guard lock(mutex_);
        record_locked("make_folder", name.c_str(), "");
        const int32_t code = result_;
        queue_locked(callback, [callback, code] { callback->on_folder_made(code); });
    }
    void rename(file_transfer::file_browse_callback_t* callback, const base::string_t& name,
                const base::string_t& new_name) override {
        std::lock_guard lock(mutex_);
        record_locked("rename", name.c_str(), new_name.c_str());
        const int32_t code = result_;
        queue_locked(callback, [callback, code] { callback->on_rename_result(code); });
    }
    void expand(file_transfer::file_transfer_callback_t*,
                const file_transfer::name_list_t&) override {}
    void watch(file_transfer::folder_watch_listener_t* listener) override {
        std::lock_guard lock(mutex_);
        record_locked("watch", current_, "");
        watcher_ = listener;
    }
    void unwatch() override {
        std::lock_guard lock(mutex_);
        record_locked("unwatch", "", "");
        if (honour_cancel_)
            watcher_ = nullptr;
    }
    void copy_from(file_system_t&, const file_transfer::name_list_t& names) override {
        std::lock_guard lock(mutex_);
        record_locked("copy_from", names.empty() ? "" : names.front().c_str(), "");
    }
    int32_t copy_from_into(file_system_t&, const file_transfer::name_list_t&,
                           const base::string_t&) override {
        return 0;
    }
    void delete_names(const file_transfer::name_list_t& names) override {
        std::lock_guard lock(mutex_);
        record_locked("delete_names", names.empty() ? "" : names.front().c_str(), "");
    }
    void read_chunk(uint32_t, uint32_t, uint8_t,
                    file_transfer::file_transfer_callback_t*) override {}
    void close_file(uint32_t) override {}
    int32_t delete_entry(uint32_t, file_transfer::file_transfer_callback_t*) override { return 0; }
    void trace_event(uint8_t, const file_transfer::status_items_t&) override {}
    int32_t location_kind() const override { return 0; }
    void remember_folder(const base::string_t&, const file_transfer::name_list_t&) override {}

private:
    struct job_t {
        std::chrono::steady_clock::time_point due;
        const void* target;
        const base::ref_counted_t* hold;
        std::function<void()> run;
    };

    // Drops what waits for `target`; an answer under way finishes first.
    void drop_locked(std::unique_lock<std::mutex>& lock, const void* target) {
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->target == target) {
                release(it->hold);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        idle_.wait(lock, [&] { return running_target_ != target; });
    }
    void record_locked(std::string op, std::string a, std::string b) {
        calls_.push_back({std::move(op), std::move(a), std::move(b)});
    }
    void arrive_locked(file_transfer::file_browse_callback_t* callback, const std::string& path) {
        const bool known = folders_.count(path) != 0;
        if (known)
            current_ = path;
        const int32_t code = known ? 0 : 2;
        const std::string at = current_;
        queue_locked(callback, [callback, code, at] { callback->on_folder(code, at.c_str()); });
    }
    // A registry's listener is not held (`hold` false): its owner leaves
    // the registry before it goes.
    template <typename T>
    void queue_locked(T* target, std::function<void()> run, bool hold_target = true) {
        if (silent_)
            return;
        const auto* hold = hold_target ? dynamic_cast<const base::ref_counted_t*>(target) : nullptr;
        if (hold)
            hold->add_ref();
        queue_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms_),
                          target, hold, std::move(run)});
        wake_.notify_all();
    }
    static void release(const base::ref_counted_t* hold) {
        if (hold)
            hold->release();
    }
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            // The fake's own lateness, not a test's wait (a copy: the queue
            // grows while it waits).
            const std::chrono::steady_clock::time_point due = queue_.front().due;
            if (wake_.wait_until(lock, due, [&] { return stop_; }))
                break;
            if (queue_.empty() || queue_.front().due > std::chrono::steady_clock::now())
                continue;
            job_t job = std::move(queue_.front());
            queue_.erase(queue_.begin());
            running_ = true;
            running_target_ = job.target;
            lock.unlock();
            job.run();
            release(job.hold);
            lock.lock();
            running_ = false;
            running_target_ = nullptr;
            ++answered_;
            idle_.notify_all();
        }
        for (job_t& job : queue_)
            release(job.hold);
        queue_.clear();
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<std::string, entry_list_t> folders_;
    std::string home_ = "/home";
    std::string current_;
    std::vector<call_t> calls_;
    std::vector<job_t> queue_;
    struct held_t {
        file_transfer::file_browse_callback_t* callback;
        std::function<void()> run;
    };
    std::vector<held_t> held_;
    bool hold_listings_ = false;
    file_transfer::folder_watch_listener_t* watcher_ = nullptr;
    std::vector<file_transfer::registry_listener_t*> listeners_;
    std::vector<file_transfer::record_ref_t> jobs_;
    int delay_ms_ = 0;
    bool silent_ = false;
    bool honour_cancel_ = true;
    int32_t listing_failure_ = 0;
    int32_t result_ = 0;
    bool stop_ = false;
    bool running_ = false;
    const void* running_target_ = nullptr;
    size_t answered_ = 0;
    std::thread worker_;
};

}  // namespace test
